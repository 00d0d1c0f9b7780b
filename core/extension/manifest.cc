#include "core/extension/manifest.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/strings.h"
#include "base/utf8.h"
#include "core/extension/manifest_rules.h"
#include "core/extension/strict_json.h"
#include "core/semver/semver.h"

namespace vantel::extension {

base::Error ManifestFail(std::string field, std::string code) {
  ManifestError e{std::move(field), std::move(code)};
  std::string text = e.Error();
  return base::Error::Make(std::move(e), std::move(text));
}

// --- field paths and rules ---------------------------------------------------

std::string Member(std::string_view prefix, std::string_view member) {
  if (prefix.empty()) return std::string(member);
  std::string f;
  f.reserve(prefix.size() + 1 + member.size());
  f.append(prefix).push_back('.');
  f.append(member);
  return f;
}

std::string Element(std::string_view field, std::size_t i) {
  std::string f(field);
  f.push_back('[');
  f.append(std::to_string(i));
  f.push_back(']');
  return f;
}

std::optional<int64_t> asInteger(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::kNumber) return std::nullopt;
  const std::string& t = v.text;
  if (t.find_first_of(".eE") != std::string::npos) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return n;
}

namespace {

bool In(Names names, std::string_view s) { return std::find(names.begin(), names.end(), s) != names.end(); }

std::string JoinNames(Names names) {
  std::string out;
  for (std::string_view n : names) {
    if (!out.empty()) out += ", ";
    out.append(n);
  }
  return out;
}

bool IsLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// ^[a-z][a-z0-9-]*$
bool IsNameText(std::string_view s) {
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return IsLowerOrDigit(c) || c == '-'; });
}

bool IsControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

bool HasControl(std::string_view s, std::string_view allowed) {
  bool found = false;
  base::utf8::ForEachRune(s, [&](char32_t r, std::size_t, std::size_t) {
    if (IsControl(r) && (r > 0x7F || allowed.find(static_cast<char>(r)) == std::string_view::npos)) found = true;
  });
  return found;
}

}  // namespace

base::Error checkKeys(std::string_view prefix, const JsonObject& obj, Names allowed, Names gen1) {
  const std::string* first = nullptr;
  for (const std::string& k : obj.keys) {
    if (In(allowed, k) && !In(gen1, k)) continue;
    if (first == nullptr || k < *first) first = &k;
  }
  if (first == nullptr) return {};
  return ManifestFail(Member(prefix, *first), In(gen1, *first) ? "needs api 1" : "unknown field");
}

base::Result<std::string> checkName(const std::string& field, const JsonValue& v) {
  if (!v.is_string() || !IsNameText(v.text)) return ManifestFail(field, "not lower-case letters, digits and dashes");
  if (v.text.size() > 64) return ManifestFail(field, "too long");
  return v.text;
}

base::Result<std::string> checkSemver(const std::string& field, const JsonValue& v) {
  if (!v.is_string() || !semver::Valid(v.text)) return ManifestFail(field, "not MAJOR.MINOR.PATCH");
  return v.text;
}

base::Result<std::string> checkSafe(const std::string& field, const JsonValue& v) {
  if (!v.is_string() || !IsSafePath(v.text)) return ManifestFail(field, "not a safe relative path");
  return v.text;
}

bool isHomePath(std::string_view s) { return s.substr(0, 2) == "~/" && IsSafePath(s.substr(2)); }

base::Result<std::string> checkHome(const std::string& field, const JsonValue& v) {
  if (!v.is_string() || !isHomePath(v.text)) return ManifestFail(field, "not under ~/");
  return v.text;
}

base::Result<std::string> checkMethod(const std::string& field, const JsonValue& v) {
  const bool known = v.is_string() && std::find(std::begin(kHostMethods), std::end(kHostMethods), v.text) !=
                                          std::end(kHostMethods);
  if (!known) return ManifestFail(field, "not a host API method");
  return v.text;
}

base::Result<std::string> checkEnum(const std::string& field, const JsonValue& v, Names values) {
  if (!v.is_string() || !In(values, v.text)) return ManifestFail(field, "not one of " + JoinNames(values));
  return v.text;
}

base::Result<std::string> checkText(const std::string& field, const JsonValue& v, std::size_t max_chars) {
  if (!v.is_string()) return ManifestFail(field, "not a string");
  const std::string& s = v.text;
  if (s.empty()) return ManifestFail(field, "empty");
  if (s.find_first_of("\r\n") != std::string::npos) return ManifestFail(field, "not a single line");
  if (HasControl(s, "")) return ManifestFail(field, "has a control character");
  if (base::utf8::RuneCount(s) > max_chars) return ManifestFail(field, "too long");
  return s;
}

