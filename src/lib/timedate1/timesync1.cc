// SPDX-License-Identifier: Apache-2.0
#include "timedate1/timesync1.h"

#include <errno.h>

#include <cstring>
#include <string_view>

namespace velk {
namespace {

// Turns one GetAll reply of the timesync1 manager into a Timesync1State in a single pass over its
// a{sv}. Each entry's name is looked up in kWanted, whose row gives the required type and whose
// index picks the Reader call that decodes the value; other entries are skipped. The readers share
// the message's read position, so each must consume its value exactly before the next container is
// left. The first failure ends the read with a BusError, and no partial state is returned.
constexpr const char* kNtpMessageType = "(uuuuittayttttbtt)";

// The reading of one property's variant, which must hold `type`.
struct Reader {
  // Neither member is owned: the message belongs to the reply held in read_timesync1, which
  // outlives the Reader.
  const SdBus& sd;
  sd_bus_message* m;

  template <typename T>
  int basic(char type, T* out) {
    // sd-bus writes through an untyped pointer, so T must fit the type code: uint32_t for 'u',
    // int32_t for 'i', uint64_t for 't', int for 'b', const char* for 's'. The result is positive
    // for a value, 0 at the end of the container and negative on failure.
    return sd.sd_bus_message_read_basic(m, type, out);
  }

  // Appends to `out` without clearing it. An empty array ends the loop at once with 0 and counts
  // as success.
  int bytes(std::vector<uint8_t>& out) {
    int r = sd.sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "y");
    if (r < 0) return r;
    uint8_t byte = 0;
    while ((r = basic(SD_BUS_TYPE_BYTE, &byte)) > 0) out.push_back(byte);
    if (r < 0) return r;
    return sd.sd_bus_message_exit_container(m);
  }

  int message(NtpMessage& n) {
    // The signature of the contents goes here, without the parentheses that kNtpMessageType has;
    // the two must change together.
    int r = sd.sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT,
                                              "uuuuittayttttbtt");
    if (r < 0) return r;
    // sd-bus stores a 'b' as an int, so it cannot be read straight into the bool field.
    int spike = 0;
    // The order is that of the signature: uuuu, i, tt, then ay for the reference, tttt for the
    // timestamps, b, tt. The || chain stops at the first negative result and leaves it in r.
    if ((r = basic('u', &n.leap)) < 0 || (r = basic('u', &n.version)) < 0 ||
        (r = basic('u', &n.mode)) < 0 || (r = basic('u', &n.stratum)) < 0 ||
        (r = basic('i', &n.precision)) < 0 ||
        (r = basic('t', &n.root_delay_usec)) < 0 ||
        (r = basic('t', &n.root_dispersion_usec)) < 0 ||
        (r = bytes(n.reference)) < 0 || (r = basic('t', &n.origin_usec)) < 0 ||
        (r = basic('t', &n.receive_usec)) < 0 ||
        (r = basic('t', &n.transmit_usec)) < 0 ||
        (r = basic('t', &n.destination_usec)) < 0 ||
        (r = basic('b', &spike)) < 0 || (r = basic('t', &n.packet_count)) < 0 ||
        (r = basic('t', &n.jitter_usec)) < 0) {
      return r;
    }
    n.spike = spike != 0;
    return sd.sd_bus_message_exit_container(m);
  }

  int address(Timesync1State& s) {
    int r = sd.sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "iay");
    if (r < 0) return r;
    if ((r = basic('i', &s.address_family)) < 0 || (r = bytes(s.address)) < 0) {
      return r;
    }
    return sd.sd_bus_message_exit_container(m);
  }
};

// Which property a name is, and its type.
struct Wanted {
  const char* name;
  const char* type;
};
// The row number is the case number in read_timesync1's switch, where the last row takes the
// default branch. A new or moved row needs the switch changed with it.
constexpr Wanted kWanted[] = {{"ServerName", "s"},
                              {"ServerAddress", "(iay)"},
                              {"NTPMessage", kNtpMessageType},
                              {"PollIntervalUSec", "t"}};

