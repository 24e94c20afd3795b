// SPDX-License-Identifier: Apache-2.0
// The SNTP packet: a reply's checks in their order, kiss codes, the fields
// and timestamps, the request. One job, long for its replies built byte by
// byte.
#include "sntp/packet.h"

#include <cstdint>
#include <variant>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error/error.h"
#include "time/date_time.h"
#include "time/duration.h"

namespace velk {
namespace {

// 2024-03-05 07:04:09 UTC on the wire.
constexpr uint32_t kSeconds2024 = 1'709'622'249 + 2'208'988'800u;
// Default both for Reply::originate and for the t1 of received(), so an unchanged Reply passes the
// originate check.
constexpr NtpTimestamp kT1{kSeconds2024, 0x1234'5678};
constexpr uint32_t kQuarter = 0x4000'0000;  // 0.25 s

// A reply as a server writes it; each case changes what it tests.
struct Reply {
  // The defaults make up a reply that passes the checks, so a case that is refused owes it to the
  // fields it changes.
  uint8_t leap = 0;
  uint8_t version = 4;
  uint8_t mode = 4;
  uint8_t stratum = 2;
  // The first byte, 192, is above 0x7f and passes only because the stratum is 2. A case that sets
  // stratum 0 or 1 has to bring its own identifier.
  std::array<uint8_t, 4> reference_id{192, 0, 2, 1};
  NtpTimestamp originate = kT1;
  // The default times run in order within one second: T1 about 0.071 s, receive 0.125 s, transmit
  // about 0.129 s, and the T4 of received() about 0.133 s.
  NtpTimestamp receive{kSeconds2024, 0x2000'0000};
  NtpTimestamp transmit{kSeconds2024, 0x2100'0000};
  // Bytes in the finished datagram: fewer than 48 cut the packet short, more append filler.
  size_t length = kNtpPacketSize;
};

void put(std::vector<uint8_t>& bytes, size_t at, NtpTimestamp t) {
  const uint32_t words[] = {t.seconds, t.fraction};
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < 4; ++i) {
      // The first word goes to at..at+3 and the second to at+4..at+7, the top byte of each first:
      // w = 1, i = 3 writes the lowest byte of the fraction to at + 7.
      bytes[at + 4 * w + i] = static_cast<uint8_t>(words[w] >> (24 - 8 * i));
    }
  }
}

std::vector<uint8_t> bytes_of(const Reply& r) {
  // At least 48 bytes even for a shorter reply, so that the fixed offsets below can be written;
  // the resize at the end cuts it down.
  std::vector<uint8_t> bytes(std::max(r.length, kNtpPacketSize), 0);
  // The defaults give 0 << 6 | 4 << 3 | 4 = 0x24.
  bytes[0] = static_cast<uint8_t>(r.leap << 6 | r.version << 3 | r.mode);
  bytes[1] = r.stratum;
  bytes[2] = 6;     // poll
  bytes[3] = 0xe9;  // precision
  // The top byte of the field at 4, hence 0x01000000 with the seconds in the upper 16 bits. Byte 9
  // is the second byte of the field at 8, hence 0x00020000. The field test below expects both.
  bytes[4] = 0x01;  // root delay 256 s
  bytes[9] = 0x02;  // root dispersion 2 s
  for (size_t i = 0; i < 4; ++i) bytes[12 + i] = r.reference_id[i];
  put(bytes, 16, {kSeconds2024 - 64, 0});  // reference timestamp: not examined
  put(bytes, 24, r.originate);
  put(bytes, 32, r.receive);
  put(bytes, 40, r.transmit);
  if (r.length > kNtpPacketSize) {
    // Filler other than zero, so a read past the header would not pass for an empty field.
    for (size_t i = kNtpPacketSize; i < r.length; ++i) bytes[i] = 0xff;
  }
  bytes.resize(r.length);
  return bytes;
}

// The offset of the reply received at t4, or the message of the refusal.
struct Outcome {
  // Set exactly when the reply was accepted; otherwise `error` holds the message.
  std::optional<double> offset;
  std::string error;
};

// Runs the two throwing steps in the order of check_sntp_reply but leaves out its test for a
// negative delay. The offset cases below with a negative delay depend on that.
Outcome received(const std::vector<uint8_t>& datagram, NtpTimestamp t1 = kT1,
                 NtpTimestamp t4 = {kSeconds2024, 0x2200'0000}) {
  try {
    const NtpReply reply = parse_reply(datagram);
    return {reply_clock_offset(reply, t1, t4), {}};
  } catch (const Error& e) {
    return {std::nullopt, message(e)};
  }
}

// The prefix is what message() is expected to put before the text of a protocol failure; sntp_text
// leaves out "error on SNTP request: ".
std::string refused(std::string_view text) {
  return "error on SNTP request: Protocol error: " + std::string(text);
}

const std::string kTooShort = refused("Server reply packet is too short");
const std::string kVersion =
    refused("Server reply packet has unsupported version");
const std::string kMode = refused("Server reply packet contains invalid mode");
const std::string kReferenceId =
    refused("Server reply contains invalid reference identifier");
const std::string kOriginate =
    refused("Server reply contains invalid originate timestamp");
const std::string kUnsynchronized =
    refused("Server reply indicates that the server clock is not synchronized");

std::string kiss(std::string_view text) {
  return refused("Kiss-o'-Death packet received: " + std::string(text));
}

struct Case {
  std::string name;
  Reply reply;
  std::string error;  // empty: accepted
};

// A case named "beats" breaks two rules at once and expects the message of the check that comes
// first, so swapping two of those checks makes it fail.
TEST(SntpReply, ChecksInOrder) {
  // Starts each case from a fresh default Reply, so changes do not carry over from one case to the
  // next.
  auto with = [](auto change) {
    Reply r;
    change(r);
    return r;
  };
  const Case cases[] = {
      {"well formed", {}, ""},
      {"empty datagram", with([](Reply& r) { r.length = 0; }), kTooShort},
      {"one byte short", with([](Reply& r) { r.length = 47; }), kTooShort},
      {"short beats version", with([](Reply& r) {
         // A length of 47 leaves the version byte in place, so only the order of the checks keeps
         // the version message away.
         r.length = 47;
         r.version = 0;
       }),
       kTooShort},
      {"longer datagram: first 48 bytes", with([](Reply& r) { r.length = 68; }),
       ""},
      {"version 0", with([](Reply& r) { r.version = 0; }), kVersion},
      {"version 1", with([](Reply& r) { r.version = 1; }), kVersion},
      {"version 2", with([](Reply& r) { r.version = 2; }), kVersion},
      {"version 3", with([](Reply& r) { r.version = 3; }), ""},
      {"version 5", with([](Reply& r) { r.version = 5; }), kVersion},
      {"version 7", with([](Reply& r) { r.version = 7; }), kVersion},
      {"version beats mode", with([](Reply& r) {
         r.version = 2;
         r.mode = 0;
       }),
       kVersion},
      {"mode 0", with([](Reply& r) { r.mode = 0; }), kMode},
      {"mode 1", with([](Reply& r) { r.mode = 1; }), kMode},
      {"mode 2", with([](Reply& r) { r.mode = 2; }), kMode},
      {"mode 5 (broadcast)", with([](Reply& r) { r.mode = 5; }), ""},
      {"mode 6", with([](Reply& r) { r.mode = 6; }), kMode},
      {"mode 7", with([](Reply& r) { r.mode = 7; }), kMode},
      {"mode beats reference id", with([](Reply& r) {
         // Stratum 1 with a byte of 0x80 would be refused for its identifier if the mode did not
         // fail first.
         r.mode = 6;
         r.stratum = 1;
         r.reference_id = {0x80, 0, 0, 0};
       }),
       kMode},
      {"stratum 1, byte 0x80", with([](Reply& r) {
         // 0x80 is the lowest byte that is refused; the next case has 0x7f, the highest that is
         // accepted.
         r.stratum = 1;
         r.reference_id = {'G', 'P', 'S', 0x80};
       }),
       kReferenceId},
      {"stratum 1, byte 0x7f", with([](Reply& r) {
         r.stratum = 1;
         r.reference_id = {'G', 'P', 'S', 0x7f};
       }),
       ""},
      {"stratum 0, byte 0xff", with([](Reply& r) {
         r.stratum = 0;
         r.reference_id = {0xff, 'A', 'T', 'E'};
       }),
       kReferenceId},
      {"stratum 2, bytes above 0x80 are an address", with([](Reply& r) {
         // The identifier is tested at stratum 0 and 1 only, so the same bytes there would be
         // refused.
         r.stratum = 2;
         r.reference_id = {0xc0, 0xa8, 0xfe, 0xff};
       }),
       ""},
      {"reference id beats kiss", with([](Reply& r) {
         // read_reply refuses the identifier before checked_clock_offset gets to look for a kiss
         // code.
         r.stratum = 0;
         r.reference_id = {'R', 'A', 'T', 0x80};
       }),
       kReferenceId},
      {"kiss beats originate", with([](Reply& r) {
         // The zero originate does not match kT1 and would be refused by the very next check.
         r.stratum = 0;
         r.reference_id = {'D', 'E', 'N', 'Y'};
         r.originate = {0, 0};
       }),
       kiss("Access denied by remote server")},
      {"kiss beats leap 3", with([](Reply& r) {
         r.stratum = 0;
         r.leap = 3;
         r.reference_id = {'I', 'N', 'I', 'T'};
       }),
       kiss("The association has not yet synchronized for the first time")},
      {"kiss from a client-mode packet", with([](Reply& r) {
         // Mode 3 passes read_reply, and the kiss check comes before the one that refuses client
         // mode.
         r.stratum = 0;
         r.mode = 3;
         r.reference_id = {'R', 'A', 'T', 'E'};
       }),
       kiss("Rate exceeded.  The server has temporarily denied access because "
            "the "
            "client exceeded the rate threshold")},
      {"originate seconds differ",
       with([](Reply& r) { r.originate.seconds += 1; }), kOriginate},
      {"originate fraction differs by one unit",
       with([](Reply& r) { r.originate.fraction ^= 1; }), kOriginate},
      {"originate zero", with([](Reply& r) {
         r.originate = {0, 0};
       }),
       kOriginate},
      {"originate beats unsynchronized", with([](Reply& r) {
         // Leap 3 alone gives the unsynchronized message; the mismatched originate timestamp is
         // found first.
         r.originate = {0, 0};
         r.leap = 3;
       }),
       kOriginate},
      {"leap 1", with([](Reply& r) { r.leap = 1; }), ""},
      {"leap 2", with([](Reply& r) { r.leap = 2; }), ""},
      {"leap 3", with([](Reply& r) { r.leap = 3; }), kUnsynchronized},
      {"stratum 1", with([](Reply& r) {
         // Replaces the default identifier, whose first byte is not ASCII and would be refused at
         // stratum 1.
         r.stratum = 1;
         r.reference_id = {'G', 'P', 'S', 0};
       }),
       ""},
      {"stratum 15", with([](Reply& r) { r.stratum = 15; }), ""},
      {"stratum 16", with([](Reply& r) { r.stratum = 16; }), kUnsynchronized},
      {"stratum 17", with([](Reply& r) { r.stratum = 17; }), kUnsynchronized},
      {"stratum 255", with([](Reply& r) { r.stratum = 255; }), kUnsynchronized},
      {"unsynchronized beats client mode", with([](Reply& r) {
         // Both faults are found in checked_clock_offset, which tests synchronization before
         // client mode.
         r.stratum = 16;
         r.mode = 3;
       }),
       kUnsynchronized},
      {"mode 3 (client)", with([](Reply& r) { r.mode = 3; }), kMode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = received(bytes_of(c.reply));
    EXPECT_EQ(outcome.error, c.error);
    // An offset must be there exactly when no error is expected, so a reply cannot count as both
    // accepted and refused.
    EXPECT_EQ(outcome.offset.has_value(), c.error.empty());
  }
}

TEST(SntpReply, KissCodes) {
  struct Kiss {
    std::array<uint8_t, 4> code;
    std::string text;
  };
  // The array reference takes only literals of four characters and the closing NUL. Codes with a
  // NUL among their four bytes are therefore written as brace lists in the table.
  auto code = [](const char(&s)[5]) {
    return std::array<uint8_t, 4>{
        static_cast<uint8_t>(s[0]), static_cast<uint8_t>(s[1]),
        static_cast<uint8_t>(s[2]), static_cast<uint8_t>(s[3])};
  };
  // The last entries cover what must not match: an unlisted code, lower case, a short code, all
  // NULs, and a NUL inside or in front.
  const Kiss cases[] = {
      {code("ACST"), "The association belongs to a anycast server"},
      {code("AUTH"), "Server authentication failed"},
      {code("AUTO"), "Autokey sequence failed"},
      {code("BCST"), "The association belongs to a broadcast server"},
      {code("CRYP"), "Cryptographic authentication or identification failed"},
      {code("DENY"), "Access denied by remote server"},
      {code("RSTR"), "Access denied by remote server"},
      {code("DROP"), "Lost peer in symmetric mode"},
      {code("INIT"),
       "The association has not yet synchronized for the first time"},
      {code("MCST"), "The association belongs to a manycast server"},
      {code("NKEY"),
       "No key found.  Either the key was never installed or is not trusted"},
      {code("RATE"),
       "Rate exceeded.  The server has temporarily denied access because the "
       "client "
       "exceeded the rate threshold"},
      {code("RMOT"),
       "Somebody is tinkering with the association from a remote host"},
      {code("STEP"),
       " step change in system time has occurred, but the association has not "
       "yet "
       "resynchronized"},
      {code("XYZW"), "Unknown"},
      {code("rate"), "Unknown"},
      {{'R', 'A', 'T', 0}, "Unknown"},
      {{0, 0, 0, 0}, "Unknown"},
      {{'R', 0, 'T', 'E'}, "Unknown"},
      {{0, 'R', 'A', 'T'}, "Unknown"},
  };
  for (const Kiss& k : cases) {
    SCOPED_TRACE(k.text);
    Reply r;
    r.stratum = 0;
    // All these bytes are below 0x80, so read_reply accepts them and the refusal comes from the
    // kiss check.
    r.reference_id = k.code;
    EXPECT_EQ(received(bytes_of(r)).error, kiss(k.text));
  }
}

TEST(SntpReply, KissCodeLosesTrailingNulsOnly) {
  EXPECT_EQ(kiss_code({'R', 'A', 'T', 'E'}), "RATE");
  EXPECT_EQ(kiss_code({'R', 'A', 0, 0}), "RA");
  EXPECT_EQ(kiss_code({0, 0, 0, 0}), "");
  // The length is given because a string made from the bare literal would end at the first NUL.
  EXPECT_EQ(kiss_code({'A', 0, 'B', 0}), std::string("A\0B", 3));
  EXPECT_EQ(kiss_code_text("RA"), "Unknown");
  EXPECT_EQ(kiss_code_text(""), "Unknown");
  // Only NULs are trimmed, and only by kiss_code; the lookup itself compares the text as given.
  EXPECT_EQ(kiss_code_text("RATE "), "Unknown");
}

// The bytes within each timestamp all differ, so a read in the wrong order or at a shifted offset
// cannot give the expected value.
TEST(SntpReply, FieldsAreReadMostSignificantByteFirst) {
  Reply r;
  // Leap 2, version 3 and mode 5 share one byte, 0x9d, and as three different values they show a
  // wrong shift or mask.
  r.leap = 2;
  r.version = 3;
  r.mode = 5;
  r.stratum = 7;
  r.reference_id = {1, 2, 3, 4};
  r.originate = {0x01020304, 0x05060708};
  r.receive = {0x11121314, 0x15161718};
  r.transmit = {0x21222324, 0x25262728};
  const NtpReply reply = parse_reply(bytes_of(r));
  EXPECT_EQ(reply.leap, 2);
  EXPECT_EQ(reply.version, 3);
  EXPECT_EQ(reply.mode, 5);
  EXPECT_EQ(reply.stratum, 7);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(reply.reference_id, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(reply.originate, (NtpTimestamp{0x01020304, 0x05060708}));
  EXPECT_EQ(reply.receive, (NtpTimestamp{0x11121314, 0x15161718}));
  EXPECT_EQ(reply.transmit, (NtpTimestamp{0x21222324, 0x25262728}));
  EXPECT_EQ(reply.root_delay, 0x0100'0000u);
  EXPECT_EQ(reply.root_dispersion, 0x0002'0000u);
  // Half of 256 s plus 2 s is 130 s.
  EXPECT_EQ(to_string(root_distance(reply)), "2m10s");
}

// Works on the two raw fields without a datagram, then on the limit test for a sample.
TEST(SntpReply, RootDistanceIsHalfTheDelayPlusTheDispersion) {
  struct Case {
    uint32_t delay, dispersion;
    std::string distance;
  };
  // In the second case 1 s / 2 + 0.5 s = 1 s. In the fourth, 2^-9 s + 2^-7 s = 9.765625 ms. The
  // last has both fields at their maximum, 1.5 * (65536 s - 2^-16 s), which needs more than 32
  // bits on the way.
  const Case cases[] = {
      {0, 0, "0s"},
      {0x0001'0000, 0x0000'8000, "1s"},
      // Half of 2^-16 s, to the nearest nanosecond.
      {0x0000'0001, 0, "7µs629ns"},
      {0x0000'0100, 0x0000'0200, "9ms765µs625ns"},
      {0xffff'ffff, 0xffff'ffff, "1d3h18m23s999ms977µs112ns"},
  };
  for (const Case& c : cases) {
    NtpReply reply;
    reply.root_delay = c.delay;
    reply.root_dispersion = c.dispersion;
    EXPECT_EQ(to_string(root_distance(reply)), c.distance) << c.distance;
  }
  SyncResult far;
  far.root_distance = SignedDuration{7, 500'000'000};
  // A distance equal to the limit is not refused; only one above it is.
  EXPECT_EQ(root_distance_refusal(far, SignedDuration{7, 500'000'000}),
            std::nullopt);
  EXPECT_EQ(sntp_text(*root_distance_refusal(far, SignedDuration{5, 0})),
            "Protocol error: Server reply indicates a root distance of 7s500ms, "
            "more than 5s");
}

struct OffsetCase {
  std::string name;
  NtpTimestamp t1, t2, t3, t4;
  // In seconds. Where the table divides by 8589934592, which is 2^33, it counts units of 2^-32 s
  // that the offset formula has halved.
  double offset;
  std::string text;      // the offset's text form
  SignedDuration delay;  // (T4 - T1) - (T3 - T2)
};

// Sends each set of four times through received() for the offset and through round_trip_delay for
// the delay, and compares the offset both as a double and as text.
TEST(SntpReply, ClockOffsetAndDelay) {
  const uint32_t s = kSeconds2024;
  // Each row can be checked by hand. The asymmetric one: (1 + (1 - 3)) / 2 = -0.5 s with a delay
  // of 3 s. Across the 2036 wrap, 0xfffffffe lies 7 s before 0x00000005 because the era rule
  // places the small values later: (-7 - 5) / 2 = -6 s, and the delay is 1 - 3 = -2 s.
  const OffsetCase cases[] = {
      {"server in step", {s, 0}, {s, 0}, {s, 0}, {s, 0}, 0.0, "0s", {0, 0}},
      {"0.25 s ahead, no delay",
       {s, 0},
       {s, kQuarter},
       {s, kQuarter},
       {s, 0},
       0.25,
       "250ms",
       {0, 0}},
      {"0.25 s ahead, 1 s each way",
       {s, 0},
       {s + 1, kQuarter},
       {s + 1, 2 * kQuarter},
       {s + 2, kQuarter},
       0.25,
       "250ms",
       {2, 0}},
      {"3 s behind",
       {s, 0},
       {s - 3, 0},
       {s - 3, 0},
       {s, 0},
       -3.0,
       "-3s",
       {0, 0}},
      {"3 s behind across a fraction",
       {s, 3 * kQuarter},
       {s - 3, 3 * kQuarter},
       {s - 2, 0},
       {s + 1, 0},
       -3.0,
       "-3s",
       {0, 0}},
      {"asymmetric delay",
       {s, 0},
       {s + 1, 0},
       {s + 1, 0},
       {s + 3, 0},
       -0.5,
       "-500ms",
       {3, 0}},
      {"a tenth of a nanosecond rounds to zero",
       {s, 0},
       {s, 1},
       {s, 0},
       {s, 0},
       1.0 / 8589934592.0,
       "0s",
       {0, 0}},
      {"a microsecond",
       {s, 0},
       {s, 4295},
       {s, 4295},
       {s, 0},
       4295.0 / 4294967296.0,
       "1µs",
       {0, 0}},
      {"era 2036: across the wrap",
       {0x0000'0005, 0},
       {0xffff'fffe, 0},
       {0x0000'0001, 0},
       {0x0000'0006, 0},
       -6.0,
       "-6s",
       {-2, 0}},
      {"era 2036: server ahead into the new era",
       {0xffff'fff0, 0},
       {0x0000'0010, 0},
       {0x0000'0010, 0},
       {0xffff'fff0, 0},
       32.0,
       "32s",
       {0, 0}},
      {"server 68 years ahead",
       {0x8000'0000, 0},
       {0x7fff'ffff, 0},
       {0x7fff'ffff, 0},
       {0x8000'0000, 0},
       4294967295.0,
       "49710d6h28m15s",
       {0, 0}},
      // The delay to the nanosecond: 102345 ns are 439568.1 units of 2^-32 s.
      {"delay of 102345 ns",
       {s, 0},
       {s, kQuarter},
       {s, kQuarter},
       {s, 439568},
       0.25 - 439568.0 / 8589934592.0,
       "249ms948µs828ns",
       {0, 102'345}},
      // 2^22 units are 976562.5 ns, 3 * 2^22 units 2929687.5 ns: ties to even.
      {"delay tie rounds down to even",
       {s, 0},
       {s, 0},
       {s, 0},
       {s, 1u << 22},
       -(1 << 22) / 8589934592.0,
       "-488µs281ns",
       {0, 976'562}},
      {"delay tie rounds up to even",
       {s, 0},
       {s, 0},
       {s, 0},
       {s, 3u << 22},
       -(3 << 22) / 8589934592.0,
       "-1ms464µs844ns",
       {0, 2'929'688}},
      // The server's time passes more than ours did: a negative delay.
      {"negative delay",
       {s, 0},
       {s, 0},
       {s + 2, kQuarter},
       {s + 1, 0},
       0.625,
       "625ms",
       {-1, -250'000'000}},
      {"negative tie rounds to even as well",
       {s, 0},
       {s, 0},
       {s, 1u << 22},
       {s, 0},
       (1 << 22) / 8589934592.0,
       "488µs281ns",
       {0, -976'562}},
      // Across the 2036 wrap, and the largest the era rule allows.
      {"delay across the wrap",
       {0xffff'ffff, 0},
       {0xffff'ffff, kQuarter},
       {0xffff'ffff, 2 * kQuarter},
       {0x0000'0001, 0},
       -0.625,
       "-625ms",
       {1, 750'000'000}},
      {"a delay of 68 years",
       {0x8000'0000, 0},
       {0x8000'0000, 0},
       {0x8000'0000, 0},
       {0x7fff'ffff, 0},
       -2147483647.5,
       "-24855d3h14m7s500ms",
       {4'294'967'295, 0}},
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r;
    r.originate = c.t1;
    r.receive = c.t2;
    r.transmit = c.t3;
    // The same T1 is in the reply and passed as sent, so the originate check passes whatever the
    // case uses.
    const Outcome outcome = received(bytes_of(r), c.t1, c.t4);
    // Stops the test here, because the next line dereferences the offset, which a refused reply
    // does not have.
    ASSERT_EQ(outcome.error, "");
    // Compares to within a few units in the last place, while the delay below must match to the
    // nanosecond.
    EXPECT_DOUBLE_EQ(*outcome.offset, c.offset);
    EXPECT_EQ(to_string(duration_from_seconds_f64(*outcome.offset)), c.text);
    EXPECT_EQ(round_trip_delay(parse_reply(bytes_of(r)), c.t4), c.delay);
  }
}

// Tests both ends of each half: the placed seconds run on without a gap from 0xffffffff to 0.
TEST(NtpTimestamp, EraRule) {
  // The most significant bit set: the era of 1900.
  EXPECT_EQ(place_in_era({0x8000'0000, 7}).unix_seconds,
            2'147'483'648 - 2'208'988'800);
  // The fraction is taken over unchanged; only the seconds depend on the era.
  EXPECT_EQ(place_in_era({0x8000'0000, 7}).fraction, 7u);
  EXPECT_EQ(place_in_era({0xffff'ffff, 0}).unix_seconds, 2'085'978'495);
  EXPECT_EQ(place_in_era({kSeconds2024, 0}).unix_seconds, 1'709'622'249);
  // Clear: the era that begins 2036-02-07 06:28:16 UTC.
  EXPECT_EQ(place_in_era({0, 0}).unix_seconds, 2'085'978'496);
  // The latest instant that the rule can give: 2^32 s for the era plus the largest seconds with
  // the top bit clear.
  EXPECT_EQ(place_in_era({0x7fff'ffff, 0}).unix_seconds,
            4'294'967'296 + 2'147'483'647 - 2'208'988'800);
}

// Checks the way from a date to the wire, and for dates from 2036 on also the way back through
// place_in_era.
TEST(NtpTimestamp, OfDateTime) {
  EXPECT_EQ(ntp_timestamp_of(*make_date_time(2024, 3, 5, 7, 4, 9, 500'000'000)),
            (NtpTimestamp{kSeconds2024, 0x8000'0000}));
  // The same wire value as the 2036 wrap below, so this date would not survive the way back:
  // place_in_era reads {0, 0} as 2036.
  EXPECT_EQ(ntp_timestamp_of(*make_date_time(1900, 1, 1, 0, 0, 0)),
            (NtpTimestamp{0, 0}));
  EXPECT_EQ(ntp_timestamp_of(kUnixEpoch), (NtpTimestamp{2'208'988'800u, 0}));
  // The fraction is truncated: 1 ns is 4.29 units.
  EXPECT_EQ(ntp_timestamp_of(*make_date_time(2024, 3, 5, 7, 4, 9, 1)).fraction,
            4u);
  // 0.999999999 * 2^32 is about 4294967291.7, cut to 4294967291. Rounding up would give
  // 0xfffffffc.
  EXPECT_EQ(ntp_timestamp_of(*make_date_time(2024, 3, 5, 7, 4, 9, 999'999'999))
                .fraction,
            0xffff'fffbu);
  // The 2036 wrap, and back through the era rule.
  const DateTime wrap = *make_date_time(2036, 2, 7, 6, 28, 16);
  // 2^32 s after 1900 no longer fit in 32 bits, and the count starts again at zero.
  EXPECT_EQ(ntp_timestamp_of(wrap), (NtpTimestamp{0, 0}));
  EXPECT_EQ(place_in_era(ntp_timestamp_of(wrap)).unix_seconds,
            unix_seconds(wrap));
  // A date well inside the new era, where the seconds on the wire are small but not zero.
  const DateTime later = *make_date_time(2040, 1, 1, 0, 0, 0);
  EXPECT_EQ(place_in_era(ntp_timestamp_of(later)).unix_seconds,
            unix_seconds(later));
  // At another offset the instant counts.
  const DateTime east =
      *make_date_time(2024, 3, 5, 8, 4, 9, 0, UtcOffset{3600});
  // 08:04:09 at an offset of 3600 s is 07:04:09 UTC, the instant of kSeconds2024.
  EXPECT_EQ(ntp_timestamp_of(east), (NtpTimestamp{kSeconds2024, 0}));
}

TEST(SntpRequest, Layout) {
  const NtpPacket request = make_request({0x0a0b0c0d, 0x01020304});
  // Starts out all zero, so comparing the whole packet also proves that the other 39 bytes are
  // zero.
  NtpPacket expected{};
  expected[0] = 0x23;
  const uint8_t transmit[] = {0x0a, 0x0b, 0x0c, 0x0d, 0x01, 0x02, 0x03, 0x04};
  for (size_t i = 0; i < 8; ++i) expected[40 + i] = transmit[i];
  EXPECT_EQ(request, expected);
}

TEST(SntpRequest, EchoedBackIsAccepted) {
  // A server that copies our transmit timestamp into its originate field.
  const NtpPacket request = make_request(kT1);
  std::vector<uint8_t> reply = bytes_of(Reply{});
  // Copies bytes 40 to 47 of the request to bytes 24 to 31 of the reply, so the check sees the
  // bytes that make_request wrote and not a value set by the test.
  for (size_t i = 0; i < 8; ++i) reply[24 + i] = request[40 + i];
  EXPECT_EQ(received(reply).error, "");
}

// A reply to a request sent at T1 = 3900000000 s: received at T1, sent
// `hold_ns` later by the server's clock, with `precision` (log2 s); T4 is T1
// plus `round_trip_ns`.
SampleOutcome held_reply(int64_t hold_ns, int64_t round_trip_ns,
                         int8_t precision) {
  // Hides the kT1 of the whole file. The value has its top bit set, which places it in the era of
  // 1900.
  constexpr uint32_t kT1 = 3'900'000'000u;
  const NtpPacket request = make_request({kT1, 0});
  std::vector<uint8_t> reply(kNtpPacketSize, 0);
  reply[0] = 0x24;
  reply[1] = 2;
  // A negative precision goes on the wire as its two's complement byte: -20 becomes 0xec.
  reply[3] = static_cast<uint8_t>(precision);
  auto put = [&](size_t at, int64_t ns) {
    // Seconds and fraction form one 64-bit number, so a hold of a full second carries into the
    // seconds. `ns` must stay below 2^31 or the shift leaves the range of int64_t; the largest
    // used here is 10^9.
    const uint64_t units =
        (uint64_t{kT1} << 32) + static_cast<uint64_t>((ns << 32) / 1'000'000'000);
    for (int i = 0; i < 8; ++i) {
      reply[at + i] = static_cast<uint8_t>(units >> (56 - 8 * i));
    }
  };
  // Originate and receive are both T1, so the delay is the round trip minus the hold.
  put(24, 0);
  put(32, 0);
  put(40, hold_ns);
  const uint64_t t4 = (uint64_t{kT1} << 32) +
                      static_cast<uint64_t>((round_trip_ns << 32) / 1'000'000'000);
  // T1 is not passed on its own: check_sntp_reply reads it from the request's transmit field.
  return check_sntp_reply(request, reply,
                          {static_cast<uint32_t>(t4 >> 32),
                           static_cast<uint32_t>(t4)});
}

TEST(SntpReply, ANegativeDelayBeyondThePrecisionIsRefused) {
  // (hold, round trip, precision, refused): the precision is the server's,
  // 2^precision s, and never less than 1 µs.
  struct Case {
    int64_t hold_ns;
    int64_t round_trip_ns;
    int8_t precision;
    bool refused;
  };
  // The row with precision -1 and a hold of 501 ms sits exactly on its limit of 500'000'000 ns and
  // is accepted, since only more than the limit is refused. Precision -20 is 953 ns, so there the
  // limit is the floor of 1 µs. Precision -10 allows 976'562 ns, which covers the -2 µs refused
  // one row earlier.
  const Case cases[] = {
      {1'000'000'000, 1'000'000, -20, true},  // -999 ms
      {2'000'000, 1'000'000, -20, true},      // -1 ms
      {1'000'900, 1'000'000, -20, false},     // -900 ns: within 1 µs
      {1'002'000, 1'000'000, -20, true},      // -2 µs
      {1'002'000, 1'000'000, -10, false},     // within 2^-10 s
      {501'000'000, 1'000'000, -1, false},    // -500 ms, within 0.5 s
      {600'000'000, 1'000'000, -1, true},
      {1'000'000, 1'000'000, -20, false},     // none
      {0, 1'000'000, -20, false},
  };
  for (const Case& c : cases) {
    const SampleOutcome outcome = held_reply(c.hold_ns, c.round_trip_ns, c.precision);
    if (c.refused) {
      // Ends the test on the wrong alternative, because std::get in the next line would throw.
      ASSERT_TRUE(std::holds_alternative<SntpFailure>(outcome)) << c.hold_ns;
      EXPECT_EQ(sntp_text(std::get<SntpFailure>(outcome)),
                "Protocol error: Server reply has a negative round-trip delay: "
                "the server cannot answer before it was asked");
    } else {
      ASSERT_TRUE(std::holds_alternative<SyncResult>(outcome))
          << c.hold_ns << " " << int(c.precision);
      // The delay as it is, below zero or not.
      const SignedDuration delay = std::get<SyncResult>(outcome).round_trip_delay;
      // Hold and round trip are each cut to units of 2^-32 s, about 0.23 ns, so the delay may be
      // off by a fraction of a nanosecond; the tolerance is 10 ns.
      EXPECT_NEAR(as_seconds_f64(delay),
                  (c.round_trip_ns - c.hold_ns) / 1e9, 1e-8);
    }
  }
}

}  // namespace
}  // namespace velk
