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

void Field::Append(std::string& out) const {
  if (parent_ == nullptr) {
    out.append(name_);
    return;
  }
  parent_->Append(out);
  if (is_index_) {
    out.push_back('[');
    out.append(std::to_string(index_));
    out.push_back(']');
    return;
  }
  if (!out.empty()) out.push_back('.');
  out.append(name_);
}

std::string Field::str() const {
  std::string out;
  Append(out);
  return out;
}

base::Error ManifestFail(const Field& field, std::string code) { return ManifestFail(field.str(), std::move(code)); }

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

// Whether s holds a control character (U+0000 to U+001F, U+007F to U+009F)
// other than the allowed ASCII ones. The reader has checked the UTF-8, so
// the C1 controls are exactly the pairs C2 80 to C2 9F.
bool HasControl(std::string_view s, std::string_view allowed) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b < 0x20 && allowed.find(static_cast<char>(b)) == std::string_view::npos) || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

}  // namespace

base::Error checkKeys(const Field& prefix, const JsonObject& obj, Names allowed, Names gen1) {
  const std::string* first = nullptr;
  for (const JsonMember& m : obj.members) {
    const std::string& k = m.name;
    if (In(allowed, k) && !In(gen1, k)) continue;
    if (first == nullptr || k < *first) first = &k;
  }
  if (first == nullptr) return {};
  return ManifestFail(prefix.Member(*first), In(gen1, *first) ? "needs api 1" : "unknown field");
}

bool SeenNames::Insert(std::string_view name) {
  if (!many_.empty()) return many_.insert(name).second;
  if (std::find(few_.begin(), few_.end(), name) != few_.end()) return false;
  few_.push_back(name);
  if (few_.size() > kFew) many_.insert(few_.begin(), few_.end());
  return true;
}

base::Result<std::string> checkName(const Field& field, const JsonValue& v) {
  if (!v.is_string() || !IsNameText(v.text)) return ManifestFail(field, "not lower-case letters, digits and dashes");
  if (v.text.size() > 64) return ManifestFail(field, "too long");
  return v.text;
}

base::Result<std::string> checkSemver(const Field& field, const JsonValue& v) {
  if (!v.is_string() || !semver::Valid(v.text)) return ManifestFail(field, "not MAJOR.MINOR.PATCH");
  return v.text;
}

base::Result<std::string> checkSafe(const Field& field, const JsonValue& v) {
  if (!v.is_string() || !IsSafePath(v.text)) return ManifestFail(field, "not a safe relative path");
  return v.text;
}

bool isHomePath(std::string_view s) { return s.substr(0, 2) == "~/" && IsSafePath(s.substr(2)); }

base::Result<std::string> checkHome(const Field& field, const JsonValue& v) {
  if (!v.is_string() || !isHomePath(v.text)) return ManifestFail(field, "not under ~/");
  return v.text;
}

base::Result<std::string> checkMethod(const Field& field, const JsonValue& v) {
  const bool known = v.is_string() && std::find(std::begin(kHostMethods), std::end(kHostMethods), v.text) !=
                                          std::end(kHostMethods);
  if (!known) return ManifestFail(field, "not a host API method");
  return v.text;
}

base::Result<std::string> checkEnum(const Field& field, const JsonValue& v, Names values) {
  if (!v.is_string() || !In(values, v.text)) return ManifestFail(field, "not one of " + JoinNames(values));
  return v.text;
}

base::Result<std::string> checkText(const Field& field, const JsonValue& v, std::size_t max_chars) {
  if (!v.is_string()) return ManifestFail(field, "not a string");
  const std::string& s = v.text;
  if (s.empty()) return ManifestFail(field, "empty");
  if (s.find_first_of("\r\n") != std::string::npos) return ManifestFail(field, "not a single line");
  if (HasControl(s, "")) return ManifestFail(field, "has a control character");
  if (base::utf8::RuneCount(s) > max_chars) return ManifestFail(field, "too long");
  return s;
}

base::Result<std::string> checkHelp(const Field& field, const JsonValue& v) {
  if (!v.is_string()) return ManifestFail(field, "not a string");
  if (HasControl(v.text, "\n\t")) return ManifestFail(field, "has a control character");
  return v.text;
}

base::Result<std::string> optionalHelp(const Field& prefix, const JsonObject& obj) {
  const JsonValue* h = obj.Find("help");
  if (h == nullptr) return std::string();
  return checkHelp(prefix.Member("help"), *h);
}

base::Result<std::vector<std::string>> checkStringList(const Field& field, const JsonValue& v,
                                                       const Rule& element) {
  if (!v.is_array()) return ManifestFail(field, "not a list");
  std::vector<std::string> out;
  out.reserve(v.array.size());
  SeenNames seen;
  for (std::size_t i = 0; i < v.array.size(); ++i) {
    const Field f = field.At(i);
    VANTEL_ASSIGN_OR_RETURN(std::string s, element(f, v.array[i]));
    if (!seen.Insert(v.array[i].text)) return ManifestFail(f, "listed twice");
    out.push_back(std::move(s));
  }
  return out;
}

base::Result<std::vector<std::string>> checkPermissionList(const Field& field, const JsonValue& v,
                                                           const std::vector<std::string>& allowed) {
  return checkStringList(field, v, [&](const Field& f, const JsonValue& e) -> base::Result<std::string> {
    VANTEL_ASSIGN_OR_RETURN(std::string m, checkMethod(f, e));
    if (std::find(allowed.begin(), allowed.end(), m) == allowed.end()) return ManifestFail(f, "not in permissions");
    return m;
  });
}