base::Result<std::string> checkHelp(const std::string& field, const JsonValue& v) {
  if (!v.is_string()) return ManifestFail(field, "not a string");
  if (HasControl(v.text, "\n\t")) return ManifestFail(field, "has a control character");
  return v.text;
}

base::Result<std::string> optionalHelp(std::string_view prefix, const JsonObject& obj) {
  const JsonValue* h = obj.Find("help");
  if (h == nullptr) return std::string();
  return checkHelp(Member(prefix, "help"), *h);
}

base::Result<std::vector<std::string>> checkStringList(const std::string& field, const JsonValue& v,
                                                       const Rule& element) {
  if (!v.is_array()) return ManifestFail(field, "not a list");
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (std::size_t i = 0; i < v.array.size(); ++i) {
    const std::string f = Element(field, i);
    VANTEL_ASSIGN_OR_RETURN(std::string s, element(f, v.array[i]));
    if (!seen.insert(s).second) return ManifestFail(f, "listed twice");
    out.push_back(std::move(s));
  }
  return out;
}

base::Result<std::vector<std::string>> checkPermissionList(const std::string& field, const JsonValue& v,
                                                           const std::vector<std::string>& allowed) {
  return checkStringList(field, v, [&](const std::string& f, const JsonValue& e) -> base::Result<std::string> {
    VANTEL_ASSIGN_OR_RETURN(std::string m, checkMethod(f, e));
    if (std::find(allowed.begin(), allowed.end(), m) == allowed.end()) return ManifestFail(f, "not in permissions");
    return m;
  });
}

base::Error objectList(const std::string& field, const JsonValue& v,
                       const std::function<base::Error(const std::string& field, const JsonObject&, std::size_t)>& step) {
  if (!v.is_array()) return ManifestFail(field, "not a list");
  for (std::size_t i = 0; i < v.array.size(); ++i) {
    const std::string f = Element(field, i);
    if (!v.array[i].is_object()) return ManifestFail(f, "not an object");
    VANTEL_TRY(step(f, *v.array[i].object, i));
  }
  return {};
}

base::Result<const JsonValue*> required(const std::string& field, const JsonObject& obj, std::string_view member) {
  const JsonValue* v = obj.Find(member);
  if (v == nullptr) return ManifestFail(field, "missing");
  return v;
}

std::string overlapCode(std::string_view field, std::size_t i) { return "overlaps " + Element(field, i) + ".path"; }

// --- the safe path test ---------------------------------------------------------

bool IsSafePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path == "extension.json" || path == "SHA256SUMS") return false;
  for (char c : path) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// --- the top-level steps ----------------------------------------------------------

