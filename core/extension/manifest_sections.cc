// The manifest's hooks, options, box and marks sections.
#include <algorithm>
#include <set>

#include "core/extension/manifest.h"
#include "core/extension/manifest_rules.h"

namespace vantel::extension {

namespace {

bool Listed(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// "dev.acme" passes and ".dev" fails on its first byte. The spelled-out ranges make the answer
// independent of the locale and refuse bytes above 0x7F.
bool IsLaunchdLabel(std::string_view s) {
  auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The empty test guards s[0]; all_of alone would also accept an empty string.
  if (s.empty() || !alnum(s[0])) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return alnum(c) || c == '.' || c == '-'; });
}

bool IsTeamID(std::string_view s) {
  // "ABCDE1234" fails on its size, nine; "abcde12345" has ten characters but fails on its
  // lower-case letters.
  return s.size() == 10 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// A required member ruled by rule, under <prefix>.<member>.
template <class R>
base::Result<std::string> RequiredWith(const Field& prefix, const JsonObject& obj, std::string_view member,
                                       R rule) {
  // Held in a variable because the presence check and the rule both report under it. It points at
  // prefix, which the caller keeps alive for the whole call.
  const Field field = prefix.Member(member);
  VANTEL_ASSIGN_OR_RETURN(const JsonValue* v, required(field, obj, member));
  return rule(field, *v);
}

// Hooks that are absent contribute nothing. A file shared by two hooks appears twice, which is
// harmless for a membership test.
std::vector<std::string> HookFiles(const Hooks& h) {
  std::vector<std::string> out;
  for (const std::optional<Hook>* hook : {&h.install, &h.update, &h.remove}) {
    if (*hook) out.push_back((*hook)->file);
  }
  return out;
}

}  // namespace

// Reads the manifest's files and permissions from p.m, so both must be parsed before any hook.
// After unknown members, faults are reported in the order file, run, permissions.
base::Result<Hook> parseHook(manifestParser& p, const Field& field, const JsonValue& v) {
  if (!v.is_object()) return ManifestFail(field, "not an object");
  const JsonObject& obj = v.object;
  VANTEL_TRY(checkKeys(field, obj, {"file", "run", "permissions"}));
  Hook h;
  VANTEL_ASSIGN_OR_RETURN(h.file, RequiredWith(field, obj, "file", checkSafe));
  // The matching check against the box files waits for BoxFiles, because the box is parsed after
  // the hooks.
  if (Listed(p.m.files, h.file)) return ManifestFail(field.Member("file"), "in files");
  VANTEL_ASSIGN_OR_RETURN(h.run, RequiredWith(field, obj, "run", [](const Field& f, const JsonValue& r) {
                            return checkEnum(f, r, {"exec"});
                          }));
  if (const JsonValue* perms = obj.Find("permissions")) {
    VANTEL_ASSIGN_OR_RETURN(h.permissions, checkPermissionList(field.Member("permissions"), *perms, p.m.permissions));
  }
  return h;
}

base::Error parseHooks(manifestParser& p) {
  const JsonValue* v = p.top.Find("hooks");
  // An absent section is valid: the default Error means no error, and the three slots stay unset.
  if (v == nullptr) return {};
  const Field field("hooks");
  if (!v->is_object()) return ManifestFail(field, "not an object");
  const JsonObject& obj = v->object;
  VANTEL_TRY(checkKeys(field, obj, {"install", "update", "remove"}));
  // Pairs each member with its slot, so the walk goes install, update, remove whatever order the
  // document uses. A failing hook leaves the earlier slots filled, so p.m is complete only when
  // the parse succeeds.
  const std::pair<std::string_view, std::optional<Hook>*> hooks[] = {
      {"install", &p.m.hooks.install}, {"update", &p.m.hooks.update}, {"remove", &p.m.hooks.remove}};
  for (const auto& [name, slot] : hooks) {
    if (const JsonValue* h = obj.Find(name)) {
      VANTEL_ASSIGN_OR_RETURN(*slot, parseHook(p, field.Member(name), *h));
    }
  }
  return {};
}

base::Error parseOptions(manifestParser& p) {
  const JsonValue* v = p.top.Find("options");
  if (v == nullptr) return {};
  // Owns its copies: o.name is moved into the manifest at the end of each step, so a view of it
  // could dangle.
  std::set<std::string, std::less<>> names;
  return objectList(Field("options"), *v, [&](const Field& f, const JsonObject& obj, std::size_t) -> base::Error {
    VANTEL_TRY(checkKeys(f, obj, {"name", "type", "help"}));
    Option o;
    VANTEL_ASSIGN_OR_RETURN(o.name, RequiredWith(f, obj, "name", checkName));
    // Tested before the type is read: a second "region" with a bad type is reported as
    // "options[1].name: listed twice".
    if (!names.insert(o.name).second) return ManifestFail(f.Member("name"), "listed twice");
    VANTEL_ASSIGN_OR_RETURN(o.type, RequiredWith(f, obj, "type", [](const Field& ff, const JsonValue& t) {
                              return checkEnum(ff, t, {"bool", "string"});
                            }));
    VANTEL_ASSIGN_OR_RETURN(o.help, optionalHelp(f, obj));
    p.m.options.push_back(std::move(o));
    return {};
  });
}

base::Error parseMarks(manifestParser& p) {
  const JsonValue* v = p.top.Find("marks");
  if (v == nullptr) return {};
  std::set<std::string, std::less<>> ids;
  return objectList(Field("marks"), *v, [&](const Field& f, const JsonObject& obj, std::size_t) -> base::Error {
    VANTEL_TRY(checkKeys(f, obj, {"id", "label", "advert"}));
    Mark mk;
    VANTEL_ASSIGN_OR_RETURN(mk.id, RequiredWith(f, obj, "id", checkName));
    if (!ids.insert(mk.id).second) return ManifestFail(f.Member("id"), "listed twice");
    VANTEL_ASSIGN_OR_RETURN(mk.label, RequiredWith(f, obj, "label", [](const Field& ff, const JsonValue& l) {
                              return checkText(ff, l, 40);
                            }));
    // Without the member, advert stays "". When present it follows the same name rule as the id,
    // so "Box" is refused for its capital.
    if (const JsonValue* advert = obj.Find("advert")) {
      VANTEL_ASSIGN_OR_RETURN(mk.advert, checkName(f.Member("advert"), *advert));
    }
    p.m.marks.push_back(std::move(mk));
    return {};
  });
}

// Checks the file against the list it is handed, the box's own, so an action cannot name a file
// that only the manifest's files list. run and role accept one value each but must still be
// written out.
base::Result<Action> parseAction(const Field& field, const JsonObject& obj,
                                 const std::vector<std::string>& box_files) {
  VANTEL_TRY(checkKeys(field, obj, {"name", "file", "run", "role", "help"}));
  Action a;
  VANTEL_ASSIGN_OR_RETURN(a.name, RequiredWith(field, obj, "name", checkName));
  VANTEL_ASSIGN_OR_RETURN(a.file, RequiredWith(field, obj, "file", checkSafe));
  if (!Listed(box_files, a.file)) return ManifestFail(field.Member("file"), "not a listed file");
  VANTEL_ASSIGN_OR_RETURN(a.run, RequiredWith(field, obj, "run", [](const Field& f, const JsonValue& r) {
                            return checkEnum(f, r, {"exec"});
                          }));
  VANTEL_ASSIGN_OR_RETURN(a.role, RequiredWith(field, obj, "role", [](const Field& f, const JsonValue& r) {
                            return checkEnum(f, r, {"owner"});
                          }));
  VANTEL_ASSIGN_OR_RETURN(a.help, optionalHelp(field, obj));
  return a;
}

namespace {

base::Error BoxFiles(manifestParser& p, const JsonObject& obj, Box& box) {
  const JsonValue* v = obj.Find("files");
  if (v == nullptr) return {};
  const Field field("box.files");
  VANTEL_ASSIGN_OR_RETURN(box.files, checkStringList(field, *v, checkSafe));
  const std::vector<std::string> hook_files = HookFiles(p.m.hooks);
  // The lowest offending index is reported: with bin/acme in files, the box files ["box/a",
  // "bin/acme"] fail at box.files[1].
  for (std::size_t i = 0; i < box.files.size(); ++i) {
    if (Listed(p.m.files, box.files[i])) return ManifestFail(field.At(i), "in files and box.files");
    if (Listed(hook_files, box.files[i])) return ManifestFail(field.At(i), "a hook file");
  }
  return {};
}

base::Error BoxLaunchAgents(const JsonObject& obj, Box& box) {
  const JsonValue* v = obj.Find("launch_agents");
  if (v == nullptr) return {};
  const Field field("box.launch_agents");
  VANTEL_ASSIGN_OR_RETURN(box.launch_agents, checkStringList(field, *v, checkSafe));
  for (std::size_t i = 0; i < box.launch_agents.size(); ++i) {
    if (!Listed(box.files, box.launch_agents[i])) return ManifestFail(field.At(i), "not a listed file");
  }
  return {};
}

base::Error BoxService(const JsonObject& obj, Box& box) {
  const JsonValue* v = obj.Find("service");
  if (v == nullptr) return {};
  const Field field("box.service");
  if (!v->is_object()) return ManifestFail(field, "not an object");
  const JsonObject& svc = v->object;
  VANTEL_TRY(checkKeys(field, svc, {"socket", "label", "team"}));
  Service s;
  VANTEL_ASSIGN_OR_RETURN(s.socket, RequiredWith(field, svc, "socket", checkHome));
  // A value that is not a string gets the same code as a malformed label. The lambda names its
  // return type because its two returns, an Error and a string, differ.
  VANTEL_ASSIGN_OR_RETURN(s.label, RequiredWith(field, svc, "label",
                                                [](const Field& f, const JsonValue& l) -> base::Result<std::string> {
                                                  if (!l.is_string() || !IsLaunchdLabel(l.text)) {
                                                    return ManifestFail(f, "not a launchd label");
                                                  }
                                                  return l.text;
                                                }));
  VANTEL_ASSIGN_OR_RETURN(s.team, RequiredWith(field, svc, "team",
                                               [](const Field& f, const JsonValue& t) -> base::Result<std::string> {
                                                 if (!t.is_string() || !IsTeamID(t.text)) {
                                                   return ManifestFail(f, "not an Apple team id");
                                                 }
                                                 return t.text;
                                               }));
  // Comes after the members, so a bad socket, label or team is reported first. It relies on
  // BoxLaunchAgents having run; an absent list is still empty here and fails.
  if (box.launch_agents.empty()) return ManifestFail(field, "needs launch_agents");
  box.service = std::move(s);
  return {};
}

constexpr std::size_t kMaxActions = 16;

base::Error BoxActions(const JsonObject& obj, Box& box) {
  const JsonValue* v = obj.Find("actions");
  if (v == nullptr) return {};
  const Field field("box.actions");
  // Judged before any element is read, so 17 entries are "too long" even when the first is
  // invalid. A value that is not a list falls through to objectList, which refuses it.
  if (v->is_array() && v->array.size() > kMaxActions) return ManifestFail(field, "too long");
  std::set<std::string, std::less<>> names;
  return objectList(field, *v, [&](const Field& f, const JsonObject& a, std::size_t) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(Action action, parseAction(f, a, box.files));
    // Unlike an option, the whole action is checked before its name is compared, so a repeated
    // name with a bad role is reported for the role.
    if (!names.insert(action.name).second) return ManifestFail(f.Member("name"), "listed twice");
    box.actions.push_back(std::move(action));
    return {};
  });
}

base::Error BoxCommands(manifestParser& p, const JsonObject& obj, Box& box) {
  const JsonValue* v = obj.Find("commands");
  if (v == nullptr) return {};
  // With these arguments "{vantel_bin}" is an unknown placeholder, and "{dir}/bin/acme" fails
  // unless bin/acme is a box file.
  VANTEL_ASSIGN_OR_RETURN(box.commands, parseCommands(*v, Field("box.commands"), box.files, "ravudid_bin", p.m.permissions));
  return {};
}

}  // namespace

base::Error parseBox(manifestParser& p) {
  const JsonValue* v = p.top.Find("box");
  if (v == nullptr) return {};
  const Field field("box");
  if (!v->is_object()) return ManifestFail(field, "not an object");
  const JsonObject& obj = v->object;
  VANTEL_TRY(checkKeys(field, obj, {"files", "launch_agents", "service", "actions", "commands"}));
  // Each helper below accepts its own member being absent, so without this test {} would pass as a
  // box with nothing in it.
  if (obj.members.empty()) return ManifestFail(field, "empty");
  // Built locally and moved into the manifest after the last step, so p.m.box stays unset on
  // failure. The steps keep this order: files before what refers to them, launch agents before the
  // service that needs them.
  Box box;
  VANTEL_TRY(BoxFiles(p, obj, box));
  VANTEL_TRY(BoxLaunchAgents(obj, box));
  VANTEL_TRY(BoxService(obj, box));
  VANTEL_TRY(BoxActions(obj, box));
  VANTEL_TRY(BoxCommands(p, obj, box));
  p.m.box = std::move(box);
  return {};
}

}  // namespace vantel::extension
