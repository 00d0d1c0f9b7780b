// Configuration changes as operations. A save never writes a whole in-memory
// copy over the file: it turns this process's changes (the record as loaded
// against the record now) into a list of operations and replays that list
// onto the file's current content, so members other processes changed
// meanwhile stay as they are. The same list, as JSON, is what `config apply`
// takes.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"

namespace vantel::client_config {

class Config;

// The operation kinds.
inline constexpr std::string_view kOpSet = "set";
inline constexpr std::string_view kOpRemove = "remove";
inline constexpr std::string_view kOpAdd = "add";
inline constexpr std::string_view kOpDelete = "delete";
inline constexpr std::string_view kOpOrder = "order";

// One change. Path steps name object members; where the value reached is a
// list, a step names the element whose "name" member equals it. For add,
// delete and order the path names the list member itself.
struct Op {
  std::string Kind;               // "op": set, remove, add, delete or order
  std::vector<std::string> Path;  // never empty
  base::json::Raw Value;          // the new value, the element, or the new order
  bool Make = false;              // set: the member was absent at load
  friend bool operator==(const Op&, const Op&) = default;
};
VANTEL_JSON(Op, (Kind, "op"), (Path, "path"), (Value, "value", base::json::omitempty),
            (Make, "make", base::json::omitempty))

// The operations from the record's loaded state (Base()) to its current one.
base::Result<std::vector<Op>> DiffConfig(const Config& record);

// Applies ops to tree in order; the first failure stops and is returned.
// Operations whose target is missing do nothing.
base::Error applyOps(base::json::Value& tree, const std::vector<Op>& ops);

// incoming merged into existing: objects member by member, lists by element
// identity (same "name", else equal value), incoming scalars winning; an
// incoming null gives null.
base::json::Value mergeUnseen(base::json::Value existing, const base::json::Value& incoming);

// Deep equality of JSON values; numbers by value, object members in any order.
bool jsonEqual(const base::json::Value& a, const base::json::Value& b);

}  // namespace vantel::client_config
