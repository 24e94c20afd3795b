// SPDX-License-Identifier: Apache-2.0
// The CLI11 adapter: the table of the command line declared to CLI11, for
// the help, the version and every usage error in CLI11's words, with the
// arguments rewritten where CLI11 would read them differently from the direct
// reader. The only file that includes cli/cli11.h.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cli/cli11.h"
#include "cli/command_line.h"
#include "cli/option_table.h"

namespace velk {
namespace {

constexpr const char* kAbout = "Icinga checks related to system time and RTC";

Exit not_expected(const std::vector<std::string>& arguments) {
  return usage_error(fmt::format("The following argument{} not expected: {}",
                                 arguments.size() > 1 ? "s were" : " was",
                                 fmt::join(arguments, " ")));
}

Exit unrecognized(std::string_view subcommand) {
  return usage_error(fmt::format("Unrecognized subcommand '{}'", subcommand));
}

// ---- The help's layout ------------------------------------------------------
// The help is output that users and scripts read, so its layout is the
// program's own and does not change with the CLI11 release (2.4 writes a
// default as "NAME [1s] " and leaves out the blank line at the end). CLI11
// still holds the options; this formatter writes them out.

/// Where the help texts of the entries start.
constexpr std::size_t kHelpColumn = 30;

/// One entry of a list: its name from the third column, its help text from
/// kHelpColumn, or on the next line when the name reaches that far.
void help_entry(std::string& out, std::string_view name,
                std::string_view text) {
  const std::size_t width = 2 + name.size();
  out += "  ";
  out += name;
  if (width < kHelpColumn) out.append(kHelpColumn - width, ' ');
  if (!text.empty()) {
    if (width >= kHelpColumn) out.append("\n").append(kHelpColumn, ' ');
    for (char c : text) {
      out += c;
      if (c == '\n') out.append(kHelpColumn, ' ');
    }
  }
  out += '\n';
}

/// An option as its entry names it: "--name VALUE_NAME=default REQUIRED",
/// "-h,--help", or a positional's "name TEXT".
std::string option_entry_name(const CLI::Option& o) {
  std::string name =
      o.nonpositional() ? o.get_name(false, true) : o.get_name(true, false);
  if (o.get_type_size() != 0) {
    if (const std::string type = o.get_type_name(); !type.empty()) {
      name += " " + type;
    }
    if (const std::string value = o.get_default_str(); !value.empty()) {
      name += "=" + value;
    }
    if (o.get_required()) name += " REQUIRED";
  }
  return name;
}

void help_entries(std::string& out,
                  const std::vector<const CLI::Option*>& options) {
  for (const CLI::Option* o : options) {
    help_entry(out, option_entry_name(*o), o->get_description());
  }
}

/// "Usage: velk-check-time rtc-drift [OPTIONS]", with the positionals and
/// the subcommand where there are any.
std::string usage_line(const CLI::App& app, const std::string& name,
                       const std::vector<const CLI::Option*>& positionals,
                       bool has_subcommands) {
  std::string out = "Usage: " + name;
  if (!app.get_options([](const CLI::Option* o) { return o->nonpositional(); })
           .empty()) {
    out += " [OPTIONS]";
  }
  for (const CLI::Option* o : positionals) {
    const std::string p = o->get_name(true, false);
    out += o->get_required() ? " " + p : " [" + p + "]";
  }
  if (has_subcommands) {
    out +=
        app.get_require_subcommand_min() == 0 ? " [SUBCOMMAND]" : " SUBCOMMAND";
  }
  return out + "\n";
}

/// The help of `app` (the program or one subcommand) called `name`: its about
/// text, the usage, the positionals, the options under their headings, each
/// heading set off by a blank line, the subcommands, and a blank line.
std::string help_layout(const CLI::App* app, std::string name,
                        CLI::AppFormatMode) {
  const std::vector<const CLI::Option*> positionals = app->get_options(
      [](const CLI::Option* o) { return !o->nonpositional(); });
  const std::vector<const CLI::App*> subcommands =
      app->get_subcommands([](const CLI::App* s) {
        return !s->get_disabled() && !s->get_name().empty();
      });
  std::string out;
  if (const std::string about = app->get_description(); !about.empty()) {
    out += about + "\n";
  }
  out += usage_line(*app, name, positionals, !subcommands.empty());
  if (!positionals.empty()) {
    out += "\nPositionals:\n";
    help_entries(out, positionals);
  }
  bool first_heading = true;
  for (const std::string& heading : app->get_groups()) {
    const std::vector<const CLI::Option*> options =
        app->get_options([&heading](const CLI::Option* o) {
          return o->nonpositional() && o->get_group() == heading;
        });
    if (heading.empty() || options.empty()) continue;
    out += first_heading ? "\n" : "\n\n";
    first_heading = false;
    out += heading + ":\n";
    help_entries(out, options);
  }
  if (!subcommands.empty()) {
    out += "\nSubcommands:\n";
    for (const CLI::App* s : subcommands) {
      help_entry(out, s->get_name(), s->get_description());
    }
  }
  return out + "\n";
}

// ---- CLI11's parser of the whole command line -------------------------------

/// A subcommand as declared: CLI11's part and its entry in the table (nullptr
/// for help, which builds no record).
struct Subcommand {
  CLI::App* app = nullptr;
  const SubcommandDecl* decl = nullptr;
};

/// The whole command line: CLI11's parser, the texts it collects, and the
/// subcommands in the order of the help.
struct Grammar {
  CLI::App app{kAbout, kProgramName};
  RawValues raw;
  std::vector<Subcommand> subcommands;
};

/// Adds a long option that takes one value, collected as text.
void add_value(CLI::App& app, RawValues& raw, const OptionDecl& o) {
  std::string& target = raw.*o.value;
  CLI::Option* option =
      app.add_option("--" + std::string(o.option->name), target, o.help)
          ->type_name(std::string(o.option->value_name))
          ->group(o.heading)
          ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
          ->allow_extra_args(false);
  if (o.required()) {
    option->required();
  } else if (o.default_text != nullptr) {
    target = o.default_text;
    option->default_str(o.default_text);
  }
}

Subcommand declare_subcommand(CLI::App& app, RawValues& raw,
                              const SubcommandDecl& decl) {
  Subcommand sub{app.add_subcommand(std::string(decl.name), decl.about), &decl};
  for (const OptionDecl& o : decl.options) add_value(*sub.app, raw, o);
  for (const FlagDecl& f : decl.flags) {
    sub.app->add_flag("--" + std::string(f.name), raw.*f.value, f.help)
        ->group(f.heading)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }
  return sub;
}

Subcommand declare_help(CLI::App& app, RawValues& raw) {
  Subcommand sub{
      app.add_subcommand(
          "help", "Print this message or the help of the given subcommand"),
      nullptr};
  sub.app->add_option("subcommand", raw.help_topic,
                      "the subcommand to describe");
  return sub;
}

void declare(Grammar& g) {
  // Before the subcommands, which take the formatter and the help flag over.
  g.app.formatter_fn(help_layout);
  g.app.set_help_flag("-h,--help", "Print this help message and exit");
  g.app.set_version_flag("--version", version_text(), "Print version");
  g.app.require_subcommand(1, 1);
  for (const SubcommandDecl& decl : declared_subcommands()) {
    g.subcommands.push_back(declare_subcommand(g.app, g.raw, decl));
  }
  g.subcommands.push_back(declare_help(g.app, g.raw));
}

const Subcommand* find_subcommand(const Grammar& g, std::string_view name) {
  for (const Subcommand& sub : g.subcommands) {
    if (sub.app->get_name() == name) return &sub;
  }
  return nullptr;
}

// ---- Parsing, step by step --------------------------------------------------

// Without this the parser would only say that a subcommand is required.
std::optional<Exit> check_first_argument(const Grammar& g, int argc,
                                         const char* const* argv) {
  if (argc <= 1) return Exit{kUsageStatus, "", g.app.help()};
  std::string_view first = argv[1];
  if (!first.starts_with('-') && find_subcommand(g, first) == nullptr) {
    return unrecognized(first);
  }
  if (first.starts_with('-') && first != "-h" && first != "--help" &&
      first != "--version") {
    return not_expected({std::string(first)});
  }
  return std::nullopt;
}

// The subcommand's option that takes a value and is written `argument`.
const OptionName* value_option_of(const Subcommand* sub,
                                  std::string_view argument) {
  if (sub == nullptr || sub->decl == nullptr || !argument.starts_with("--")) {
    return nullptr;
  }
  const OptionDecl* o = find_option(*sub->decl, argument.substr(2));
  return o == nullptr ? nullptr : o->option;
}

// The subcommand's flag that `argument` gives a value to ("--flag=value").
const FlagDecl* flag_of(const Subcommand* sub, std::string_view argument) {
  if (sub == nullptr || sub->decl == nullptr || !argument.starts_with("--")) {
    return nullptr;
  }
  const size_t eq = argument.find('=');
  if (eq == std::string_view::npos) return nullptr;
  return find_flag(*sub->decl, argument.substr(2, eq - 2));
}

// The arguments as CLI11 should see them, in its reverse order. A value that
// begins with "-" counts as an option when it stands as the next argument, and
// "--name=" gives the empty value; CLI11 would take the next argument instead
// in both cases. It would also take "--merge-by-offset=false" for a value of
// a flag, which takes none.
std::variant<std::vector<std::string>, Exit> normalised_arguments(
    int argc, const char* const* argv, const Subcommand* sub) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument.ends_with('=')) {
      std::string_view name = argument.substr(0, argument.size() - 1);
      if (value_option_of(sub, name) != nullptr) {
        arguments.emplace_back(name);
        arguments.emplace_back();
        continue;
      }
    }
    if (const OptionName* option = value_option_of(sub, argument)) {
      if (i + 1 == argc || std::string_view(argv[i + 1]).starts_with('-')) {
        return missing_value(*option);
      }
    }
    if (const FlagDecl* flag = flag_of(sub, argument)) {
      return usage_error(fmt::format(
          "Unexpected value '{}' for '--{}' found; no more were expected",
          argument.substr(argument.find('=') + 1), flag->name));
    }
    arguments.emplace_back(argument);
  }
  std::reverse(arguments.begin(), arguments.end());
  return arguments;
}

