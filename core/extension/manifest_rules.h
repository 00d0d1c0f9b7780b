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
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "core/extension/manifest.h"
#include "core/extension/strict_json.h"

namespace vantel::extension {

using Names = std::initializer_list<std::string_view>;

// Field paths: "<prefix>.<member>" (the member alone without a prefix), and
// "<field>[<i>]".
std::string Member(std::string_view prefix, std::string_view member);
std::string Element(std::string_view field, std::size_t i);

// The state of one parse, shared by its steps.
struct manifestParser {
  const JsonObject& top;
  Manifest& m;
  bool has_api = false;
};

// A number written without . e E that reads as a signed 64-bit decimal.
std::optional<int64_t> asInteger(const JsonValue& v);

// The member-name check every object begins with: of the names that are not
// allowed or are generation-1 names, the first in byte order is reported,
// "needs api 1" for a generation-1 name, else "unknown field".
base::Error checkKeys(std::string_view prefix, const JsonObject& obj, Names allowed, Names gen1 = {});

using Rule = std::function<base::Result<std::string>(const std::string& field, const JsonValue& v)>;

base::Result<std::string> checkName(const std::string& field, const JsonValue& v);
base::Result<std::string> checkSemver(const std::string& field, const JsonValue& v);
base::Result<std::string> checkSafe(const std::string& field, const JsonValue& v);
base::Result<std::string> checkHome(const std::string& field, const JsonValue& v);
base::Result<std::string> checkMethod(const std::string& field, const JsonValue& v);
base::Result<std::string> checkEnum(const std::string& field, const JsonValue& v, Names values);
base::Result<std::string> checkText(const std::string& field, const JsonValue& v, std::size_t max_chars);
base::Result<std::string> checkHelp(const std::string& field, const JsonValue& v);
// No help member gives ""; else checkHelp on <prefix>.help.
base::Result<std::string> optionalHelp(std::string_view prefix, const JsonObject& obj);
base::Result<std::vector<std::string>> checkStringList(const std::string& field, const JsonValue& v,
                                                       const Rule& element);
base::Result<std::vector<std::string>> checkPermissionList(const std::string& field, const JsonValue& v,
                                                           const std::vector<std::string>& allowed);
// A list of objects, each handed to step with its field and index; the
// first error stops.
base::Error objectList(const std::string& field, const JsonValue& v,
                       const std::function<base::Error(const std::string& field, const JsonObject&, std::size_t)>& step);
// The member, which must be present: else <field>: "missing".
base::Result<const JsonValue*> required(const std::string& field, const JsonObject& obj, std::string_view member);
// "overlaps <field>[<i>].path"
std::string overlapCode(std::string_view field, std::size_t i);
// Whether s begins with "~/" and the rest is a safe relative path.
bool isHomePath(std::string_view s);

// The section steps, in the order the parse runs them after files and
// permissions.
base::Error parseHooks(manifestParser& p);
base::Error parseOptions(manifestParser& p);
base::Error parseBox(manifestParser& p);
base::Error parseMarks(manifestParser& p);
base::Result<Hook> parseHook(manifestParser& p, const std::string& field, const JsonValue& v);
base::Result<Action> parseAction(const std::string& field, const JsonObject& obj,
                                 const std::vector<std::string>& box_files);

// A command list: the top level's with the prefix "commands", the manifest's
// files and the program placeholder "vantel_bin"; the box section's with
// "box.commands", the box files and "ravudid_bin". Both check permissions
// against the manifest's top-level list.
base::Result<std::vector<Command>> parseCommands(const JsonValue& list, const std::string& prefix,
                                                 const std::vector<std::string>& files,
                                                 std::string_view program_placeholder,
                                                 const std::vector<std::string>& permissions);
base::Result<Command> parseCommand(const std::string& field, const JsonObject& obj,
                                   const std::vector<std::string>& files, std::string_view program_placeholder,
                                   const std::vector<std::string>& permissions);
// One run element: braces balanced, every placeholder known, every {dir}
// at the end or before "/" and a listed file.
base::Error checkRunElement(const std::string& field, std::string_view element,
                            const std::vector<std::string>& files, std::string_view program_placeholder);
bool isKnownPlaceholder(std::string_view name, std::string_view program_placeholder);
// "state." and a key: a lower-case letter, then lower-case letters, digits
// and underscores.
bool isStatePlaceholder(std::string_view name);

}  // namespace vantel::extension