BusError type_error(const char* name, std::string_view type,
                    std::string_view expected) {
  return BusError{"org.freedesktop.DBus.Error.InvalidArgs",
                  std::string("Property ") + name + " of " +
                      kTimesync1Interface + " has type \"" + std::string(type) +
                      "\", expected \"" + std::string(expected) + "\""};
}

}  // namespace

std::variant<Timesync1State, BusError> read_timesync1(
    const SdBus& sd, sd_bus* bus,
    std::chrono::steady_clock::time_point deadline) {
  auto reply = call_properties(sd, bus, deadline, kTimesync1Destination,
                               kTimesync1Path, "GetAll", {kTimesync1Interface});
  if (auto* error = std::get_if<BusError>(&reply)) return std::move(*error);
  // Borrowed from `reply`, which must stay in scope while m and the strings read from it are in
  // use.
  sd_bus_message* m = std::get<Message>(reply).get();
  Reader read{sd, m};
  Timesync1State state;
  bool seen[std::size(kWanted)] = {};
  int r = sd.sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
  if (r < 0) return errno_error(sd, r);
  // Positive means an entry was entered, 0 the end of the array, negative a failure; the check
  // after the loop tells the last two apart.
  while ((r = sd.sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY,
                                                "sv")) > 0) {
    const char* name = nullptr;
    r = read.basic(SD_BUS_TYPE_STRING, &name);
    if (r < 0) return errno_error(sd, r);
    // One past the last row stands for a name that is not in the table.
    size_t which = std::size(kWanted);
    for (size_t i = 0; i < std::size(kWanted); ++i) {
      if (std::strcmp(name, kWanted[i].name) == 0) which = i;
    }
    if (which == std::size(kWanted)) {
      r = sd.sd_bus_message_skip(m, "v");
    } else {
      const char* contents = nullptr;
      // Peeking does not move the read position; for a variant, `contents` is the signature of the
      // value inside.
      r = sd.sd_bus_message_peek_type(m, nullptr, &contents);
      if (r < 0) return errno_error(sd, r);
      if (r == 0 || contents == nullptr) return errno_error(sd, -EBADMSG);
      // One wrong type fails the whole read: a PollIntervalUSec of type "u" gives an error with
      // has type "u", expected "t", even if the other properties are good.
      if (std::strcmp(contents, kWanted[which].type) != 0) {
        return type_error(kWanted[which].name, contents, kWanted[which].type);
      }
      r = sd.sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents);
      if (r < 0) return errno_error(sd, r);
      const char* text = nullptr;
      switch (which) {
        case 0:
          r = read.basic(SD_BUS_TYPE_STRING, &text);
          // Copied into the state, since `text` points into the message, which is released when
          // this function returns.
          if (r >= 0) state.server_name = text;
          break;
        case 1: r = read.address(state); break;
        case 2: r = read.message(state.message); break;
        default: r = read.basic(SD_BUS_TYPE_UINT64, &state.poll_interval_usec);
      }
      if (r < 0) return errno_error(sd, r);
      r = sd.sd_bus_message_exit_container(m);
      seen[which] = true;
    }
    // Checks both branches: the skip of an unwanted value and the exit from a wanted one's
    // variant.
    if (r < 0) return errno_error(sd, r);
    r = sd.sd_bus_message_exit_container(m);
    if (r < 0) return errno_error(sd, r);
  }
  if (r < 0) return errno_error(sd, r);
  // Reports the first gap in table order: an empty reply names ServerName, and one without
  // ServerAddress and NTPMessage names ServerAddress.
  for (size_t i = 0; i < std::size(kWanted); ++i) {
    if (!seen[i]) {
      return BusError{"org.freedesktop.DBus.Error.InvalidArgs",
                      std::string("Property ") + kWanted[i].name + " of " +
                          kTimesync1Interface + " is missing"};
    }
  }
  return state;
}

}  // namespace velk
