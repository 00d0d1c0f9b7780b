// Records shared by the codec's tests, and the mutations their hostile
// inputs are made with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantel::base::json::testrec {

struct Inner {
  std::string name;
  int32_t n = 0;
  friend bool operator==(const Inner&, const Inner&) = default;
};
VANTEL_JSON(Inner, (name, "name"), (n, "n", omitempty))

struct Line {
  std::string kind;
  std::string sid;
  uint16_t cols = 0;
  int64_t from_offset = 0;
  bool flag = false;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::optional<std::vector<int>> sizes;
  std::optional<bool> x;
  std::optional<bool> y;
  Bytes data;
  std::map<std::string, int> m;
  Inner inner;
  std::optional<Inner> opt_inner;
  Raw payload;
  double ratio = 0;
  float small = 0;
  Value any;
  std::vector<Inner> list;
  friend bool operator==(const Line&, const Line&) = default;
};
VANTEL_JSON(Line, (kind, "kind"), (sid, "sid", omitempty), (cols, "cols", omitempty),
            (from_offset, "from_offset", omitempty), (flag, "flag", omitempty), (args, "args"),
            (env, "env", omitempty), (sizes, "sizes"), (x, "x", omitempty), (y, "y"),
            (data, "data", omitempty), (m, "m"), (inner, "inner", omitempty),
            (opt_inner, "opt_inner", omitempty), (payload, "payload", omitempty), (ratio, "ratio", omitempty),
            (small, "small", omitempty), (any, "any", omitempty), (list, "list", omitempty))

// Unknown-member keeping, at two levels.
struct Box {
  std::string name;
  std::vector<std::string> users;
  Extra unknown;
  friend bool operator==(const Box&, const Box&) = default;
};
VANTEL_JSON(Box, (name, "name", omitempty), (users, "users", omitempty), (unknown, ""))

struct Conf {
  std::string user;
  std::string transport;
  std::optional<bool> autostart;
  std::map<std::string, Box> boxes;
  std::vector<Box> list;
  Extra unknown;
  friend bool operator==(const Conf&, const Conf&) = default;
};
VANTEL_JSON(Conf, (user, "user", omitempty), (transport, "transport", omitempty),
            (autostart, "autostart", omitempty), (boxes, "boxes", omitempty), (list, "list", omitempty),
            (unknown, ""))

// doc with 1 to max_edits bytes of alphabet inserted, removed or replaced at
// places rng picks.
inline std::string Mutated(std::string doc, std::mt19937& rng, std::string_view alphabet, int max_edits) {
  const int edits = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_edits));
  for (int k = 0; k < edits; ++k) {
    const std::size_t at = rng() % (doc.size() + 1);
    switch (rng() % 3) {
      case 0: doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(at), alphabet[rng() % alphabet.size()]); break;
      case 1: if (at < doc.size()) doc.erase(at, 1); break;
      default: if (at < doc.size()) doc[at] = alphabet[rng() % alphabet.size()];
    }
  }
  return doc;
}

}  // namespace vantel::base::json::testrec
