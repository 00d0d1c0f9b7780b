/*
 * Turns the words after a command's path into typed flag and argument values, and writes those
 * values as JSON or the command's declaration as usage text. ParseArgs lets a flag set built by
 * commandFlagSet take the flags, gives the words left over to bindArgs and reads the flag values
 * last. Usage builds the same kind of flag set just to print its defaults, so parsing and help
 * text rest on one set of declarations.
 */
#include "core/extension/args.h"

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"

namespace vantel::extension {

namespace {

// The help request tests as the flag parser's own. The parser's sentinel is a
// global of another file, so it is compared when asked, never copied while
// globals are still being made.
struct HelpRequested {
  bool Is(const base::Error& target) const { return target.SameAs(base::kErrHelp); }
};

}  // namespace

const base::Error& kErrHelpRequested =
    base::Sentinel(base::Error::Make(HelpRequested{}, "extension: flag: help requested"));

namespace {

// The text is copied before the struct is moved from, so both the error's text and UsageError::msg
// carry the message.
base::Error UsageFail(std::string msg) {
  UsageError u{std::move(msg)};
  std::string text = u.msg;
  return base::Error::Make(std::move(u), std::move(text));
}

// The JSON document's two members, both always written.
struct ParsedDoc {
  std::optional<std::map<std::string, base::json::Value>> flags;
  std::optional<std::map<std::string, base::json::Value>> args;
};
VANTEL_JSON(ParsedDoc, (flags, "flags"), (args, "args"))

}  // namespace

// Keep set alive while values is in use: the readers hold raw pointers obtained from it.
CommandFlags commandFlagSet(const Command& command) {
  CommandFlags out;
  out.set = std::make_unique<base::FlagSet>();
  base::FlagSet& fs = *out.set;
  fs.DiscardOutput();
  fs.SetUsage([] {});
  std::vector<std::function<void(std::map<std::string, FlagSetting>&)>> readers;
  for (const Flag& f : command.flags) {
    if (f.type == "bool") {
      // A default that is unset or of another type gives nullptr here, and the flag then starts at
      // false; the int and string branches fall back in the same way.
      const bool* def = std::get_if<bool>(&f.default_value);
      bool* p = fs.Bool(f.name, def != nullptr && *def, f.help);
      readers.push_back([p, name = f.name](auto& m) { m[name] = *p; });
    } else if (f.type == "int") {
      const int64_t* def = std::get_if<int64_t>(&f.default_value);
      int64_t* p = fs.Int64(f.name, def != nullptr ? *def : 0, f.help);
      readers.push_back([p, name = f.name](auto& m) { m[name] = *p; });
    } else {
      // Any type but "bool" and "int" ends up here and is parsed as a string.
      const std::string* def = std::get_if<std::string>(&f.default_value);
      std::string* p = fs.String(f.name, def != nullptr ? *def : "", f.help);
      readers.push_back([p, name = f.name](auto& m) { m[name] = *p; });
    }
  }
  out.values = [readers = std::move(readers)] {
    std::map<std::string, FlagSetting> m;
    for (const auto& r : readers) r(m);
    return m;
  };
  return out;
}

base::Result<std::map<std::string, ArgSetting>> bindArgs(const std::vector<Arg>& declared,
                                                         const std::vector<std::string>& words) {
  std::map<std::string, ArgSetting> out;
  std::size_t next = 0;
  for (const Arg& a : declared) {
    // Once the words run out the loop still goes on, so a required argument declared after a
    // skipped optional one is reported.
    if (next == words.size()) {
      if (a.required) return UsageFail("missing argument <" + a.name + ">");
      continue;
    }
    // Takes all the remaining words: with target and a repeating extra, x a b gives target x and
    // extra [a, b]. An argument declared after it finds none.
    if (a.repeat) {
      out[a.name] = std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
      next = words.size();
    } else {
      out[a.name] = words[next++];
    }
  }
  if (next < words.size()) return UsageFail(base::Sprintf("unexpected argument %q", words[next]));
  return out;
}

base::Result<Parsed> ParseArgs(const std::vector<std::string>& words, const Command& command) {
  CommandFlags flags = commandFlagSet(command);
  if (base::Error err = flags.set->Parse(words)) {
    // Tested first, so that a help request does not turn into a UsageError.
    if (base::Is(err, base::kErrHelp)) return kErrHelpRequested;
    return UsageFail(err.Text());
  }
  Parsed p;
  VANTEL_ASSIGN_OR_RETURN(p.args, bindArgs(command.args, flags.set->Args()));
  // Read only after Parse, because values looks up the flags' current contents at the time of the
  // call.
  p.flags = flags.values();
  return p;
}

base::Result<std::string> JSON(const Parsed& parsed) {
  ParsedDoc doc;
  // An engaged but empty map is written as {}, so the member is there even for a command without
  // flags.
  doc.flags.emplace();
  doc.args.emplace();
  for (const auto& [name, v] : parsed.flags) {
    (*doc.flags)[name] = std::visit([](const auto& x) { return base::json::Value(x); }, v);
  }
  for (const auto& [name, v] : parsed.args) {
    if (const auto* words = std::get_if<std::vector<std::string>>(&v)) {
      base::json::Value::Array list(words->begin(), words->end());
      (*doc.args)[name] = base::json::Value(std::move(list));
    } else {
      (*doc.args)[name] = base::json::Value(std::get<std::string>(v));
    }
  }
  return base::json::Marshal(doc);
}

std::string Usage(std::string_view program, const Command& command) {
  std::string out = "Usage: " + std::string(program) + " " + base::strings::Join(command.path, " ");
  if (!command.flags.empty()) out += " [flags]";
  for (const Arg& a : command.args) {
    // The brackets go around the dots: an optional repeating extra becomes [<extra>...].
    std::string form = "<" + a.name + ">";
    if (a.repeat) form += "...";
    if (!a.required) form = "[" + form + "]";
    out += " " + form;
  }
  out += "\n\n" + command.summary + "\n";
  if (!command.help.empty()) {
    std::string help = command.help;
    while (!help.empty() && help.back() == '\n') help.pop_back();
    out += "\n" + help + "\n";
  }
  if (!command.flags.empty()) {
    out += "\nFlags:\n";
    CommandFlags flags = commandFlagSet(command);
    // Replaces the discarded output for this set alone; the list is appended to out, which
    // outlives the set.
    flags.set->SetOutput(&out);
    flags.set->PrintDefaults();
  }
  return out;
}

}  // namespace vantel::extension
