// SPDX-License-Identifier: Apache-2.0
#include "nts/ke_records.h"

#include <sys/socket.h>

#include <fmt/format.h>

#include "error/error.h"
#include "nts/extension_fields.h"
#include "nts/wire.h"
#include "sntp/server_address.h"

namespace velk {
namespace {

// Builds the client's key exchange request and turns the server's answer into a KeResponse,
// working on bytes alone. next_record is the one reader of the record framing: ke_response_length
// uses it to tell whether enough bytes have arrived, and parse_ke_response walks the same bytes
// again and checks what each record says. malformed, missing and repeated throw, so a response is
// returned only when all checks have passed. put_record writes the framing for ke_request.
constexpr uint16_t kCritical = 0x8000;
constexpr size_t kRecordHeader = 4;
// A host name of the DNS, as the NTPv4 Server record carries it.
constexpr size_t kMaxServerName = 255;

// One record of a response: its type without the critical bit, and its body.
struct Record {
  uint16_t type;
  bool critical;
  // A view into the bytes being parsed; what outlives the parse has to be copied out.
  std::span<const uint8_t> body;
};

// The whole record at `at`, which moves past it, or none when the bytes end
// before it does.
std::optional<Record> next_record(std::span<const uint8_t> bytes, size_t& at) {
  // The subtraction cannot wrap: at starts at 0 and moves only past records found to fit, so it
  // never exceeds the size.
  if (bytes.size() - at < kRecordHeader) return std::nullopt;
  const uint16_t word = read_u16(bytes, at);
  const size_t length = read_u16(bytes, at + 2);
  // With 8 bytes in all and a length of 0xffff, 4 is less than 65535: no record, and at stays
  // where it was.
  if (bytes.size() - at - kRecordHeader < length) return std::nullopt;
  const std::span<const uint8_t> body =
      bytes.subspan(at + kRecordHeader, length);
  at += kRecordHeader + length;
  // 0x8001 becomes type 1, critical; 0x0004 becomes type 4, not critical.
  return Record{static_cast<uint16_t>(word & ~kCritical),
                (word & kCritical) != 0, body};
}

void put_record(std::vector<uint8_t>& out, uint16_t type, bool critical,
                std::span<const uint8_t> body) {
  put_u16(out, static_cast<uint16_t>(type | (critical ? kCritical : 0)));
  put_u16(out, static_cast<uint16_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

// The record's name in RFC 8915's words, for the texts.
std::string_view record_name(KeRecordType type) {
  switch (type) {
    case KeRecordType::EndOfMessage:
      return "End of Message";
    case KeRecordType::NextProtocol:
      return "Next Protocol Negotiation";
    case KeRecordType::Error:
      return "Error";
    case KeRecordType::Warning:
      return "Warning";
    case KeRecordType::Aead:
      return "AEAD Algorithm Negotiation";
    case KeRecordType::NewCookie:
      return "New Cookie for NTPv4";
    case KeRecordType::NtpServer:
      return "NTPv4 Server Negotiation";
    case KeRecordType::NtpPort:
      return "NTPv4 Port Negotiation";
  }
  return "unknown";
}

[[noreturn]] void malformed(KeRecordType type) {
  fail(NtsKeFailure{
      fmt::format("the server sent a malformed {} record", record_name(type))});
}

[[noreturn]] void missing(KeRecordType type) {
  fail(NtsKeFailure{
      fmt::format("the server sent no {} record", record_name(type))});
}

[[noreturn]] void repeated(KeRecordType type) {
  fail(NtsKeFailure{fmt::format("the server sent more than one {} record",
                                record_name(type))});
}

// A list of two protocols has four bytes and is refused here, rather than read as its first entry.
uint16_t single_u16(KeRecordType type, std::span<const uint8_t> body) {
  if (body.size() != 2) malformed(type);
  return read_u16(body, 0);
}

// A host name: labels of letters, digits, '-' and '_' joined by dots, with
// or without the root's dot at the end.
bool host_name(std::string_view name) {
  // One dot only: "a.." keeps an empty last label and fails, and "." becomes empty and fails at
  // the end.
  if (name.ends_with('.')) name.remove_suffix(1);
  size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    // Counts the label's characters as it goes: the 63rd still passes, the 64th does not.
    if (!allowed || ++label > 63) return false;
  }
  return label > 0;
}

// RFC 8915 section 4.1.7: an IPv4 address, an IPv6 address or a host name;
// no zone, no brackets, no port, since the Port record names the port.
bool server_name(std::span<const uint8_t> body) {
  if (body.empty() || body.size() > kMaxServerName) return false;
  const std::string name(body.begin(), body.end());
  return is_address(AF_INET, name) || is_address(AF_INET6, name) ||
         host_name(name);
}

}  // namespace

std::vector<uint8_t> ke_request() {
  std::vector<uint8_t> out;
  std::vector<uint8_t> body;
  put_u16(body, kNextProtocolNtpV4);
  put_record(out, static_cast<uint16_t>(KeRecordType::NextProtocol), true,
             body);
  // Without this the AEAD record would carry the protocol number as well, four bytes instead of
  // two.
  body.clear();
  put_u16(body, kAeadAesSivCmac256);
  put_record(out, static_cast<uint16_t>(KeRecordType::Aead), false, body);
  put_record(out, static_cast<uint16_t>(KeRecordType::EndOfMessage), true, {});
  return out;
}

// Starts from the first byte on each call, so a caller can pass its growing buffer and keep no
// position.
std::optional<size_t> ke_response_length(std::span<const uint8_t> bytes) {
  size_t at = 0;
  while (const std::optional<Record> record = next_record(bytes, at)) {
    if (record->type == static_cast<uint16_t>(KeRecordType::EndOfMessage)) {
      return at;
    }
  }
  return std::nullopt;
}

std::string_view ke_error_code_text(uint16_t code) {
  switch (code) {
    case 0:
      return "unrecognized critical record";
    case 1:
      return "bad request";
    case 2:
      return "internal server error";
  }
  return "unknown error code";
}

KeResponse parse_ke_response(std::span<const uint8_t> bytes) {
  KeResponse response;
  bool have_next_protocol = false;
  bool have_aead = false;
  bool ended = false;
  size_t at = 0;
  while (!ended) {
    const std::optional<Record> record = next_record(bytes, at);
    if (!record) missing(KeRecordType::EndOfMessage);
    const std::span<const uint8_t> body = record->body;
    const uint16_t number = record->type;
    // Tested before the cast, so the switch below meets only the enumerators 0 to 7.
    if (number > static_cast<uint16_t>(KeRecordType::NtpPort)) {
      if (record->critical) {
        fail(NtsKeFailure{fmt::format(
            "the server sent an unrecognized critical record of type {}",
            number)});
      }
      // next_record has already moved past the body, so nothing is left to skip.
      continue;
    }
    const auto type = static_cast<KeRecordType>(number);
    switch (type) {
      case KeRecordType::EndOfMessage:
        if (!body.empty()) malformed(type);
        ended = true;
        break;
      case KeRecordType::NextProtocol:
        // A flag is needed because the field's default is already NTPv4; its value cannot tell
        // whether a record came. The AEAD record has the same need.
        if (have_next_protocol) repeated(type);
        have_next_protocol = true;
        // The server names the one protocol it chose of those offered.
        response.next_protocol = single_u16(type, body);
        if (response.next_protocol != kNextProtocolNtpV4) {
          fail(NtsKeFailure{fmt::format(
              "the server negotiated next protocol {} instead of NTPv4",
              response.next_protocol)});
        }
        break;
      case KeRecordType::Error: {
        // The length is checked first, so an Error record of one byte is reported as malformed,
        // not with a code.
        const uint16_t code = single_u16(type, body);
        fail(NtsKeFailure{fmt::format("the server reported error {} ({})", code,
                                      ke_error_code_text(code))});
      }
      case KeRecordType::Warning:
        fail(NtsKeFailure{
            fmt::format("the server sent warning {}", single_u16(type, body))});
      case KeRecordType::Aead:
        if (have_aead) repeated(type);
        have_aead = true;
        response.aead = single_u16(type, body);
        if (response.aead != kAeadAesSivCmac256) {
          fail(NtsKeFailure{fmt::format(
              "the server negotiated AEAD algorithm {} instead of {}",
              response.aead, kAeadAesSivCmac256Name)});
        }
        break;
      case KeRecordType::NewCookie:
        if (body.empty()) malformed(type);
        // The limit itself passes; one byte more refuses the whole response, not just this cookie.
        if (body.size() > kMaxCookieSize) {
          fail(NtsKeFailure{fmt::format(
              "the server sent a cookie of {} bytes, longer than the {} bytes "
              "a request can carry",
              body.size(), kMaxCookieSize)});
        }
        response.cookies.emplace_back(body.begin(), body.end());
        break;
      case KeRecordType::NtpServer:
        // No default value here, so the optional itself tells whether the record came before; the
        // port works the same way.
        if (response.ntp_server) repeated(type);
        if (!server_name(body)) malformed(type);
        response.ntp_server.emplace(body.begin(), body.end());
        break;
      case KeRecordType::NtpPort:
        if (response.ntp_port) repeated(type);
        response.ntp_port = single_u16(type, body);
        if (*response.ntp_port == 0) malformed(type);
        break;
    }
  }
  // Absence shows only after the end record. An end record alone is reported as lacking Next
  // Protocol, the first of these three.
  if (!have_next_protocol) missing(KeRecordType::NextProtocol);
  if (!have_aead) missing(KeRecordType::Aead);
  if (response.cookies.empty()) missing(KeRecordType::NewCookie);
  return response;
}

}  // namespace velk
