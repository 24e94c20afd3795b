// SPDX-License-Identifier: Apache-2.0
#include "chrony/wire.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace velk::chrony {
namespace {

// Pins the packet layout from the outside: fields are written as literal bytes or words and
// compared with what the codec makes of them. `reply` builds the reply headers with its own
// offsets instead of the codec's helpers, so a mistake in those cannot cancel itself out. The
// tests share constant tables and builders but no mutable state, so they can run in any order and
// need no socket or daemon.
struct FloatCase {
  uint32_t wire;
  int64_t nanoseconds;
};

// 2^(exp - 25) * coef, each to the nearest nanosecond, ties to even.
const FloatCase kFloats[] = {
    {0x00000000, 0},
    {0x04800000, 1'000'000'000},   // 2^23 * 2^-23
    {0x05800000, -1'000'000'000},  // -2^23 * 2^-23
    {0xF4000001, 0},               // 2^-31 s: 0.47 ns
    {0xF4000003, 1},               // 1.40 ns
    {0x1E000001, 976'562},         // 2^-10 s: 976562.5 ns, to even
    {0x1E000003, 2'929'688},       // 2929687.5 ns, to even
    {0x1FFFFFFF, -976'562},        // -2^-10 s
    {0x7E000000 | 0xFFFFFF, std::numeric_limits<int64_t>::max()},  // 2^62 s
};

TEST(ChronyWire, FloatToNanoseconds) {
  for (const FloatCase& c : kFloats) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(float_duration(c.wire), *make_duration(0, c.nanoseconds));
  }
  // Plain equality suits these doubles, since 1.0 and -1.0 are exact and the conversion scales by
  // powers of two.
  EXPECT_EQ(float_value(0x04800000), 1.0);
  EXPECT_EQ(float_value(0x05800000), -1.0);
}

TEST(ChronyWire, RequestsArePaddedToTheirReply) {
  // 28 bytes of reply header plus the data: 76, 4, 48 and 256.
  EXPECT_EQ(request(Command::Tracking, 1, 0, {}).size(), 104u);
  EXPECT_EQ(request(Command::NSources, 1, 0, {}).size(), 32u);
  EXPECT_EQ(request(Command::SourceData, 1, 0, source_index_data(2)).size(), 76u);
  EXPECT_EQ(request(Command::SourceName, 1, 0, address_data({})).size(), 284u);
  // Distinct values show each field's place and byte order: attempt at 6-7, sequence at 8-11, and
  // the index as the first data after the 20-byte header.
  const std::vector<uint8_t> r = request(Command::SourceData, 0x01020304, 2,
                                         source_index_data(7));
  const std::vector<uint8_t> head(r.begin(), r.begin() + 24);
  EXPECT_EQ(head, (std::vector<uint8_t>{6, 1, 0, 0, 0, 15, 0, 2, 1, 2, 3, 4, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}));
}

// A reply header for `command` with `sequence`, and `length` bytes of data.
std::vector<uint8_t> reply(uint16_t command, uint16_t code, uint16_t status,
                           uint32_t sequence, size_t length) {
  // Bytes not set below stay zero, the data included.
  std::vector<uint8_t> r(28 + length);
  r[0] = 6;
  r[1] = 2;
  r[4] = static_cast<uint8_t>(command >> 8);
  r[5] = static_cast<uint8_t>(command);
  r[6] = static_cast<uint8_t>(code >> 8);
  r[7] = static_cast<uint8_t>(code);
  r[8] = static_cast<uint8_t>(status >> 8);
  r[9] = static_cast<uint8_t>(status);
  for (int i = 0; i < 4; ++i) r[16 + i] = static_cast<uint8_t>(sequence >> (24 - 8 * i));
  return r;
}

TEST(ChronyWire, ReplyChecks) {
  auto check = [](const std::vector<uint8_t>& r) {
    return check_reply(r, Command::Tracking, 9);
  };
  // 33 is the tracking command, 5 its reply code, and 76 the exact length of its data.
  auto ok = check(reply(33, 5, 0, 9, 76));
  ASSERT_TRUE(std::holds_alternative<ReplyData>(ok));
  // Just the size is read: the bytes belonged to a temporary vector that ended with the statement
  // above.
  EXPECT_EQ(std::get<ReplyData>(ok).size(), 76u);
  // Longer than its type: the rest is not read.
  EXPECT_TRUE(std::holds_alternative<ReplyData>(check(reply(33, 5, 0, 9, 80))));
  // The sequence is 8, not 9; the next reply has the right sequence but answers command 14. Both
  // are passed over, not refused.
  EXPECT_TRUE(std::holds_alternative<NotOurs>(check(reply(33, 5, 0, 8, 76))));
  EXPECT_TRUE(std::holds_alternative<NotOurs>(check(reply(14, 2, 0, 9, 76))));
  struct Refusal {
    std::vector<uint8_t> datagram;
    const char* text;
  };
  std::vector<uint8_t> version = reply(33, 5, 0, 9, 76);
  version[0] = 5;
  // The first three rows have reply code 1 and no data yet expect the status text, which pins that
  // the status is tested first. In the fourth, 75 bytes of data make 103, one short.
  const Refusal refusals[] = {
      {reply(33, 1, 19, 9, 0), "bad packet length"},
      {reply(33, 1, 2, 9, 0), "not authorised"},
      {reply(33, 1, 77, 9, 0), "status 77"},
      {reply(33, 5, 0, 9, 75), "a reply of 103 bytes, shorter than the 104 of its type"},
      {reply(33, 3, 0, 9, 76), "reply type 3 to command 33, not 5"},
      {std::vector<uint8_t>(27), "a reply of 27 bytes, shorter than its header"},
      {version, "a reply of protocol version 5, not 6"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.text);
    auto checked = check(r.datagram);
    ASSERT_TRUE(std::holds_alternative<Refused>(checked));
    EXPECT_EQ(std::get<Refused>(checked).text, r.text);
    // Byte 9 is the low half of the status, enough while the statuses here stay below 256. The
    // size guard keeps the index in range for a shorter datagram.
    EXPECT_EQ(std::get<Refused>(checked).status, r.datagram.size() >= 10
                                                    ? r.datagram[9] : 0);
  }
}

TEST(ChronyWire, AddressTexts) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint16_t family;
    const char* text;
  };
  // The IPv6 rows pin the short form: of two equal runs of zeros the first becomes "::", otherwise
  // the longest does, and a single zero group is written out. Family 3 gives empty text.
  const Case cases[] = {
      {{127, 0, 0, 4}, kFamilyInet4, "127.0.0.4"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, kFamilyInet6, "::1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kFamilyInet6, "::"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, kFamilyInet6,
       "2001:db8::1:0:0:1"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0xab, 0xcd, 0, 0x12, 0, 0, 0, 0}, kFamilyInet6,
       "fe80::abcd:12:0:0"},
      {{0x20, 0x01, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, kFamilyInet6,
       "2001:1:0:1:1:1:1:1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}, kFamilyInet6,
       "::ffff:192.0.2.1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 2, 1}, kFamilyInet6,
       "::192.0.2.1"},
      {{1, 2, 3, 4}, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Address a;
    a.family = c.family;
    // A four-byte row fills the front; the rest keeps the zeros Address starts with.
    std::copy(c.bytes.begin(), c.bytes.end(), a.bytes.begin());
    EXPECT_EQ(address_text(a), c.text);
  }
}

TEST(ChronyWire, SourceDataAndNames) {
  std::vector<uint8_t> d(48);
  d[0] = 127, d[3] = 4, d[17] = 1;  // 127.0.0.4, IPv4
  d[20] = 0xFF, d[21] = 0xFE;       // poll -2
  // Octal 377 is 255, the low byte of the field at 30.
  d[23] = 8, d[25] = 2, d[31] = 0377;
  d[32] = 0xFF, d[33] = 0xFF, d[34] = 0xFF, d[35] = 0xFF;
  const uint32_t one = 0x04800000;
  // Offset 40 is `last_sample`; the word has exponent 2 and coefficient 2^23, so one second.
  for (int i = 0; i < 4; ++i) d[40 + i] = static_cast<uint8_t>(one >> (24 - 8 * i));
  SourceData s = decode_source_data(d);
  EXPECT_EQ(address_text(s.address), "127.0.0.4");
  EXPECT_EQ(s.poll, -2);
  EXPECT_EQ(s.stratum, 8);
  EXPECT_EQ(s.state, static_cast<uint16_t>(SourceState::Falseticker));
  EXPECT_EQ(s.reachability, 0377);
  EXPECT_EQ(s.since_sample, 0xFFFFFFFFu);
  EXPECT_EQ(s.last_sample, (SignedDuration{1, 0}));
  // With no NUL in it, the name must stop at the end of the data; the NUL set at index 3 then cuts
  // it to three characters.
  std::vector<uint8_t> name(256, 'a');
  EXPECT_EQ(decode_source_name(name).size(), 256u);
  name[3] = 0;
  EXPECT_EQ(decode_source_name(name), "aaa");
  EXPECT_EQ(ref_id_text(0x50505300), "PPS");
  EXPECT_EQ(ref_id_text(0x7F7F0101), "");
}

}  // namespace
}  // namespace velk::chrony
