// SPDX-License-Identifier: Apache-2.0
#include "checks/daemon_status.h"

#include <chrono>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "checks/daemon_view.h"
#include "checks/libsystemd.h"
#include "checks/peer_text.h"
#include "chrony/client.h"
#include "dlopen/note.h"
#include "error/error.h"
#include "output/output.h"
#include "timedate1/sd_bus.h"
#include "timedate1/system_bus.h"
#include "timedate1/timesync1.h"

namespace velk {
namespace {

// With chronyd the check needs no libsystemd.
VELK_DLOPEN_NOTE(libsystemd_timesync, "libsystemd.so.0", "daemon-status",
                 "sd-bus, the D-Bus client of daemon-status for systemd-timesyncd",
                 "recommended");

// The age shown and rated: to the millisecond, which is all a daemon's
// updates need. None for a daemon that never updated.
std::optional<SignedDuration> age_of(const DaemonView& view, Instant now) {
  if (!view.last_update) return std::nullopt;
  // Cutting to the millisecond happens before any comparison, so an age of 60.0004 s becomes
  // 60.000 s and does not exceed a limit of 60 s. Rating, performance data and detail lines all
  // take the age from here and so agree with each other.
  SignedDuration age = now - *view.last_update;
  age.nanoseconds -= age.nanoseconds % 1'000'000;
  return age;
}

std::string sources_text(const DaemonView& view) {
  return fmt::format("{} of {} sources usable", view.usable_sources(),
                     view.sources.size());
}

// "name (address)", or the name alone when there is no address.
std::string source_text(const std::string& name, const std::string& address) {
  if (address.empty()) return peer_text(name);
  return fmt::format("{} ({})", peer_text(name), peer_text(address));
}

// chronyd's, or timesyncd's: what an unanswered daemon said.
using Asked = std::variant<DaemonView, std::string>;

// Failures come back as text instead of being thrown, because in Auto mode an unanswered chronyd
// is not yet an error: ask_daemon still has timesyncd to try.
Asked ask_chronyd(const DaemonStatus& command) {
  std::vector<std::string> endpoints;
  if (command.chrony_address.empty()) {
    // With no address given, both loopback addresses are candidates, since chronyd may listen on
    // just one of the IP families.
    endpoints = {"127.0.0.1:323", "[::1]:323"};
  } else {
    endpoints = chrony::endpoints(command.chrony_address);
    // An address that does not parse ends here, before anything is sent. In Auto mode it counts
    // like any other chronyd failure, and timesyncd is asked next.
    if (endpoints.empty()) {
      return fmt::format("chronyd at {}: not a numeric address and port",
                         peer_text(command.chrony_address));
    }
  }
  auto deadline = std::chrono::steady_clock::now() + chrony::kConversationLimit;
  auto asked = chrony::ask(endpoints, deadline);
  if (auto* failure = std::get_if<chrony::Failure>(&asked)) {
    return peer_text(failure->text);
  }
  return chrony_view(std::get<chrony::Report>(asked));
}

Asked ask_timesyncd() {
  // Loaded for this run alone, as rtc-drift loads it.
  const LoadedSdBus libsystemd = load_sd_bus();
  const SdBus& sd = libsystemd.sd;
  // One deadline covers both connecting and reading the state: time spent on opening the bus is no
  // longer there for the read. Loading the library comes before the clock starts.
  auto deadline = std::chrono::steady_clock::now() + kBusExchangeLimit;
  // The bus closer keeps a pointer to `sd`, which lives inside `libsystemd`. Locals are destroyed
  // in reverse order, so the bus must stay declared after `libsystemd`; the other way round, the
  // closer would run with a dangling pointer.
  Bus bus(nullptr, CloseBus{&sd});
  // A negative result is a negated error number, hence `-r` for the text.
  if (int r = open_system_bus(sd, deadline, &bus); r < 0) {
    return fmt::format("systemd-timesyncd: no system D-Bus connection: {}",
                       errno_text(-r));
  }
  auto state = read_timesync1(sd, bus.get(), deadline);
  if (auto* error = std::get_if<BusError>(&state)) {
    return fmt::format("systemd-timesyncd: [{}] {}", peer_text(error->name),
                       peer_text(error->message));
  }
  return timesync_view(std::get<Timesync1State>(state));
}

// Used when the user named one daemon: there is nothing to fall back on, so its failure text
// becomes the error at once.
DaemonView view_or_throw(Asked asked) {
  if (auto* text = std::get_if<std::string>(&asked)) {
    throw Error(TimeDaemonFailure{*text});
  }
  return std::get<DaemonView>(std::move(asked));
}

DaemonView ask_daemon(const DaemonStatus& command) {
  switch (command.daemon) {
    case TimeDaemon::Chronyd: return view_or_throw(ask_chronyd(command));
    case TimeDaemon::Timesyncd: return view_or_throw(ask_timesyncd());
    // Auto leaves the switch for the fallback sequence below.
    case TimeDaemon::Auto: break;
  }
  Asked chronyd = ask_chronyd(command);
  if (std::holds_alternative<DaemonView>(chronyd)) {
    return std::get<DaemonView>(std::move(chronyd));
  }
  // Reached only when chronyd gave no view, so a host with a working chronyd never loads
  // libsystemd in Auto mode.
  Asked timesyncd = ask_timesyncd();
  if (std::holds_alternative<DaemonView>(timesyncd)) {
    return std::get<DaemonView>(std::move(timesyncd));
  }
  // Both variants hold text by now, as a view from either would have returned above. The error
  // names both failures, chronyd's first.
  throw Error(TimeDaemonFailure{std::get<std::string>(chronyd) + "; " +
                                std::get<std::string>(timesyncd)});
}

// An absent limit stays absent, which makes rate_daemon skip that check instead of comparing with
// zero.
std::optional<SignedDuration> signed_limit(
    const std::optional<UnsignedDuration>& limit) {
  if (!limit) return std::nullopt;
  return to_signed(*limit);
}

}  // namespace

size_t DaemonView::usable_sources() const {
  size_t n = 0;
  for (const DaemonSource& s : sources) n += s.usable ? 1 : 0;
  return n;
}

SignedDuration DaemonView::root_distance() const {
  // Halving the seconds and the nanoseconds apart keeps every nanosecond.
  int64_t half_ns = (root_delay.seconds % 2) * 500'000'000 + root_delay.nanoseconds / 2;
  // For a root delay of 3.000000004 s, the odd second gives 500,000,000 ns and the halved
  // remainder 2 ns, so half is 1 s and 500,000,002 ns. With nanoseconds below 10^9, half_ns is at
  // most 999,999,999 and needs no carry.
  SignedDuration half = *make_duration(root_delay.seconds / 2, half_ns);
  return checked_add(half, root_dispersion).value_or(root_dispersion);
}

// Runs every check and keeps the worst status with one condition to explain it. The order of the
// checks is also their priority among equal statuses.
DaemonRating rate_daemon(const DaemonView& view, const DaemonLimits& limits,
                         Instant now) {
  const size_t usable = view.usable_sources();
  const size_t total = view.sources.size();
  DaemonRating worst{Status::Ok, {}};
  auto consider = [&](Status status, std::string condition) {
    // Strictly greater, so the first condition of a given severity is kept: an unsynchronised
    // daemon without sources reports "not synchronised". A later Critical still replaces an
    // earlier Warning. This relies on Status values ascending with severity.
    if (status > worst.status) {
      worst = DaemonRating{status, std::move(condition)};
    }
  };
  if (!view.synchronised) consider(Status::Critical, "not synchronised");
  if (view.local_clock_only) {
    consider(Status::Critical, "follows only its own local clock");
  }
  // Critical whatever the limits are, even with sources_critical set to 0.
  if (usable == 0) {
    consider(Status::Critical, fmt::format("no usable source, 0 of {}", total));
  }
  if (usable < limits.sources_critical) {
    consider(Status::Critical, fmt::format("{}, fewer than {}", sources_text(view),
                                           limits.sources_critical));
  }
  // With 1 usable source of 3, a critical limit of 1 and a warning limit of 2, the check above
  // passes (1 < 1 is false) and this one gives Warning: "1 of 3 sources usable, fewer than 2".
  if (usable < limits.sources_warning) {
    consider(Status::Warning, fmt::format("{}, fewer than {}", sources_text(view),
                                          limits.sources_warning));
  }
  const Status offset = classify(view.offset, limits.thresholds);
  if (offset != Status::Ok) {
    consider(offset,
             rating_text(offset, "system clock offset", limits.thresholds));
  }
  if (limits.max_root_distance && view.root_distance() > *limits.max_root_distance) {
    consider(Status::Critical, fmt::format("root distance more than {}",
                                           *limits.max_root_distance));
  }
  const std::optional<SignedDuration> age = age_of(view, now);
  // A daemon that never updated fails any age limit; testing `!age` first also guards the
  // dereference. Without a limit, a missing update is not rated here.
  if (limits.max_age && (!age || *age > *limits.max_age)) {
    consider(Status::Critical,
             fmt::format("last update more than {} ago", *limits.max_age));
  }
  // `consider` never accepts Ok, so the condition is still empty here and the good-news text is
  // filled in last.
  if (worst.status == Status::Ok) {
    worst.condition =
        rating_text(Status::Ok, "system clock offset", limits.thresholds) +
        ", " + sources_text(view);
  }
  return worst;
}

std::string daemon_status_line(const DaemonView& view,
                               const DaemonRating& rating) {
  std::string following;
  // A daemon on its own local clock follows nobody, so no name is appended even if it reports one.
  if (!view.reference_name.empty() && !view.local_clock_only) {
    following = ", following " + peer_text(view.reference_name);
  }
  return status_text(rating.status, fmt::format("{}: {}{}", view.daemon,
                                                rating.condition, following));
}

std::vector<std::string> daemon_detail_lines(const DaemonView& view,
                                             Instant now) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format(
      "Reference    : {}",
      view.reference_name.empty() && view.reference_address.empty()
          ? std::string("none")
          : source_text(view.reference_name.empty() ? view.reference_address
                                                    : view.reference_name,
                        view.reference_address)));
  lines.push_back(fmt::format("Stratum      : {}", view.stratum));
  lines.push_back(fmt::format("Offset       : {}", view.offset));
  lines.push_back(fmt::format("Root distance: {} (delay {}, dispersion {})",
                              view.root_distance(), view.root_delay,
                              view.root_dispersion));
  if (!view.last_update) {
    lines.push_back("Last update  : never");
  } else {
    // The instant may lie outside what a DateTime can hold, so the conversion can fail while the
    // age is still printable.
    std::optional<DateTime> updated = date_time_at(*view.last_update);
    lines.push_back(fmt::format(
        "Last update  : {}, {} ago",
        updated ? to_string(*updated) : std::string("out of range"),
        *age_of(view, now)));
  }
  lines.push_back(fmt::format("Leap status  : {}", view.leap_status));
  lines.push_back("");
  lines.push_back(fmt::format("Sources      : {} of {} usable",
                              view.usable_sources(), view.sources.size()));
  for (const DaemonSource& s : view.sources) {
    // Reach is a bit register, printed in octal as chronyc does: 255 appears as 377. Sources
    // without one omit the field.
    std::string reach = s.reach ? fmt::format(", reach {:o}", *s.reach) : "";
    lines.push_back(fmt::format("{}: {}, stratum {}{}, last sample {} ± {}",
                                source_text(s.name, s.address), s.state,
                                s.stratum, reach, s.last_sample,
                                s.last_sample_error));
  }
  return lines;
}