// CLI11's help, version or usage error, with the status it gives.
Exit parse_error(const CLI::App& app, const CLI::ParseError& e) {
  // CLI11 checks for missing options before it refuses arguments it does
  // not know, and lists those backwards; name them first, as given.
  const bool required_or_extra =
      dynamic_cast<const CLI::RequiredError*>(&e) != nullptr ||
      dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr;
  std::vector<std::string> extras = app.remaining(true);
  if (required_or_extra && !extras.empty()) return not_expected(extras);
  std::ostringstream out, err;
  int status = app.exit(e, out, err);
  return Exit{status == 0 ? 0 : kUsageStatus, out.str(), err.str()};
}

std::optional<Exit> run_parser(Grammar& g, std::vector<std::string> arguments) {
  try {
    g.app.parse(arguments);
  } catch (const CLI::ParseError& e) {
    return parse_error(g.app, e);
  }
  return std::nullopt;
}

Exit help_text(const Grammar& g) {
  const std::string& topic = g.raw.help_topic;
  if (topic.empty()) {
    // app.help() would describe the selected subcommand, "help" itself.
    return Exit{0,
                g.app.get_formatter()->make_help(&g.app, kProgramName,
                                                 CLI::AppFormatMode::Normal),
                ""};
  }
  const Subcommand* sub = find_subcommand(g, topic);
  if (sub == nullptr) return unrecognized(topic);
  return Exit{0, sub->app->help(kProgramName), ""};
}

}  // namespace

ParseResult parse_with_cli11(int argc, const char* const* argv,
                             JumpsUsageCheck check_jumps) {
  Grammar g;
  declare(g);
  if (std::optional<Exit> early = check_first_argument(g, argc, argv)) {
    return std::move(*early);
  }
  std::variant<std::vector<std::string>, Exit> arguments =
      normalised_arguments(argc, argv, find_subcommand(g, argv[1]));
  if (auto* early = std::get_if<Exit>(&arguments)) return std::move(*early);
  if (std::optional<Exit> early = run_parser(
          g, std::get<std::vector<std::string>>(std::move(arguments)))) {
    return std::move(*early);
  }
  for (const Subcommand& sub : g.subcommands) {
    if (!sub.app->parsed()) continue;
    if (sub.decl == nullptr) return help_text(g);
    return finished(sub.decl->build(g.raw), check_jumps);
  }
  // Not reached: CLI11 requires exactly one subcommand.
  return usage_error("A subcommand is required");
}

}  // namespace velk
