// Decode errors of the configuration file and of ops, told in the file's own
// terms: the key (with a placeholder for each name an object is keyed by)
// and the shape wanted, never the decoder's types.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::client_config {
namespace {

// The shape a decoder type stands for; empty when it is not one a file or
// an op list holds.
std::string Shape(std::string_view type) {
  while (!type.empty() && type.front() == '*') type.remove_prefix(1);  // an optional member
  static const std::map<std::string_view, std::string_view> kNamed = {
      {"map[string]GatewayPref", "an object of gateway names"},
      {"map[string]BoxPref", "an object of box ids"},
      {"map[string]string", "an object of strings"},
      {"[]UserPref", "a list of users"},
      {"[]MergeDismissal", "a list of merge dismissals"},
      {"[]Op", "a list of ops"},
      {"[]string", "a list of strings"},
      {"UserPref", "a user (an object)"},
      {"GatewayPref", "a gateway entry (an object)"},
      {"BoxPref", "a box (an object)"},
      {"MergeDismissal", "a merge dismissal (an object)"},
      {"Op", "an op (an object)"},
      {"Config", "an object"},
      {"string", "a string"},
      {"bool", "true or false"},
      {"float32", "a number"},
      {"float64", "a number"},
  };
  if (auto it = kNamed.find(type); it != kNamed.end()) return std::string(it->second);
  if (type.starts_with("uint")) return "a whole number of 0 or more";
  if (type.starts_with("int")) return "a whole number";
  return {};
}

// What the file held instead.
std::string Found(std::string_view value) {
  if (value == "array") return "a list";
  if (value == "object") return "an object";
  if (value == "string") return "a string";
  if (value == "bool") return "a true or false value";
  if (value.starts_with("number ")) return "the number " + std::string(value.substr(7));
  if (value == "number") return "a number";
  return std::string(value);
}

// The decoder's dotted member path with the names an object is keyed by put
// back as placeholders: "gateways.users" is "gateways.<name>.users".
// A value of the wrong type inside a keyed object (its type is not the
// object's own) gets the last placeholder too.
std::string KeyPath(std::string_view field, std::string_view type) {
  static const std::map<std::string_view, std::string_view> kKeyedBy = {
      {"gateways", "<name>"}, {"boxes", "<id>"}, {"trell_launch", "<application>"}, {"mark_users", "<mark>"}};
  const std::vector<std::string> steps = base::strings::Split(field, ".");
  std::string out;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (!out.empty()) out += '.';
    out += steps[i];
    const auto it = kKeyedBy.find(steps[i]);
    if (it != kKeyedBy.end() && (i + 1 < steps.size() || !type.starts_with("map["))) {
      out += '.';
      out += it->second;
    }
  }
  return out;
}

// The members that hold lists: a wrong element is "in the list".
bool IsList(std::string_view field) {
  static const std::vector<std::string_view> kLists = {
      "users", "ssh_hosts", "aliases", "merged_names", "instance_ids", "marks", "merge_dismissals", "path",
      "transport_peers"};
  const std::size_t dot = field.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? field : field.substr(dot + 1);
  for (std::string_view l : kLists) {
    if (l == last) return true;
  }
  return false;
}

}  // namespace

base::Error ShapeError(const base::Error& err) {
  const auto* t = base::As<base::json::UnmarshalTypeError>(err);
  if (t == nullptr) return err;
  const std::string want = Shape(t->type);
  if (want.empty()) return err;
  const bool element = IsList(t->field) && !std::string_view(t->type).starts_with("[]");
  std::string text = "want " + want + (element ? " in the list" : "") + ", got " + Found(t->value);
  if (!t->field.empty()) text = KeyPath(t->field, t->type) + ": " + text;
  return base::Error::Make(*t, std::move(text));
}

}  // namespace vantel::client_config