std::vector<Perfdatum> daemon_perfdata(const DaemonView& view,
                                       const DaemonLimits& limits, Instant now) {
  Perfdatum sources = count_datum("sources", view.usable_sources(), 0,
                                  view.sources.size());
  // Ranges in the plugins' form: "N:" alerts below N.
  sources.warn = fmt::format("{}:", limits.sources_warning);
  // A limit of 2 gives "2:", which alerts on 0 or 1, matching the `<` comparisons in rate_daemon.
  sources.crit = fmt::format("{}:", limits.sources_critical);
  std::vector<Perfdatum> data = {
      seconds_datum("offset", view.offset, limits.thresholds.warning,
                    limits.thresholds.critical),
      std::move(sources), count_datum("stratum", view.stratum),
      limited_seconds_datum("root_distance", view.root_distance(),
                            limits.max_root_distance)};
  // No age of a daemon that never updated.
  if (std::optional<SignedDuration> age = age_of(view, now)) {
    data.push_back(limited_seconds_datum("age", *age, limits.max_age));
  }
  return data;
}

void daemon_status(DaemonStatus command) {
  DaemonLimits limits;
  // Thresholds are validated before any daemon is contacted, so bad options fail without waiting
  // on a conversation.
  limits.thresholds = validate_thresholds(command.warning_threshold,
                                          command.critical_threshold);
  limits.sources_warning = command.sources_warning;
  limits.sources_critical = command.sources_critical;
  limits.max_root_distance = signed_limit(command.max_root_distance);
  limits.max_age = signed_limit(command.max_age);
  // Throws when no daemon yields a view, leaving before anything is printed.
  const DaemonView view = ask_daemon(command);
  // Read once, after the daemon answered, and shared by all three users below, so the rated age
  // and the printed ones are the same.
  const Instant now = instant_of(now_utc());
  const DaemonRating rating = rate_daemon(view, limits, now);
  std::vector<Perfdatum> perfdata;
  if (command.perfdata) perfdata = daemon_perfdata(view, limits, now);
  std::string out = with_perfdata(daemon_status_line(view, rating), perfdata);
  // Ends the status line and adds a blank line, setting the one-line result apart from the
  // details.
  out += "\n\n";
  for (const std::string& line : daemon_detail_lines(view, now)) out += line + '\n';
  out += '\n';
  write_stdout(out);
  finish_report(rating.status);
}

}  // namespace velk
