// SPDX-License-Identifier: Apache-2.0
#include "checks/daemon_view.h"

#include <sys/socket.h>

#include <span>

#include "posix/address_text.h"

namespace velk {
namespace {

// chronyc's words for the leap status, and timesyncd's leap indicator.
const char* leap_text(unsigned leap) {
  switch (leap) {
    case 0: return "Normal";
    case 1: return "Insert second";
    case 2: return "Delete second";
    // Takes 3, the value both views test for, and any larger number.
    default: return "Not synchronised";
  }
}

// The cast accepts any number the daemon sends; one that matches no enumerator passes the switch
// and reads as an unknown state.
const char* state_text(uint16_t state) {
  switch (static_cast<chrony::SourceState>(state)) {
    case chrony::SourceState::Selected: return "selected";
    case chrony::SourceState::NonSelectable: return "not selectable";
    case chrony::SourceState::Falseticker: return "falseticker";
    case chrony::SourceState::Jittery: return "too variable";
    // The word differs from the enumerator: this state counts as combined with the selected
    // source, and Selectable as left out.
    case chrony::SourceState::Unselected: return "combined";
    case chrony::SourceState::Selectable: return "not combined";
  }
  return "unknown state";
}

// Falsetickers, jittery and non-selectable sources and unknown numbers are not usable. chrony_view
// also asks for a non-zero reach.
bool usable_state(uint16_t state) {
  auto s = static_cast<chrony::SourceState>(state);
  return s == chrony::SourceState::Selected ||
         s == chrony::SourceState::Unselected ||
         s == chrony::SourceState::Selectable;
}

// Division and remainder both truncate toward zero, so the two parts share a sign: -1'500'000
// gives -1 s and -500'000'000 ns.
SignedDuration micros(int64_t usec) {
  return *make_duration(usec / 1'000'000, usec % 1'000'000 * 1000);
}

// The remainder is at most 999'999 µs, so the nanoseconds stay below one second and fit 32 bits.
Instant instant_of_micros(uint64_t usec) {
  return Instant{static_cast<int64_t>(usec / 1'000'000),
                 static_cast<uint32_t>(usec % 1'000'000 * 1000)};
}

}  // namespace

// The tracking report fills the fields about the system clock, the source list the rest; a
// source's name is also looked up there for the reference.
DaemonView chrony_view(const chrony::Report& report) {
  const chrony::Tracking& t = report.tracking;
  DaemonView v;
  v.daemon = "chronyd";
  v.synchronised = t.leap_status != 3;
  v.local_clock_only = t.ref_id == chrony::kLocalRefId;
  v.reference_address = chrony::address_text(t.address);
  // Tested before synchronisation, so a local reference has its fixed name whatever the leap
  // status. A clock neither local nor synchronised keeps an empty name, meaning no reference.
  if (v.local_clock_only) {
    v.reference_name = "local clock";
  } else if (v.synchronised) {
    // With no address to show, the reference id is the only name left.
    if (v.reference_address.empty()) {
      v.reference_name = chrony::ref_id_text(t.ref_id);
    } else {
      v.reference_name = v.reference_address;
      for (const chrony::Source& s : report.sources) {
        // The address stands in as the name unless a source has the same one; if several do, the
        // last wins.
        if (s.data.address == t.address) v.reference_name = s.name;
      }
    }
  }
  v.stratum = t.stratum;
  v.offset = t.current_correction;
  v.root_delay = t.root_delay;
  v.root_dispersion = t.root_dispersion;
  // chronyd keeps a zero reference time until its first update.
  if (t.ref_time_seconds != 0 || t.ref_time_nanoseconds != 0) {
    v.last_update = Instant{t.ref_time_seconds, t.ref_time_nanoseconds};
  }
  v.leap_status = leap_text(t.leap_status);
  for (const chrony::Source& s : report.sources) {
    DaemonSource d;
    d.name = s.name;
    d.address = chrony::address_text(s.data.address);
    d.state = state_text(s.data.state);
    // A source that no longer answers keeps its state for a while.
    d.usable = usable_state(s.data.state) && s.data.reachability != 0;
    d.stratum = s.data.stratum;
    d.reach = s.data.reachability;
    d.last_sample = s.data.last_sample;
    d.last_sample_error = s.data.last_sample_error;
    v.sources.push_back(std::move(d));
  }
  return v;
}

// The offset, update time and stratum count only once a message has been heard; before that they
// stay zero or unset, and a named server is still listed as a source.
DaemonView timesync_view(const Timesync1State& state) {
  const NtpMessage& m = state.message;
  DaemonView v;
  v.daemon = "systemd-timesyncd";
  // A message of its server at all (timesyncd keeps zeros until the first).
  const bool heard = !state.server_name.empty() && m.destination_usec != 0;
  v.synchronised = heard && m.leap != 3;
  // Written as chronyd's addresses are; none of another family or length.
  const std::span<const uint8_t> bytes(state.address);
  // Both family and length must match, because first<4>() requires at least four bytes; otherwise
  // the address stays empty.
  if (state.address_family == AF_INET && bytes.size() == 4) {
    v.reference_address = ipv4_text(bytes.first<4>());
  } else if (state.address_family == AF_INET6 && bytes.size() == 16) {
    v.reference_address = ipv6_text(bytes.first<16>());
  }
  if (v.synchronised) v.reference_name = state.server_name;
  // The host's stratum, one below its server, as chronyd reports its own.
  v.stratum = heard ? m.stratum + 1 : 0;
  // ((T2 - T1) + (T3 - T4)) / 2, the offset timesyncd corrects by.
  const int64_t t1 = static_cast<int64_t>(m.origin_usec);
  const int64_t t2 = static_cast<int64_t>(m.receive_usec);
  const int64_t t3 = static_cast<int64_t>(m.transmit_usec);
  const int64_t t4 = static_cast<int64_t>(m.destination_usec);
  // Times 500 halves the sum and turns microseconds into nanoseconds at once: 2000 µs becomes
  // 1'000'000 ns.
  const SignedDuration offset =
      heard ? *make_duration(0, ((t2 - t1) + (t3 - t4)) * 500) : SignedDuration{};
  v.offset = offset;
  v.root_delay = micros(static_cast<int64_t>(m.root_delay_usec));
  v.root_dispersion = micros(static_cast<int64_t>(m.root_dispersion_usec));
  if (heard) v.last_update = instant_of_micros(m.destination_usec);
  v.leap_status = heard ? leap_text(m.leap) : "Not synchronised";
  if (!state.server_name.empty()) {
    DaemonSource d;
    d.name = state.server_name;
    d.address = v.reference_address;
    // A missing reply goes before a spike. The spike changes only the word, since `usable` follows
    // the synchronisation.
    d.state = !heard ? "no reply yet" : m.spike ? "spike" : "selected";
    d.usable = v.synchronised;
    d.stratum = heard ? m.stratum : 0;
    d.last_sample = offset;
    d.last_sample_error = micros(static_cast<int64_t>(m.jitter_usec));
    v.sources.push_back(std::move(d));
  }
  return v;
}

}  // namespace velk
