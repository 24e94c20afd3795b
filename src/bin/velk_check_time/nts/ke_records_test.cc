// SPDX-License-Identifier: Apache-2.0
#include "nts/ke_records.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "error/error_of.h"
#include "helpers/test_bytes.h"
#include "nts/extension_fields.h"

namespace velk {
namespace {

// One record as a server writes it.
Bytes record(uint16_t type, Bytes body, bool critical = false) {
  // Four header bytes and the body: record(7, {0x11, 0x5c}) gives 00 07 00 02 11 5c. The bytes are
  // laid out here without the parser's own helpers, so a framing mistake there cannot cancel
  // itself out.
  Bytes out(4 + body.size());
  // The critical flag is the top bit of the first byte, above the 15 bits of the type.
  out[0] = static_cast<uint8_t>((type >> 8) | (critical ? 0x80 : 0));
  out[1] = static_cast<uint8_t>(type);
  out[2] = static_cast<uint8_t>(body.size() >> 8);
  out[3] = static_cast<uint8_t>(body.size());
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

// The building blocks of an accepted response: protocol 0 and algorithm 15 are the only values the
// parser takes. The tests leave out, repeat or replace one of them to provoke a refusal.
const Bytes kNextProtocol = record(1, {0, 0}, true);
const Bytes kAead = record(4, {0, 15});
// The two cookies differ in length and content, so a swapped order or a shifted boundary would
// show.
const Bytes kCookieA = record(5, {1, 2, 3, 4});
const Bytes kCookieB = record(5, {5, 6, 7, 8, 9});
const Bytes kEnd = record(0, {}, true);

TEST(KeRecords, RequestOffersNtpV4AndAesSivCmac256) {
  // The whole request, one record a row: a critical type 1 with value 0, a type 4 without the
  // critical bit and value 15, and a critical type 0 with no body.
  EXPECT_EQ(ke_request(), (Bytes{0x80, 1, 0, 2, 0, 0,  //
                                 0, 4, 0, 2, 0, 15,    //
                                 0x80, 0, 0, 0}));
}

TEST(KeRecords, ResponseLengthEndsWithTheEndOfMessage) {
  // 6 + 6 + 8 + 4 bytes of records and two stray ones make 26; the length must come out as 24,
  // without the stray bytes.
  const Bytes whole = join({kNextProtocol, kAead, kCookieA, kEnd, {9, 9}});
  EXPECT_EQ(ke_response_length(whole), whole.size() - 2);
  // Each shorter prefix, from no bytes to 23, must count as incomplete, whether the cut falls
  // between records, in a header or in a body.
  for (size_t cut = 0; cut < whole.size() - 2; ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(ke_response_length(std::span(whole).first(cut)), std::nullopt);
  }
  // A record whose length runs past the bytes so far is not complete.
  EXPECT_EQ(ke_response_length(Bytes{0, 5, 0xff, 0xff, 0x80, 0, 0, 0}),
            std::nullopt);
}

TEST(KeRecords, ResponseWithCookiesServerAndPort) {
  const Bytes server = record(6, {'n', 't', 'p', '.', 'e', 'x'});
  // 0x115c is 4444; read with the low byte first it would be 23569.
  const Bytes port = record(7, {0x11, 0x5c});
  // Not critical, unknown: skipped.
  const Bytes unknown = record(0x1234, {1, 2, 3});
  // The server record stands between the cookies, and the unknown one before them, so this also
  // shows that cookies are gathered across other records and keep their order.
  const KeResponse r = parse_ke_response(
      join({kNextProtocol, kAead, unknown, kCookieA, server, kCookieB, port,
            kEnd}));
  EXPECT_EQ(r.next_protocol, 0);
  EXPECT_EQ(r.aead, 15);
  EXPECT_EQ(r.cookies, (std::vector<Bytes>{{1, 2, 3, 4}, {5, 6, 7, 8, 9}}));
  EXPECT_EQ(r.ntp_server, "ntp.ex");
  EXPECT_EQ(r.ntp_port, 4444);
}

// A record of the bytes of `text`.
Bytes text_record(uint16_t type, std::string_view text) {
  // The text goes in without a terminator, since the record's length alone marks its end.
  return record(type, Bytes(text.begin(), text.end()));
}

TEST(KeRecords, ServerNamesAndAddressesThatAreTaken) {
  // The forms the name check has to let through: a root dot at the end, a single letter, '-' and
  // '_' inside labels, IPv4, IPv6 in short form and with an IPv4 tail, and a label of exactly 63
  // characters, the longest allowed.
  const std::string names[] = {
      "ntp.example",      "ntp.example.",     "a",
      "time-1.ex_a.test", "127.0.0.2",        "::1",
      "2001:db8::1",      "::ffff:192.0.2.1", std::string(63, 'x') + ".test"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const KeResponse r = parse_ke_response(
        join({kNextProtocol, kAead, kCookieA, text_record(6, name), kEnd}));
    // The name is handed on as it was sent: the final dot of "ntp.example." is ignored by the
    // check but kept in the result.
    EXPECT_EQ(r.ntp_server, name);
  }
}

TEST(KeRecords, ResponseWithoutServerOrPort) {
  // The smallest response that is accepted. What the server did not send stays nullopt, which a
  // caller can tell from an empty name or port 0.
  const KeResponse r =
      parse_ke_response(join({kNextProtocol, kAead, kCookieA, kEnd}));
  EXPECT_EQ(r.cookies.size(), 1u);
  EXPECT_EQ(r.ntp_server, std::nullopt);
  EXPECT_EQ(r.ntp_port, std::nullopt);
}

// A row of the table below: the bytes of one refused response and the complete error text it must
// produce. The name serves the failure trace alone.
struct Refusal {
  const char* name;
  Bytes response;
  std::string text;
};

TEST(KeRecords, RefusedResponses) {
  // The part of the text that the parser does not write itself: it passes only the words after
  // this to NtsKeFailure.
  const std::string p = "error on NTS key exchange: ";
  // The parser stops at the first failed check, so a row may lack later records: "other next
  // protocol" has no cookie, yet its text names the protocol. The cut record promises two body
  // bytes and has one, which counts as a missing end, not as malformed. Cookies of 1153 and 65533
  // bytes stand for one past the limit and for a length that, with four bytes of field header,
  // would be 65537 and wrap to 1 in 16 bits.
  const Refusal cases[] = {
      {"error 0", join({record(2, {0, 0}, true), kEnd}),
       p + "the server reported error 0 (unrecognized critical record)"},
      {"error 1", join({kNextProtocol, record(2, {0, 1}, true), kEnd}),
       p + "the server reported error 1 (bad request)"},
      {"error 2", join({record(2, {0, 2}, true), kEnd}),
       p + "the server reported error 2 (internal server error)"},
      {"error 9", join({record(2, {0, 9}, true), kEnd}),
       p + "the server reported error 9 (unknown error code)"},
      {"error short", join({record(2, {0}, true), kEnd}),
       p + "the server sent a malformed Error record"},
      {"warning", join({kNextProtocol, kAead, kCookieA, record(3, {0, 7}, true),
                        kEnd}),
       p + "the server sent warning 7"},
      {"unknown critical",
       join({kNextProtocol, kAead, kCookieA, record(42, {}, true), kEnd}),
       p + "the server sent an unrecognized critical record of type 42"},
      {"no next protocol", join({kAead, kCookieA, kEnd}),
       p + "the server sent no Next Protocol Negotiation record"},
      {"other next protocol", join({record(1, {0, 5}, true), kAead, kEnd}),
       p + "the server negotiated next protocol 5 instead of NTPv4"},
      {"two next protocols", join({record(1, {0, 0, 0, 0}, true), kEnd}),
       p + "the server sent a malformed Next Protocol Negotiation record"},
      {"next protocol twice",
       join({kNextProtocol, kNextProtocol, kAead, kCookieA, kEnd}),
       p + "the server sent more than one Next Protocol Negotiation record"},
      {"no aead", join({kNextProtocol, kCookieA, kEnd}),
       p + "the server sent no AEAD Algorithm Negotiation record"},
      {"other aead", join({kNextProtocol, record(4, {0, 17}), kEnd}),
       p + "the server negotiated AEAD algorithm 17 instead of "
           "AEAD_AES_SIV_CMAC_256"},
      {"aead twice", join({kNextProtocol, kAead, kAead, kEnd}),
       p + "the server sent more than one AEAD Algorithm Negotiation record"},
      {"no cookie", join({kNextProtocol, kAead, kEnd}),
       p + "the server sent no New Cookie for NTPv4 record"},
      {"empty cookie", join({kNextProtocol, kAead, record(5, {}), kEnd}),
       p + "the server sent a malformed New Cookie for NTPv4 record"},
      {"empty server",
       join({kNextProtocol, kAead, kCookieA, record(6, {}), kEnd}),
       p + "the server sent a malformed NTPv4 Server Negotiation record"},
      {"server with a blank",
       join({kNextProtocol, kAead, kCookieA, record(6, {'a', ' ', 'b'}), kEnd}),
       p + "the server sent a malformed NTPv4 Server Negotiation record"},
      // A zone, a port, brackets, Icinga's '|', an empty label or one too
      // long: no host name and no address.
      {"server with a zone",
       join({kNextProtocol, kAead, kCookieA, text_record(6, "fe80::1%|x=1"),
             kEnd}),
       p + "the server sent a malformed NTPv4 Server Negotiation record"},
      {"server with a bar",
       join({kNextProtocol, kAead, kCookieA, text_record(6, "a|b"), kEnd}),
       p + "the server sent a malformed NTPv4 Server Negotiation record"},
      {"server with a port",
       join({kNextProtocol, kAead, kCookieA, text_record(6, "ntp.example:5"),
             kEnd}),
       p + "the server sent a malformed NTPv4 Server Negotiation record"},
      {"server with a plain zone",
       join({kNextProtocol, kAead, kCookieA, text_record(6, "fe80::1%lo"),
             kEnd}),
       p + "the server sent a malformed NTPv4 Server Negotiation record"},
      {"server in brackets",
       join({kNextProtocol, kAead, kCookieA, text_record(6, "[::1]"), kEnd}),
       p + "the server sent a malformed NTPv4 Server Negotiation record"},
      {"server with an empty label",
       join({kNextProtocol, kAead, kCookieA, text_record(6, "a..b"), kEnd}),
       p + "the server sent a malformed NTPv4 Server Negotiation record"},
      {"server of a dot",
       join({kNextProtocol, kAead, kCookieA, text_record(6, "."), kEnd}),
       p + "the server sent a malformed NTPv4 Server Negotiation record"},
      {"server with a long label",
       join({kNextProtocol, kAead, kCookieA,
             text_record(6, std::string(64, 'x') + ".test"), kEnd}),
       p + "the server sent a malformed NTPv4 Server Negotiation record"},
      {"server with a control",
       join(
           {kNextProtocol, kAead, kCookieA, text_record(6, "a\x1b[2Jb"), kEnd}),
       p + "the server sent a malformed NTPv4 Server Negotiation record"},
      {"cookie too long for a request",
       join({kNextProtocol, kAead, record(5, Bytes(kMaxCookieSize + 1, 7)),
             kEnd}),
       p + "the server sent a cookie of 1153 bytes, longer than the 1152 "
           "bytes a request can carry"},
      {"cookie that wraps a field's length",
       join({kNextProtocol, kAead, kCookieA, record(5, Bytes(65533, 7)), kEnd}),
       p + "the server sent a cookie of 65533 bytes, longer than the 1152 "
           "bytes a request can carry"},
      {"server twice",
       join({kNextProtocol, kAead, kCookieA, record(6, {'a'}), record(6, {'b'}),
             kEnd}),
       p + "the server sent more than one NTPv4 Server Negotiation record"},
      {"port zero", join({kNextProtocol, kAead, kCookieA, record(7, {0, 0}), kEnd}),
       p + "the server sent a malformed NTPv4 Port Negotiation record"},
      {"port long",
       join({kNextProtocol, kAead, kCookieA, record(7, {0, 1, 2}), kEnd}),
       p + "the server sent a malformed NTPv4 Port Negotiation record"},
      {"end with a body", join({kNextProtocol, kAead, kCookieA, record(0, {1})}),
       p + "the server sent a malformed End of Message record"},
      {"no end", join({kNextProtocol, kAead, kCookieA}),
       p + "the server sent no End of Message record"},
      {"cut record", Bytes{0x80, 1, 0, 2, 0},
       p + "the server sent no End of Message record"},
      {"empty", Bytes{}, p + "the server sent no End of Message record"},
  };
  for (const Refusal& c : cases) {
    // The rows share one expectation, so a failure needs the name to tell which of them it was.
    SCOPED_TRACE(c.name);
    // The whole text is compared, so the record's name, the number and the wording are all fixed
    // by the table.
    EXPECT_EQ(error_of([&] { parse_ke_response(c.response); }), c.text);
  }
}

TEST(KeRecords, TheLongestCookieIsTaken) {
  // The upper edge of the cookie check: 1152 bytes pass, where the refusal table has 1153.
  const KeResponse r = parse_ke_response(
      join({kNextProtocol, kAead, record(5, Bytes(kMaxCookieSize, 7)), kEnd}));
  // ASSERT stops the test here when there is no cookie; the next line would otherwise index an
  // empty vector.
  ASSERT_EQ(r.cookies.size(), 1u);
  EXPECT_EQ(r.cookies[0].size(), kMaxCookieSize);
}

TEST(KeRecords, RecordsAfterTheEndAreNotRead) {
  // The record after the end is an Error, which would make the parse throw if it were read;
  // returning at all is the proof.
  const KeResponse r = parse_ke_response(
      join({kNextProtocol, kAead, kCookieA, kEnd, record(2, {0, 1}, true)}));
  // The records before the end were still taken.
  EXPECT_EQ(r.cookies.size(), 1u);
}

}  // namespace
}  // namespace velk