base::Error objectList(const Field& field, const JsonValue& v,
                       const std::function<base::Error(const Field& field, const JsonObject&, std::size_t)>& step) {
  if (!v.is_array()) return ManifestFail(field, "not a list");
  for (std::size_t i = 0; i < v.array.size(); ++i) {
    const Field f = field.At(i);
    if (!v.array[i].is_object()) return ManifestFail(f, "not an object");
    VANTEL_TRY(step(f, v.array[i].object, i));
  }
  return {};
}

base::Result<const JsonValue*> required(const Field& field, const JsonObject& obj, std::string_view member) {
  const JsonValue* v = obj.Find(member);
  if (v == nullptr) return ManifestFail(field, "missing");
  return v;
}

std::string overlapCode(const Field& field, std::size_t i) { return "overlaps " + field.At(i).str() + ".path"; }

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
  const Field field(name);
  VANTEL_ASSIGN_OR_RETURN(const JsonValue* v, required(field, top, name));
  VANTEL_ASSIGN_OR_RETURN(out, checkSemver(field, *v));
  return {};
}

base::Error MinRavudid(manifestParser& p) {
  const Field field("min_ravudid");
  const JsonValue* v = p.top.Find("min_ravudid");
  const bool has_box = p.top.Find("box") != nullptr;
  if (v == nullptr) {
    if (has_box) return ManifestFail(field, "missing");
    return {};
  }
  VANTEL_ASSIGN_OR_RETURN(p.m.min_ravudid, checkSemver(field, *v));
  if (!has_box) return ManifestFail(field, "needs box");
  return {};
}

base::Error Target(manifestParser& p) {
  const Field field("target");
  const JsonValue* v = p.top.Find("target");
  if (v == nullptr) return ManifestFail(field, "missing");
  if (!v->is_string()) return ManifestFail(field, "not a string");
  if (v->text.empty()) return ManifestFail(field, "empty");
  p.m.target = v->text;
  return {};
}

base::Error InstallRootObject(const Field& field, const JsonObject& obj, InstallRoot& root) {
  VANTEL_TRY(checkKeys(field, obj, {"env", "path", "default"}));
  const Field env_field = field.Member("env");
  VANTEL_ASSIGN_OR_RETURN(const JsonValue* env, required(env_field, obj, "env"));
  VANTEL_ASSIGN_OR_RETURN(root.env, checkEnum(env_field, *env, {kInstallRootVars[0], kInstallRootVars[1],
                                                                kInstallRootVars[2], kInstallRootVars[3]}));
  const Field path_field = field.Member("path");
  VANTEL_ASSIGN_OR_RETURN(const JsonValue* path, required(path_field, obj, "path"));
  VANTEL_ASSIGN_OR_RETURN(root.path, checkSafe(path_field, *path));
  const Field default_field = field.Member("default");
  VANTEL_ASSIGN_OR_RETURN(const JsonValue* def, required(default_field, obj, "default"));
  VANTEL_ASSIGN_OR_RETURN(root.default_path, checkHome(default_field, *def));
  return {};
}

base::Error InstallRootStep(manifestParser& p) {
  const Field field("install_root");
  const JsonValue* v = p.top.Find("install_root");
  if (v == nullptr) {
    if (!p.has_api) return ManifestFail(field, "missing");
    return {};
  }
  if (v->is_object()) {
    if (!p.has_api) return ManifestFail(field, "needs api 1");
    InstallRoot root;
    VANTEL_TRY(InstallRootObject(field, v->object, root));
    p.m.install_root = std::move(root);
    return {};
  }
  VANTEL_ASSIGN_OR_RETURN(p.m.install_root.home, checkHome(field, *v));
  return {};
}

base::Error Files(manifestParser& p) {
  const Field field("files");
  VANTEL_ASSIGN_OR_RETURN(const JsonValue* v, required(field, p.top, "files"));
  VANTEL_ASSIGN_OR_RETURN(p.m.files, checkStringList(field, *v, checkSafe));
  if (!p.has_api && p.m.files.empty()) return ManifestFail(field, "empty");
  return {};
}

base::Error Steps(manifestParser& p) {
  const JsonObject& top = p.top;
  Manifest& m = p.m;
  VANTEL_TRY(checkKeys(Field(""), top, kTopMembers, p.has_api ? Names{} : kGen1Members));
  if (const JsonValue* api = top.Find("api")) {
    if (asInteger(*api) != std::optional<int64_t>(1)) return ManifestFail("api", "not 1");
    m.api = 1;
  }
  const Field name_field("name");
  VANTEL_ASSIGN_OR_RETURN(const JsonValue* name, required(name_field, top, "name"));
  VANTEL_ASSIGN_OR_RETURN(m.name, checkName(name_field, *name));
  VANTEL_TRY(RequiredSemver(top, "version", m.version));
  VANTEL_TRY(RequiredSemver(top, "min_vantel", m.min_vantel));
  VANTEL_TRY(MinRavudid(p));
  VANTEL_TRY(Target(p));
  VANTEL_TRY(InstallRootStep(p));
  VANTEL_TRY(Files(p));
  if (const JsonValue* perms = top.Find("permissions")) {
    VANTEL_ASSIGN_OR_RETURN(m.permissions, checkStringList(Field("permissions"), *perms, checkMethod));
  }
  if (const JsonValue* cmds = top.Find("commands")) {
    VANTEL_ASSIGN_OR_RETURN(m.commands,
                            parseCommands(*cmds, Field("commands"), m.files, "vantel_bin", m.permissions));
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
  manifestParser p{doc.object, m, doc.object.Find("api") != nullptr};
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
