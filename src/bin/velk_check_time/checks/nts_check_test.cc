// SPDX-License-Identifier: Apache-2.0
#include "checks/nts_check.h"

#include <string>

#include <gtest/gtest.h>

namespace velk {
namespace {

// 2027-03-01 12:00:00 UTC.
constexpr int64_t kNotAfter = 1'803'902'400;

// Sets the three fields that nts_report reads.
NtsSample authenticated() {
  NtsSample r;
  r.ke_server = "ntp1.example.org:4460";
  r.aead = "AEAD_AES_SIV_CMAC_256";
  r.certificate_expiry = kNotAfter;
  return r;
}

// Dereferences without a check, so it takes only times that date_time_from_unix_seconds can
// convert.
DateTime at(int64_t unix_seconds) {
  return *date_time_from_unix_seconds(unix_seconds);
}

// Warning at 1 s, critical at 2 s. nts_report uses only the warning, for the text of its status
// line.
const Thresholds kThresholds{{1, 0}, {2, 0}};

TEST(NtsCheck, TimeLeftInItsLargestTwoUnits) {
  // The 59m 59s are dropped, not rounded up to a fifth hour.
  EXPECT_EQ(time_left_text(69 * 86400 + 4 * 3600 + 59 * 60 + 59), "69d 4h");
  // With zero hours only the days remain, since format_uptime leaves out zero parts.
  EXPECT_EQ(time_left_text(14 * 86400 + 59), "14d");
  EXPECT_EQ(time_left_text(3 * 3600 + 12 * 60 + 30), "3h 12m");
  EXPECT_EQ(time_left_text(5 * 60 + 2), "5m 2s");
  EXPECT_EQ(time_left_text(9), "9s");
  EXPECT_EQ(time_left_text(0), "0s");
  // A certificate that has ended has nothing left.
  EXPECT_EQ(time_left_text(-5), "0s");
}

TEST(NtsCheck, DetailLineAndPerfdata) {
  // The 17 seconds vanish from the "69d 4h" of the detail line but stay in the performance value,
  // 5976017.
  const int64_t left = 69 * 86400 + 4 * 3600 + 17;
  // Passing kNotAfter - left as the current time makes nts_report compute exactly `left` again.
  // With no warning given, the perfdata has no ";" part.
  const NtsReport r = nts_report(authenticated(), Status::Ok, kThresholds,
                                 std::nullopt, at(kNotAfter - left));
  EXPECT_EQ(r.status, Status::Ok);
  EXPECT_EQ(r.status_line, "");
  EXPECT_EQ(
      r.detail,
      "NTS: authenticated by ntp1.example.org:4460 (AEAD_AES_SIV_CMAC_256), "
      "certificate valid until 2027-03-01 12:00:00 +00:00:00 (69d 4h left)");
  EXPECT_EQ(perfdata_text(std::span(&r.certificate, 1)),
            "certificate=" + std::to_string(left) + "s");
}

TEST(NtsCheck, CertificateWarning) {
  // 14 * 86400 = 1209600, the threshold expected in the perfdata below.
  const SignedDuration fourteen_days{14 * 86400, 0};
  const std::string warned =
      "WARNING: System time and NTP time differ by less than 1s, but the NTS "
      "certificate ends within 14d";
  struct Case {
    const char* name;
    Status status;
    int64_t left;
    Status rated;
    std::string line;
  };
  // The cases sit on both sides of the inclusive limit, then check that a status other than OK
  // passes through with an empty status line.
  const Case cases[] = {
      {"five days left", Status::Ok, 5 * 86400, Status::Warning, warned},
      {"exactly the warning", Status::Ok, 14 * 86400, Status::Warning, warned},
      {"a second more", Status::Ok, 14 * 86400 + 1, Status::Ok, ""},
      // The offset's own rating stands.
      {"critical offset", Status::Critical, 86400, Status::Critical, ""},
      {"warning offset", Status::Warning, 86400, Status::Warning, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NtsReport r = nts_report(authenticated(), c.status, kThresholds,
                                   fourteen_days, at(kNotAfter - c.left));
    EXPECT_EQ(r.status, c.rated);
    EXPECT_EQ(r.status_line, c.line);
    // The threshold is written in each case, whether or not it changed the rating.
    EXPECT_EQ(perfdata_text(std::span(&r.certificate, 1)),
              "certificate=" + std::to_string(c.left) + "s;1209600");
  }
}

}  // namespace
}  // namespace velk
