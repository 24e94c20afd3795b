// SPDX-License-Identifier: Apache-2.0
// Any byte string either parses into a filter or is refused with a
// LogFilterParseError; a parsed filter answers every question; escaped text
// carries no terminal control characters and is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "error/error.h"
#include "log/filter.h"
#include "log/text.h"

using namespace velk;
using namespace velk::log;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Checks one escaped text twice over: no unwanted control character is left in it, and text that
// needed no escaping comes back unchanged.
void check_escaping(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  check(valid_utf8(out));
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    check(c != 0x07 && c != 0x08 && c != 0x0c && c != 0x1b && c != 0x7f);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so the byte after C2 decides: C2 9B aborts,
    // C2 A0 passes.
    if (c == 0xc2 && i + 1 < out.size()) {
      check(static_cast<unsigned char>(out[i + 1]) >= 0xa0);
    }
  }
  // C2 can start such a control character, so text with that byte is left out of the comparison:
  // C3 A9 is compared, C2 A3 is not.
  if (valid_utf8(text) && text.find_first_of("\x07\x08\x0c\x1b\x7f\xc2") ==
                              std::string_view::npos) {
    check(out == text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_escaping(text);
  Filter filter;
  try {
    filter = parse_filter(text, LevelFilter::Warn);
  } catch (const Error& e) {
    check(std::holds_alternative<LogFilterParseError>(e.kind));
    check(!message(e).empty() && !debug_form(e).empty());
    return 0;
  }
  check(!filter.directives.empty());
  const std::vector<SpanField> fields = {
      {"device", "/dev/rtc0"}, {"n", std::string(text.substr(0, 16))}};
  for (std::string_view target :
       {"velk_check_time", "velk_check_time::rtc", "panic", "", "a::b"}) {
    // The result is either kNoMatch or an index into filter.directives; both are valid arguments
    // for the calls below.
    int own = match_span(filter, "do_stuff", target, fields);
    check(own == kNoMatch ||
          (own >= 0 && static_cast<size_t>(own) < filter.directives.size()));
    for (Level level :
         {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
      bool passes = event_passes(filter, level, target, own);
      // max_level must be an upper bound on what passes, whichever directive let the event
      // through.
      if (passes)
        check(static_cast<int>(level) <= static_cast<int>(filter.max_level));
      // The answer is dropped; the call only has to return.
      span_passes(filter, level, target, own, kNoMatch);
    }
  }
  return 0;
}
