// The small rules every section of the manifest parser uses, and the
// section steps the parse runs in its fixed order. Internal to the manifest
// parser. Each rule takes the field path of the value it checks and returns
// the accepted value or a ManifestError of that field.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "core/extension/manifest.h"
#include "core/extension/strict_json.h"

namespace vantel::extension {

using Names = std::initializer_list<std::string_view>;

// A field path ("commands[1].flags[0].name"), spelled out only when a rule
// fails: each step names its parent, so taking one costs nothing. A step
// refers to its parent, which must outlive it: keep a step in a variable
// only when its parent is one too (never a temporary).
class Field {
 public:
  // A root: a top-level member, a list's prefix, or "" (the document).
  explicit Field(std::string_view root) : name_(root) {}
  // "<parent>.<member>", the member alone under the document.
  Field Member(std::string_view member) const { return Field(this, member, 0, false); }
  // "<parent>[<i>]"
  Field At(std::size_t i) const { return Field(this, {}, i, true); }

  std::string str() const;

 private:
  Field(const Field* parent, std::string_view name, std::size_t index, bool is_index)
      : parent_(parent), name_(name), index_(index), is_index_(is_index) {}
  void Append(std::string& out) const;

  const Field* parent_ = nullptr;
  std::string_view name_;
  std::size_t index_ = 0;
  bool is_index_ = false;
};

base::Error ManifestFail(const Field& field, std::string code);

// The state of one parse, shared by its steps.
struct manifestParser {
  const JsonObject& top;
  Manifest& m;
  bool has_api = false;
};

// The names met so far in one list, for "listed twice": compared one by one
// while few, hashed once there are many. The texts must outlive the set; the
// document's own strings do.
class SeenNames {
 public:
  // False when the name was met before.
  bool Insert(std::string_view name);

 private:
  static constexpr std::size_t kFew = 16;
  std::vector<std::string_view> few_;
  std::unordered_set<std::string_view> many_;
};

// A number written without . e E that reads as a signed 64-bit decimal.
std::optional<int64_t> asInteger(const JsonValue& v);

// The member-name check every object begins with: of the names that are not
// allowed or are generation-1 names, the first in byte order is reported,
// "needs api 1" for a generation-1 name, else "unknown field".
base::Error checkKeys(const Field& prefix, const JsonObject& obj, Names allowed, Names gen1 = {});

using Rule = std::function<base::Result<std::string>(const Field& field, const JsonValue& v)>;

base::Result<std::string> checkName(const Field& field, const JsonValue& v);
base::Result<std::string> checkSemver(const Field& field, const JsonValue& v);
base::Result<std::string> checkSafe(const Field& field, const JsonValue& v);
base::Result<std::string> checkHome(const Field& field, const JsonValue& v);
base::Result<std::string> checkMethod(const Field& field, const JsonValue& v);
base::Result<std::string> checkEnum(const Field& field, const JsonValue& v, Names values);
base::Result<std::string> checkText(const Field& field, const JsonValue& v, std::size_t max_chars);
base::Result<std::string> checkHelp(const Field& field, const JsonValue& v);
// No help member gives ""; else checkHelp on <prefix>.help.
base::Result<std::string> optionalHelp(const Field& prefix, const JsonObject& obj);
base::Result<std::vector<std::string>> checkStringList(const Field& field, const JsonValue& v,
                                                       const Rule& element);
base::Result<std::vector<std::string>> checkPermissionList(const Field& field, const JsonValue& v,
                                                           const std::vector<std::string>& allowed);
// A list of objects, each handed to step with its field and index; the
// first error stops.
base::Error objectList(const Field& field, const JsonValue& v,
                       const std::function<base::Error(const Field& field, const JsonObject&, std::size_t)>& step);
// The member, which must be present: else <field>: "missing".
base::Result<const JsonValue*> required(const Field& field, const JsonObject& obj, std::string_view member);
// "overlaps <field>[<i>].path"
std::string overlapCode(const Field& field, std::size_t i);
// Whether s begins with "~/" and the rest is a safe relative path.
bool isHomePath(std::string_view s);

// The section steps, in the order the parse runs them after files and
// permissions.
base::Error parseHooks(manifestParser& p);
base::Error parseOptions(manifestParser& p);
base::Error parseBox(manifestParser& p);
base::Error parseMarks(manifestParser& p);
base::Result<Hook> parseHook(manifestParser& p, const Field& field, const JsonValue& v);
base::Result<Action> parseAction(const Field& field, const JsonObject& obj,
                                 const std::vector<std::string>& box_files);

// A command list: the top level's with the prefix "commands", the manifest's
// files and the program placeholder "vantel_bin"; the box section's with
// "box.commands", the box files and "ravudid_bin". Both check permissions
// against the manifest's top-level list.
base::Result<std::vector<Command>> parseCommands(const JsonValue& list, const Field& prefix,
                                                 const std::vector<std::string>& files,
                                                 std::string_view program_placeholder,
                                                 const std::vector<std::string>& permissions);
base::Result<Command> parseCommand(const Field& field, const JsonObject& obj,
                                   const std::vector<std::string>& files, std::string_view program_placeholder,
                                   const std::vector<std::string>& permissions);
// One run element: braces balanced, every placeholder known, every {dir}
// at the end or before "/" and a listed file.
base::Error checkRunElement(const Field& field, std::string_view element,
                            const std::vector<std::string>& files, std::string_view program_placeholder);
bool isKnownPlaceholder(std::string_view name, std::string_view program_placeholder);
// "state." and a key: a lower-case letter, then lower-case letters, digits
// and underscores.
bool isStatePlaceholder(std::string_view name);

}  // namespace vantel::extension
