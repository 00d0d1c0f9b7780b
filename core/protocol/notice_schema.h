// The built-in schemas of notice topics: which fields a topic's notices carry
// and of what type. Pure data; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantel::protocol {

struct NoticeField {
  std::string key;
  std::string type;                 // "string", "int", "number", "bool" or "enum"
  std::vector<std::string> values;  // the allowed texts of an "enum"
  friend bool operator==(const NoticeField&, const NoticeField&) = default;
};
VANTEL_JSON(NoticeField, (key, "key"), (type, "type"), (values, "values", base::json::omitempty))

struct NoticeSchema {
  std::string topic;
  std::vector<NoticeField> fields;
  // The field with this key, or null.
  const NoticeField* Find(std::string_view key) const;
  friend bool operator==(const NoticeSchema&, const NoticeSchema&) = default;
};
VANTEL_JSON(NoticeSchema, (topic, "topic"), (fields, "fields"))

// Every built-in schema, in a fixed order, built afresh on each call (the
// caller may change its copy).
std::vector<NoticeSchema> NoticeSchemas();

// The schema of a topic: every "site." topic shares the "site.*" schema;
// "x." topics and unknown names have none.
std::optional<NoticeSchema> NoticeSchemaFor(std::string_view topic);

}  // namespace vantel::protocol
