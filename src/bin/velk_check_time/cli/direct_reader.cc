// SPDX-License-Identifier: Apache-2.0
#include "cli/direct_reader.h"

#include <optional>
#include <string_view>
#include <vector>

namespace velk {

// Building CLI11's parser costs more than the rest of a check's run, so a
// command line as Icinga writes it is read here: a subcommand, then its
// options, each at most once and every required one given, with values as
// the next argument (one that does not begin with "-") or after "=". CLI11
// would take it the same way. Anything else (help, an unknown or repeated
// option, a missing value) goes to CLI11, which has the words for it.
std::optional<RawValues> plain_values(const SubcommandDecl& decl, int argc,
                                      const char* const* argv) {
  RawValues raw;
  for (const OptionDecl& o : decl.options) {
    if (o.default_text != nullptr) raw.*o.value = o.default_text;
  }
  std::vector<bool> given(decl.options.size());
  for (int i = 2; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (!argument.starts_with("--")) return std::nullopt;
    std::string_view name = argument.substr(2);
    // A flag given twice is CLI11's to refuse.
    if (const FlagDecl* f = find_flag(decl, name); f && !(raw.*f->value)) {
      raw.*f->value = true;
      continue;
    }
    std::optional<std::string_view> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionDecl* o = find_option(decl, name);
    if (o == nullptr || given[o - decl.options.data()]) return std::nullopt;
    given[o - decl.options.data()] = true;
    if (!value) {
      if (i + 1 == argc || argv[i + 1][0] == '-') return std::nullopt;
      value = argv[++i];
    }
    raw.*o->value = *value;
  }
  for (size_t k = 0; k < decl.options.size(); ++k) {
    if (!given[k] && decl.options[k].required()) {
      return std::nullopt;
    }
  }
  return raw;
}

}  // namespace velk
