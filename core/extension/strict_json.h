// The strict JSON reader of package manifests. Unlike the protocol codec
// (base/json.h), which reads leniently by design, it refuses what a signed
// manifest must never hold: a byte-order mark, invalid UTF-8, a second value,
// nesting deeper than 32, a member name twice in one object (compared after
// unescaping), and U+FFFD in any string (a lone surrogate escape reads as
// one). Numbers stay their literal text, so 1, 1.0 and 1e0 remain distinct;
// member names keep their document order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vantel::extension {

struct JsonMember;
struct JsonValue;

// An object's members in document order; no two share a name.
struct JsonObject {
  std::vector<JsonMember> members;

  // The member of that name, or null.
  const JsonValue* Find(std::string_view name) const;
};

// One value as read. A member that is null is present and holds kNull.
struct JsonValue {
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

  JsonValue();
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  bool is_string() const { return kind == Kind::kString; }
  bool is_array() const { return kind == Kind::kArray; }
  bool is_object() const { return kind == Kind::kObject; }

  Kind kind = Kind::kNull;
  bool boolean = false;
  // A string's text (unescaped), or a number's literal text.
  std::string text;
  std::vector<JsonValue> array;
  JsonObject object;  // the members of a kObject
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// The deepest a value may sit: the top-level value is at depth 0, each
// member value or list element one deeper than its container.
inline constexpr int kMaxJsonDepth = 32;

// Reads one manifest document. Failures are manifest errors of the field
// "manifest": "not JSON" or "duplicate key".
base::Result<JsonValue> LoadJSON(std::string_view data);

}  // namespace vantel::extension