namespace {

const Names kTopMembers = {"api",         "name",    "version", "min_vantel", "target",
                               "install_root", "files",  "min_ravudid", "permissions", "commands",
                               "hooks",       "options", "box",     "marks"};
const Names kGen1Members = {"min_ravudid", "permissions", "commands", "hooks", "options", "box", "marks"};

base::Error RequiredSemver(const JsonObject& top, std::string_view name, std::string& out) {
  const std::string field(name);
  VANTEL_ASSIGN_OR_RETURN(const JsonValue* v, required(field, top, name));
  VANTEL_ASSIGN_OR_RETURN(out, checkSemver(field, *v));
  return {};
}

base::Error MinRavudid(manifestParser& p) {
  const JsonValue* v = p.top.Find("min_ravudid");
  const bool has_box = p.top.Find("box") != nullptr;
  if (v == nullptr) {
    if (has_box) return ManifestFail("min_ravudid", "missing");
    return {};
  }
  VANTEL_ASSIGN_OR_RETURN(p.m.min_ravudid, checkSemver("min_ravudid", *v));
  if (!has_box) return ManifestFail("min_ravudid", "needs box");
  return {};
}

base::Error Target(manifestParser& p) {
  const JsonValue* v = p.top.Find("target");
  if (v == nullptr) return ManifestFail("target", "missing");
  if (!v->is_string()) return ManifestFail("target", "not a string");
  if (v->text.empty()) return ManifestFail("target", "empty");
  p.m.target = v->text;
  return {};
}

base::Error InstallRootObject(const JsonObject& obj, InstallRoot& root) {
  VANTEL_TRY(checkKeys("install_root", obj, {"env", "path", "default"}));
  VANTEL_ASSIGN_OR_RETURN(const JsonValue* env, required("install_root.env", obj, "env"));
  VANTEL_ASSIGN_OR_RETURN(
      root.env, checkEnum("install_root.env", *env, {kInstallRootVars[0], kInstallRootVars[1], kInstallRootVars[2],
                                                     kInstallRootVars[3]}));
  VANTEL_ASSIGN_OR_RETURN(const JsonValue* path, required("install_root.path", obj, "path"));
  VANTEL_ASSIGN_OR_RETURN(root.path, checkSafe("install_root.path", *path));
  VANTEL_ASSIGN_OR_RETURN(const JsonValue* def, required("install_root.default", obj, "default"));
  VANTEL_ASSIGN_OR_RETURN(root.default_path, checkHome("install_root.default", *def));
  return {};
}

base::Error InstallRootStep(manifestParser& p) {
  const JsonValue* v = p.top.Find("install_root");
  if (v == nullptr) {
    if (!p.has_api) return ManifestFail("install_root", "missing");
    return {};
  }
  if (v->is_object()) {
    if (!p.has_api) return ManifestFail("install_root", "needs api 1");
    InstallRoot root;
    VANTEL_TRY(InstallRootObject(*v->object, root));
    p.m.install_root = std::move(root);
    return {};
  }
  VANTEL_ASSIGN_OR_RETURN(p.m.install_root.home, checkHome("install_root", *v));
  return {};
}

base::Error Files(manifestParser& p) {
  VANTEL_ASSIGN_OR_RETURN(const JsonValue* v, required("files", p.top, "files"));
  VANTEL_ASSIGN_OR_RETURN(p.m.files, checkStringList("files", *v, checkSafe));
  if (!p.has_api && p.m.files.empty()) return ManifestFail("files", "empty");
  return {};
}

base::Error Steps(manifestParser& p) {
  const JsonObject& top = p.top;
  Manifest& m = p.m;
  VANTEL_TRY(checkKeys("", top, kTopMembers, p.has_api ? Names{} : kGen1Members));
  if (const JsonValue* api = top.Find("api")) {
    if (asInteger(*api) != std::optional<int64_t>(1)) return ManifestFail("api", "not 1");
    m.api = 1;
  }
  VANTEL_ASSIGN_OR_RETURN(const JsonValue* name, required("name", top, "name"));
  VANTEL_ASSIGN_OR_RETURN(m.name, checkName("name", *name));
  VANTEL_TRY(RequiredSemver(top, "version", m.version));
  VANTEL_TRY(RequiredSemver(top, "min_vantel", m.min_vantel));
  VANTEL_TRY(MinRavudid(p));
  VANTEL_TRY(Target(p));
  VANTEL_TRY(InstallRootStep(p));
  VANTEL_TRY(Files(p));
  if (const JsonValue* perms = top.Find("permissions")) {
    VANTEL_ASSIGN_OR_RETURN(m.permissions, checkStringList("permissions", *perms, checkMethod));
  }
  if (const JsonValue* cmds = top.Find("commands")) {
    VANTEL_ASSIGN_OR_RETURN(m.commands, parseCommands(*cmds, "commands", m.files, "vantel_bin", m.permissions));
  }
  VANTEL_TRY(parseHooks(p));
  VANTEL_TRY(parseOptions(p));
  VANTEL_TRY(parseBox(p));
  VANTEL_TRY(parseMarks(p));
  if (p.has_api && m.files.empty() && (!m.box || m.box->files.empty())) return ManifestFail("files", "empty");
  return {};
}

}  // namespace

base::Result<Manifest> Parse(std::string_view data) {
  VANTEL_ASSIGN_OR_RETURN(JsonValue doc, LoadJSON(data));
  if (!doc.is_object()) return ManifestFail("manifest", "not an object");
  Manifest m;
  manifestParser p{*doc.object, m, doc.object->Find("api") != nullptr};
  VANTEL_TRY(Steps(p));
  return m;
}

std::vector<std::string> Manifest::Payload() const {
  std::vector<std::string> out = files;
  std::set<std::string_view> listed(files.begin(), files.end());
  auto add = [&](const std::string& f) {
    if (listed.insert(f).second) out.push_back(f);
  };
  if (box) {
    for (const std::string& f : box->files) add(f);
  }
  for (const std::optional<Hook>* h : {&hooks.install, &hooks.update, &hooks.remove}) {
    if (*h) add((*h)->file);
  }
  return out;
}

}  // namespace vantel::extension
