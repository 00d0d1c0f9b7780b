/*
 * Fills in a run template with one left-to-right pass over each element. ExpandRun gathers the
 * inputs, expandRunElement copies literal text and cuts out placeholder names, and runValue finds
 * the value for a name. The first error ends the whole call, so a caller gets either the full
 * vector or an error.
 */
#include "core/extension/run_template.h"

#include "base/format.h"
#include "core/extension/manifest_rules.h"

namespace vantel::extension {

const base::Error& kErrTemplate = base::Sentinel("extension: template");
const base::Error& kErrStateKeyNotSet = base::Sentinel("extension: state key not set");

namespace {

// Borrows its views and the map, so it must not outlive the arguments of the ExpandRun call that
// fills it.
struct RunInputs {
  std::string_view dir;
  std::string_view vantel_bin;
  std::string_view ravudid_bin;
  const std::map<std::string, std::string, std::less<>>& state;
};

base::Result<std::string> nonEmptyValue(std::string_view name, std::string_view value) {
  if (value.empty()) return base::Errorf("%w: {%s} has no value", kErrTemplate, name);
  return std::string(value);
}

// A value is checked when a placeholder asks for it, so an empty program path does no harm to a
// template that never names it.
base::Result<std::string> runValue(std::string_view name, const RunInputs& in) {
  if (name == "vantel_bin") return nonEmptyValue(name, in.vantel_bin);
  if (name == "ravudid_bin") return nonEmptyValue(name, in.ravudid_bin);
  if (name == "dir") return nonEmptyValue(name, in.dir);
  if (isStatePlaceholder(name)) {
    // "state.region" gives the key "region". The stored value bypasses nonEmptyValue, so a key
    // stored as "" expands to nothing instead of failing.
    const std::string_view key = name.substr(name.find('.') + 1);
    auto it = in.state.find(key);
    if (it == in.state.end()) return base::Errorf("%w: %s", kErrStateKeyNotSet, key);
    return it->second;
  }
  return base::Errorf("%w: {%s} is not a known placeholder", kErrTemplate, name);
}

base::Result<std::string> expandRunElement(std::string_view element, const RunInputs& in) {
  std::string out;
  std::string_view rest = element;
  for (std::size_t open = rest.find('{'); open != std::string_view::npos; open = rest.find('{')) {
    const std::size_t close = rest.find('}', open + 1);
    // The second test catches a closing brace ahead of the opening one: in "}{dir}" the text
    // before index 1 already holds a "}".
    if (close == std::string_view::npos || rest.substr(0, open).find('}') != std::string_view::npos) {
      return base::Errorf("%w: an unbalanced brace in %q", kErrTemplate, element);
    }
    VANTEL_ASSIGN_OR_RETURN(std::string value, runValue(rest.substr(open + 1, close - open - 1), in));
    out.append(rest.substr(0, open));
    out.append(value);
    // Dropping the consumed part and appending values to `out` alone is what keeps an inserted
    // "{dir}" from being expanded.
    rest.remove_prefix(close + 1);
  }
  // No "{" remains here, so a "}" in the tail, as in "x}", has no partner.
  if (rest.find('}') != std::string_view::npos) return base::Errorf("%w: a lone } in %q", kErrTemplate, element);
  out.append(rest);
  return out;
}

}  // namespace

base::Result<std::vector<std::string>> ExpandRun(const std::vector<std::string>& tmpl, std::string_view dir,
                                                 std::string_view vantel_bin, std::string_view ravudid_bin,
                                                 const std::map<std::string, std::string, std::less<>>& state) {
  const RunInputs in{dir, vantel_bin, ravudid_bin, state};
  std::vector<std::string> out;
  out.reserve(tmpl.size());
  for (const std::string& element : tmpl) {
    VANTEL_ASSIGN_OR_RETURN(std::string expanded, expandRunElement(element, in));
    out.push_back(std::move(expanded));
  }
  return out;
}

}  // namespace vantel::extension
