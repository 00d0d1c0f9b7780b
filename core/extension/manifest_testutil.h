// Manifests for the parser's tests: a valid generation-1 document with some
// top-level members changed, added or removed, and the parser's verdict.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/extension/manifest.h"

namespace vantel::extension::test_docs {

using Members = std::vector<std::pair<std::string, std::string>>;

// The member texts are JSON as written; a value of "-" removes the member.
inline std::string Doc(const Members& changes) {
  Members m = {{"api", "1"},          {"name", R"("acme")"},         {"version", R"("1.2.3")"},
               {"min_vantel", R"("0.5.0")"}, {"target", R"("linux-amd64")"}, {"install_root", R"("~/bin")"},
               {"files", R"(["bin/acme"])"}};
  for (const auto& [name, value] : changes) {
    bool found = false;
    for (auto& [n, v] : m) {
      if (n == name) {
        v = value;
        found = true;
      }
    }
    if (!found) m.emplace_back(name, value);
  }
  std::string out = "{";
  for (const auto& [n, v] : m) {
    if (v == "-") continue;
    if (out.size() > 1) out += ",\n ";
    out += "\"" + n + "\": " + v;
  }
  return out + "}";
}

// "" when the document parses, else the error's text (which must be a
// ManifestError's).
inline std::string Verdict(std::string_view doc) {
  base::Result<Manifest> m = Parse(doc);
  if (m.ok()) return "";
  const ManifestError* e = base::As<ManifestError>(m.error());
  EXPECT_NE(e, nullptr) << m.error().Text();
  if (e != nullptr) {
    EXPECT_EQ(e->Error(), m.error().Text());
  }
  return m.error().Text();
}

struct VerdictCase {
  Members changes;
  std::string want;  // "" for a document that parses
};

inline void CheckVerdicts(const std::vector<VerdictCase>& cases) {
  for (const VerdictCase& c : cases) {
    const std::string doc = Doc(c.changes);
    EXPECT_EQ(Verdict(doc), c.want) << doc;
  }
}

}  // namespace vantel::extension::test_docs
