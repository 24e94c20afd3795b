// SPDX-License-Identifier: Apache-2.0
#include "checks/daemon_status.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "checks/daemon_view.h"

namespace velk {
namespace {

// Checks how a daemon view is rated and printed, and how timesyncd's state becomes such a view.
// Each rating case starts from a fresh good() view and limits(), which together rate OK, changes
// what it needs, and compares the whole status line, so the condition named there shows which one
// won. The detail lines and perfdata are compared as complete texts. Ages and printed dates count
// from the fixed kNow, so no result depends on the host's clock.
SignedDuration ms(int64_t v) { return *make_duration(0, v * 1'000'000); }

// Prints as 2027-01-15 8:00:00 UTC, so an update 4 s earlier shows as 7:59:56 in the detail lines.
const Instant kNow{1'800'000'000, 0};

DaemonSource source(const char* name, const char* state, bool usable) {
  DaemonSource s;
  s.name = name;
  s.address = name;
  s.state = state;
  s.usable = usable;
  s.stratum = 8;
  // Octal, all eight bits set; the detail line prints it in octal again, as "reach 377".
  s.reach = 0377;
  s.last_sample = ms(1);
  s.last_sample_error = ms(2);
  return s;
}

// Two usable of three, 10 ms behind, updated 4 s ago.
DaemonView good() {
  DaemonView v;
  v.daemon = "chronyd";
  v.synchronised = true;
  v.reference_name = "127.0.0.2";
  v.reference_address = "127.0.0.2";
  v.stratum = 9;
  v.offset = ms(10);
  // Half of 20 ms plus the 5 ms dispersion makes a root distance of 15 ms: a limit of 14 ms is
  // exceeded, one of 15 ms is not.
  v.root_delay = ms(20);
  v.root_dispersion = ms(5);
  v.last_update = Instant{kNow.seconds - 4, 0};
  v.leap_status = "Normal";
  v.sources = {source("127.0.0.2", "selected", true),
               source("127.0.0.3", "combined", true),
               source("127.0.0.4", "not selectable", false)};
  return v;
}

// Leaves the source limits at their default of 1 and sets no root distance or age limit, so those
// two conditions cannot apply unless a case sets them.
DaemonLimits limits() {
  DaemonLimits l;
  l.thresholds = {ms(100), ms(1000)};
  return l;
}

// `change` edits the case's own view and limits in place before they are rated; `line` is the
// complete expected status line.
struct RatingCase {
  const char* name;
  std::function<void(DaemonView&, DaemonLimits&)> change;
  const char* line;
};

// Worst first; of equals, the first in the order of the conditions.
const RatingCase kRatings[] = {
    {"good", [](DaemonView&, DaemonLimits&) {},
     "OK: chronyd: system clock offset less than 100ms, 2 of 3 sources usable, "
     "following 127.0.0.2"},
    {"not synchronised beats everything",
     [](DaemonView& v, DaemonLimits& l) {
       // Five conditions hold at once here except the local clock: no synchronisation, no usable
       // source, too few of them, a 5 s offset and a 4 s age over 1 ms. The cleared name also
       // drops "following" from the line.
       v.synchronised = false;
       v.reference_name.clear();
       for (auto& s : v.sources) s.usable = false;
       v.offset = ms(5000);
       l.max_age = ms(1);
     },
     "CRITICAL: chronyd: not synchronised"},
    {"no usable source",
     [](DaemonView& v, DaemonLimits&) {
       // 0 is also below the default critical limit of 1, yet the line names the earlier
       // condition, no usable source.
       for (auto& s : v.sources) s.usable = false;
     },
     "CRITICAL: chronyd: no usable source, 0 of 3, following 127.0.0.2"},
    {"local clock",
     [](DaemonView& v, DaemonLimits&) {
       v.local_clock_only = true;
       // 5 s is past the 1 s critical threshold too; the ratings are equal, so the earlier
       // condition is named.
       v.offset = ms(5000);
     },
     "CRITICAL: chronyd: follows only its own local clock"},
    {"the local clock beats no usable source",
     [](DaemonView& v, DaemonLimits&) {
       v.local_clock_only = true;
       for (auto& s : v.sources) s.usable = false;
     },
     "CRITICAL: chronyd: follows only its own local clock"},
    {"sources critical beats the offset's warning",
     [](DaemonView& v, DaemonLimits& l) {
       // Two usable sources are fewer than 3, which is critical, while 500 ms lies between 100 ms
       // and 1 s and only warns.
       l.sources_critical = 3;
       v.offset = ms(500);
     },
     "CRITICAL: chronyd: 2 of 3 sources usable, fewer than 3, following "
     "127.0.0.2"},
    {"sources warning",
     [](DaemonView&, DaemonLimits& l) { l.sources_warning = 3; },
     "WARNING: chronyd: 2 of 3 sources usable, fewer than 3, following "
     "127.0.0.2"},
    {"an offset critical beats the sources' warning",
     [](DaemonView& v, DaemonLimits& l) {
       l.sources_warning = 3;
       // Severity goes before order: the source warning comes earlier, but 1.5 s exceeds the 1 s
       // critical threshold. The negative sign does not matter to the rating.
       v.offset = ms(-1500);
     },
     "CRITICAL: chronyd: system clock offset more than 1s, following "
     "127.0.0.2"},
    {"offset warning",
     [](DaemonView& v, DaemonLimits&) { v.offset = ms(-101); },
     "WARNING: chronyd: system clock offset more than 100ms, following "
     "127.0.0.2"},
    {"offset equal to the threshold",
     [](DaemonView& v, DaemonLimits&) { v.offset = ms(100); },
     "OK: chronyd: system clock offset less than 100ms, 2 of 3 sources usable, "
     "following 127.0.0.2"},
    {"root distance (20ms / 2 + 5ms)",
     [](DaemonView&, DaemonLimits& l) { l.max_root_distance = ms(14); },
     "CRITICAL: chronyd: root distance more than 14ms, following 127.0.0.2"},
    {"root distance equal to the limit",
     [](DaemonView&, DaemonLimits& l) { l.max_root_distance = ms(15); },
     "OK: chronyd: system clock offset less than 100ms, 2 of 3 sources usable, "
     "following 127.0.0.2"},
    {"root distance before age",
     [](DaemonView&, DaemonLimits& l) {
       // Both limits are exceeded, 15 ms and 4 s against 1 ms, and both are critical, so the order
       // decides.
       l.max_root_distance = ms(1);
       l.max_age = ms(1);
     },
     "CRITICAL: chronyd: root distance more than 1ms, following 127.0.0.2"},
    {"age", [](DaemonView&, DaemonLimits& l) { l.max_age = ms(3999); },
     "CRITICAL: chronyd: last update more than 3s999ms ago, following "
     "127.0.0.2"},
    {"never updated is older than any age",
     [](DaemonView& v, DaemonLimits& l) {
       // With no update there is no age to compare, yet a set limit still counts as exceeded.
       v.last_update.reset();
       l.max_age = ms(3999);
     },
     "CRITICAL: chronyd: last update more than 3s999ms ago, following "
     "127.0.0.2"},
    {"age equal to the limit",
     [](DaemonView&, DaemonLimits& l) { l.max_age = ms(4000); },
     "OK: chronyd: system clock offset less than 100ms, 2 of 3 sources usable, "
     "following 127.0.0.2"},
    {"a name that would forge a line",
     [](DaemonView& v, DaemonLimits&) { v.reference_name = "a|b\nOK"; },
     "OK: chronyd: system clock offset less than 100ms, 2 of 3 sources usable, "
     "following a¦b\\x0aOK"},
};

TEST(DaemonStatus, RatingOrder) {
  for (const RatingCase& c : kRatings) {
    // Names the failing row, since all cases share one assertion.
    SCOPED_TRACE(c.name);
    DaemonView v = good();
    DaemonLimits l = limits();
    c.change(v, l);
    EXPECT_EQ(daemon_status_line(v, rate_daemon(v, l, kNow)), c.line);
  }
}

TEST(DaemonStatus, DetailLinesAndPerfdata) {
  DaemonView v = good();
  // The third source was unusable already, so the count stays at 2 of 3. Its empty address leaves
  // out the parentheses after the name.
  v.sources[2].reach = 0;
  v.sources[2].address = "";
  const std::vector<std::string> expected = {
      "Reference    : 127.0.0.2 (127.0.0.2)",
      "Stratum      : 9",
      "Offset       : 10ms",
      "Root distance: 15ms (delay 20ms, dispersion 5ms)",
      "Last update  : 2027-01-15 7:59:56.0 +00:00:00, 4s ago",
      "Leap status  : Normal",
      "",
      "Sources      : 2 of 3 usable",
      "127.0.0.2 (127.0.0.2): selected, stratum 8, reach 377, last sample 1ms ± 2ms",
      "127.0.0.3 (127.0.0.3): combined, stratum 8, reach 377, last sample 1ms ± 2ms",
      "127.0.0.4: not selectable, stratum 8, reach 0, last sample 1ms ± 2ms",
  };
  EXPECT_EQ(daemon_detail_lines(v, kNow), expected);
  DaemonLimits l = limits();
  l.sources_warning = 3;
  // Shows up in seconds as the critical limit in "age=4s;;60"; the empty field between means that
  // there is no warning limit.
  l.max_age = ms(60'000);
  EXPECT_EQ(perfdata_text(daemon_perfdata(v, l, kNow)),
            "offset=0.01s;0.1;1 sources=2;3:;1:;0;3 stratum=9 "
            "root_distance=0.015s age=4s;;60");
  // Without an update the line says "never" and the age value is left out of the perfdata
  // altogether.
  v.last_update.reset();
  EXPECT_EQ(daemon_detail_lines(v, kNow)[4], "Last update  : never");
  EXPECT_EQ(perfdata_text(daemon_perfdata(v, l, kNow)),
            "offset=0.01s;0.1;1 sources=2;3:;1:;0;3 stratum=9 "
            "root_distance=0.015s");
}

TEST(DaemonStatus, TimesyncdIsOneSource) {
  Timesync1State s;
  s.server_name = "ntp.example";
  s.address_family = 2;  // AF_INET
  s.address = {127, 0, 0, 1};
  s.message.stratum = 1;
  // In microseconds: 2000 / 2 + 500 = 1500, the 1'500'000 ns expected of root_distance().
  s.message.root_delay_usec = 2000;
  s.message.root_dispersion_usec = 500;
  // The server 1 ms ahead: ((1200 µs) + (800 µs)) / 2.
  s.message.origin_usec = 1'800'000'000'000'000;
  s.message.receive_usec = s.message.origin_usec + 1200;
  s.message.transmit_usec = s.message.receive_usec + 100;
  // T3 is the origin + 1300 and T4 the origin + 500, which gives the 800 µs of the second term.
  s.message.destination_usec = s.message.origin_usec + 500;
  s.message.jitter_usec = 30;
  DaemonView v = timesync_view(s);
  EXPECT_TRUE(v.synchronised);
  EXPECT_EQ(v.stratum, 2u);
  EXPECT_EQ(v.offset, ms(1));
  EXPECT_EQ(v.root_distance(), *make_duration(0, 1'500'000));
  ASSERT_EQ(v.sources.size(), 1u);
  EXPECT_EQ(v.sources[0].state, "selected");
  EXPECT_EQ(v.usable_sources(), 1u);
  // The rest of the message stays valid, so the leap indicator alone takes the synchronisation
  // away.
  s.message.leap = 3;
  EXPECT_FALSE(timesync_view(s).synchronised);
  // The server name stays set while the zero destination time means no reply, so the source is
  // still listed but nothing is synchronised.
  s.message = {};
  DaemonView silent = timesync_view(s);
  EXPECT_FALSE(silent.synchronised);
  EXPECT_EQ(silent.sources[0].state, "no reply yet");
  EXPECT_FALSE(silent.last_update.has_value());
}

}  // namespace
}  // namespace velk
