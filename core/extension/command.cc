// The command entries of a manifest's `commands` and `box.commands` lists.
#include <algorithm>
#include <set>

#include "core/extension/command.h"
#include "core/extension/manifest.h"
#include "core/extension/manifest_rules.h"

namespace vantel::extension {

namespace {

// A path of three words passes and one of four is refused as "too long".
constexpr std::size_t kMaxPathWords = 3;
// Handed to checkText as its limit. It counts characters, not bytes, so 80 characters that take 81
// bytes still pass.
constexpr std::size_t kMaxSummary = 80;

// Whether a begins b word by word (equal paths included).
bool PathBegins(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The size test has to come first: std::equal reads as many words from b as a holds, and would
  // run past the end of a shorter b. So {"a"} begins {"a", "b"}, but {"a", "b"} does not begin
  // {"a"}.
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// A key starts with a lower-case letter and goes on with lower-case letters, digits or
// underscores: "a_1" passes, "Key", "1a" and the empty key do not. The empty test guards k[0].
bool IsStateKey(std::string_view k) {
  if (k.empty() || k[0] < 'a' || k[0] > 'z') return false;
  return std::all_of(k.begin(), k.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// An absent member reads as false, the same as an explicit false. Nothing is converted: "yes" or 1
// is an error, told at the member's own field.
base::Result<bool> OptionalBool(const Field& field, const JsonObject& obj, std::string_view member) {
  const JsonValue* v = obj.Find(member);
  if (v == nullptr) return false;
  if (v->kind != JsonValue::Kind::kBool) return ManifestFail(field.Member(member), "not a boolean");
  return v->boolean;
}

// The list's shape and length are judged before its words, so a four-word path that also holds a
// bad word is told as "too long", not as a bad name.
base::Result<std::vector<std::string>> ParseCommandPath(const Field& field, const JsonObject& obj) {
  const Field f = field.Member("path");
  VANTEL_ASSIGN_OR_RETURN(const JsonValue* v, required(f, obj, "path"));
  if (!v->is_array()) return ManifestFail(f, "not a list");
  if (v->array.empty()) return ManifestFail(f, "empty");
  if (v->array.size() > kMaxPathWords) return ManifestFail(f, "too long");
  std::vector<std::string> path;
  for (std::size_t k = 0; k < v->array.size(); ++k) {
    VANTEL_ASSIGN_OR_RETURN(std::string word, checkName(f.At(k), v->array[k]));
    path.push_back(std::move(word));
  }
  return path;
}

// An absent list gives no arguments. The callback stores each argument once it has passed, so the
// rules on order and repeated names only need to look back at `args`.
base::Result<std::vector<Arg>> ParseArgList(const Field& field, const JsonObject& obj) {
  std::vector<Arg> args;
  const JsonValue* v = obj.Find("args");
  if (v == nullptr) return args;
  const Field f = field.Member("args");
  // Taken before the walk so that the callback can tell the last element. A value that is not a
  // list counts as 0 here and is still handed to objectList to judge.
  const std::size_t count = v->is_array() ? v->array.size() : 0;
  VANTEL_TRY(objectList(f, *v, [&](const Field& af, const JsonObject& a, std::size_t k) -> base::Error {
    VANTEL_TRY(checkKeys(af, a, {"name", "required", "repeat"}));
    Arg arg;
    const Field nf = af.Member("name");
    VANTEL_ASSIGN_OR_RETURN(const JsonValue* name, required(nf, a, "name"));
    VANTEL_ASSIGN_OR_RETURN(arg.name, checkName(nf, *name));
    for (const Arg& earlier : args) {
      if (earlier.name == arg.name) return ManifestFail(nf, "listed twice");
    }
    VANTEL_ASSIGN_OR_RETURN(arg.required, OptionalBool(af, a, "required"));
    // Once one optional argument is stored, no later one may be required. With x optional and y
    // required, the error lands on args[1].required.
    if (arg.required && std::any_of(args.begin(), args.end(), [](const Arg& e) { return !e.required; })) {
      return ManifestFail(af.Member("required"), "after an optional argument");
    }
    VANTEL_ASSIGN_OR_RETURN(arg.repeat, OptionalBool(af, a, "repeat"));
    // k counts from zero: of two arguments the first has k + 1 = 1, not 2, and may not repeat,
    // while the second may.
    if (arg.repeat && k + 1 != count) return ManifestFail(af.Member("repeat"), "not the last argument");
    args.push_back(std::move(arg));
    return {};
  }));
  return args;
}

// Reads flag.type, so the type must be set before this is called. An absent default leaves the
// variant at monostate, which keeps "no default" apart from false, 0 and "". The JSON kind must
// match the type as it stands: the text "3" is no default for an int flag.
base::Error ParseFlagDefault(const Field& field, const JsonObject& obj, Flag& flag) {
  const JsonValue* v = obj.Find("default");
  if (v == nullptr) return {};
  const Field f = field.Member("default");
  if (flag.type == "bool" && v->kind == JsonValue::Kind::kBool) {
    flag.default_value = v->boolean;
  } else if (flag.type == "string" && v->is_string()) {
    flag.default_value = v->text;
  } else if (flag.type == "int" && asInteger(*v)) {
    flag.default_value = *asInteger(*v);
  } else {
    return ManifestFail(f, "does not match type");
  }
  return {};
}

base::Result<std::vector<Flag>> ParseFlagList(const Field& field, const JsonObject& obj,
                                           const std::vector<Arg>& args) {
  std::vector<Flag> flags;
  const JsonValue* v = obj.Find("flags");
  if (v == nullptr) return flags;
  SeenNames taken;
  // Arguments and flags share one set of names, which is why the arguments must be parsed first.
  // Their names are already known to differ, so the result of Insert does not matter here.
  for (const Arg& a : args) taken.Insert(a.name);
  VANTEL_TRY(objectList(field.Member("flags"), *v,
                        [&](const Field& ff, const JsonObject& o, std::size_t) -> base::Error {
                          VANTEL_TRY(checkKeys(ff, o, {"name", "type", "default", "help"}));
                          Flag flag;
                          const Field nf = ff.Member("name");
                          VANTEL_ASSIGN_OR_RETURN(const JsonValue* name, required(nf, o, "name"));
                          VANTEL_ASSIGN_OR_RETURN(flag.name, checkName(nf, *name));
                          // These two names belong to the request for the usage text, so a flag
                          // may not take them.
                          if (flag.name == "h" || flag.name == "help") return ManifestFail(nf, "reserved");
                          // Insert answers false for a name already in the set, whether an
                          // argument or an earlier flag put it there.
                          if (!taken.Insert(name->text)) return ManifestFail(nf, "listed twice");
                          const Field tf = ff.Member("type");
                          VANTEL_ASSIGN_OR_RETURN(const JsonValue* type, required(tf, o, "type"));
                          VANTEL_ASSIGN_OR_RETURN(flag.type, checkEnum(tf, *type, {"bool", "string", "int"}));
                          VANTEL_TRY(ParseFlagDefault(ff, o, flag));
                          VANTEL_ASSIGN_OR_RETURN(flag.help, optionalHelp(ff, o));
                          flags.push_back(std::move(flag));
                          return {};
                        }));
  return flags;
}

// The elements are checked but kept as written, placeholders included, since the result is a
// template. An error names the element, as in run[1].
base::Result<std::vector<std::string>> ParseRun(const Field& field, const JsonObject& obj,
                                                const std::vector<std::string>& files,
                                                std::string_view program_placeholder) {
  const Field f = field.Member("run");
  VANTEL_ASSIGN_OR_RETURN(const JsonValue* v, required(f, obj, "run"));
  if (!v->is_array()) return ManifestFail(f, "not a list");
  if (v->array.empty()) return ManifestFail(f, "empty");
  std::vector<std::string> run;
  for (std::size_t k = 0; k < v->array.size(); ++k) {
    const Field ef = f.At(k);
    if (!v->array[k].is_string()) return ManifestFail(ef, "not a string");
    VANTEL_TRY(checkRunElement(ef, v->array[k].text, files, program_placeholder));
    run.push_back(v->array[k].text);
  }
  return run;
}

}  // namespace

// The prefix test guards the second substr, which would throw on a name shorter than the prefix.
// "state." alone passes the prefix but leaves an empty key, which IsStateKey refuses.
bool isStatePlaceholder(std::string_view name) {
  constexpr std::string_view kState = "state.";
  return name.substr(0, kState.size()) == kState && IsStateKey(name.substr(kState.size()));
}

// The name comes without its braces. The program's placeholder is the caller's choice, so
// different lists can allow different ones.
bool isKnownPlaceholder(std::string_view name, std::string_view program_placeholder) {
  return name == "dir" || name == program_placeholder || isStatePlaceholder(name);
}

// Two passes: the first accepts the braces and the names between them, the second looks at what
// follows each {dir}. The second can rely on balanced braces.
base::Error checkRunElement(const Field& field, std::string_view element,
                            const std::vector<std::string>& files, std::string_view program_placeholder) {
  std::string_view rest = element;
  for (;;) {
    const std::size_t open = rest.find('{');
    const std::size_t close = rest.find('}');
    if (open == std::string_view::npos && close == std::string_view::npos) break;
    // A closing brace first (or alone), or an opening one never closed.
    if (close == std::string_view::npos || open == std::string_view::npos || close < open) {
      return ManifestFail(field, "not a known placeholder");
    }
    // In "{dir}" open is 0 and close is 4, so three characters are taken: dir. In "{{dir}}" the
    // first closing brace ends the name "{dir", which is not known.
    if (!isKnownPlaceholder(rest.substr(open + 1, close - open - 1), program_placeholder)) {
      return ManifestFail(field, "not a known placeholder");
    }
    // Only the view moves on. `element` stays whole for the second pass.
    rest.remove_prefix(close + 1);
  }
  constexpr std::string_view kDir = "{dir}";
  // A {dir} may end the element, as in "--root={dir}", or be followed by a slash and a listed file
  // that takes up all the rest. With bin/acme listed, "{dir}/bin/acme" passes, while "{dir}x" and
  // "{dir}/bin/acme.bak" do not.
  for (std::size_t at = element.find(kDir); at != std::string_view::npos; at = element.find(kDir, at + 1)) {
    const std::string_view after = element.substr(at + kDir.size());
    if (after.empty()) continue;
    if (after[0] == '/' && std::find(files.begin(), files.end(), after.substr(1)) != files.end()) continue;
    return ManifestFail(field, "not a listed file");
  }
  return {};
}

// The first failing step decides the error told, so unknown members come before bad values, and
// the order below is visible to users. ParseFlagList must stay after ParseArgList because it takes
// c.args.
base::Result<Command> parseCommand(const Field& field, const JsonObject& obj,
                                   const std::vector<std::string>& files, std::string_view program_placeholder,
                                   const std::vector<std::string>& permissions) {
  VANTEL_TRY(checkKeys(field, obj, {"path", "summary", "help", "args", "flags", "run", "permissions"}));
  Command c;
  VANTEL_ASSIGN_OR_RETURN(c.path, ParseCommandPath(field, obj));
  const Field sf = field.Member("summary");
  VANTEL_ASSIGN_OR_RETURN(const JsonValue* summary, required(sf, obj, "summary"));
  VANTEL_ASSIGN_OR_RETURN(c.summary, checkText(sf, *summary, kMaxSummary));
  VANTEL_ASSIGN_OR_RETURN(c.help, optionalHelp(field, obj));
  VANTEL_ASSIGN_OR_RETURN(c.args, ParseArgList(field, obj));
  VANTEL_ASSIGN_OR_RETURN(c.flags, ParseFlagList(field, obj, c.args));
  VANTEL_ASSIGN_OR_RETURN(c.run, ParseRun(field, obj, files, program_placeholder));
  // Without the member the command has no permissions. Those it lists must be among the manifest's
  // own, passed in as `permissions`.
  if (const JsonValue* perms = obj.Find("permissions")) {
    VANTEL_ASSIGN_OR_RETURN(c.permissions, checkPermissionList(field.Member("permissions"), *perms, permissions));
  }
  return c;
}

base::Result<std::vector<Command>> parseCommands(const JsonValue& list, const Field& prefix,
                                                 const std::vector<std::string>& files,
                                                 std::string_view program_placeholder,
                                                 const std::vector<std::string>& permissions) {
  std::vector<Command> out;
  // The paths so far, sorted: a path that another begins sorts right before
  // it, so one look-up per prefix and one after the path itself find any
  // overlap. Only then are the earlier commands walked in order for the
  // first one it meets.
  std::set<std::vector<std::string>> earlier;
  auto overlaps = [&earlier](const std::vector<std::string>& path) {
    // n runs up to the full length, so an equal path is found here too.
    for (std::size_t n = 1; n <= path.size(); ++n) {
      if (earlier.count(std::vector<std::string>(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n)))) {
        return true;
      }
    }
    // With {"a", "b"} stored and {"a"} new, the look-ups above miss, and lower_bound gives {"a",
    // "b"}, which the new path begins.
    auto after = earlier.lower_bound(path);
    return after != earlier.end() && PathBegins(path, *after);
  };
  VANTEL_TRY(objectList(prefix, list, [&](const Field& f, const JsonObject& obj, std::size_t) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(Command c, parseCommand(f, obj, files, program_placeholder, permissions));
    if (overlaps(c.path)) {
      // The set knows no positions, so the list is walked for the lowest index to name in the
      // error. Both hold the same paths, so an overlap always ends in one of these returns.
      for (std::size_t j = 0; j < out.size(); ++j) {
        // Equality goes first because PathBegins is true for equal paths as well.
        if (out[j].path == c.path) return ManifestFail(f.Member("path"), "listed twice");
        if (PathBegins(out[j].path, c.path) || PathBegins(c.path, out[j].path)) {
          return ManifestFail(f.Member("path"), overlapCode(prefix, j));
        }
      }
    }
    // The path is copied into the set before c is moved away; the other way round, a moved-from
    // path would be stored.
    earlier.insert(c.path);
    out.push_back(std::move(c));
    return {};
  }));
  return out;
}

}  // namespace vantel::extension
