// The diff of a record against its loaded state, and the engine that replays
// operations onto a JSON tree.
#include "cli/internal/config/client_config/diff.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::client_config {

namespace json = base::json;
using Value = json::Value;
using Path = std::vector<std::string>;

namespace {

// The text "name" member of an object element, or null.
const std::string* elementName(const Value& v) {
  // An element counts as unnamed when it is no object, lacks "name", or holds a "name" that is not
  // text, as in {"name":5}. The pointer refers into v, so it lasts only while v is unchanged.
  if (!v.is_object()) return nullptr;
  const Value* n = v.Find("name");
  if (n == nullptr || !n->is_string()) return nullptr;
  return &n->text();
}

// Equal spelling settles it without parsing. Two integers compare as int64, because
// 9007199254740992 and 9007199254740993 would become the same double. The rest go through double,
// which makes 1.0 equal 1; a number that does not convert is unequal unless spelled alike.
bool numbersEqual(const Value& a, const Value& b) {
  if (a.text() == b.text()) return true;
  base::Result<int64_t> ia = a.Int64();
  base::Result<int64_t> ib = b.Int64();
  if (ia.ok() && ib.ok()) return *ia == *ib;
  base::Result<double> da = a.Double();
  base::Result<double> db = b.Double();
  return da.ok() && db.ok() && *da == *db;
}

// Elements are the same element: same "name" when the probe has one, else deep-equal.
bool sameIdentity(const Value& probe, const Value& element) {
  // A probe {"name":"u1"} matches {"name":"u1","paired":true}, so an element changed elsewhere is
  // still found. A named probe never falls back to comparing contents.
  if (const std::string* name = elementName(probe)) {
    const std::string* other = elementName(element);
    return other != nullptr && *other == *name;
  }
  return jsonEqual(probe, element);
}

// Gives the first match or -1; callers test the sign before using it as an index.
std::ptrdiff_t elementIndex(const Value::Array& list, const Value& element) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (sameIdentity(element, list[i])) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// True when each element has a name and no name repeats, which lets a path step point at exactly
// one element. An empty list passes, so it can pair with either sort of list.
bool isKeyed(const Value::Array& list) {
  std::set<std::string_view> names;
  for (const Value& v : list) {
    const std::string* name = elementName(v);
    if (name == nullptr || !names.insert(*name).second) return false;
  }
  return true;
}

// True when no two elements are equal; empty and one-element lists pass. With a repeat, as in
// ["p","p"], an add or delete by value could not say which copy is meant.
bool isValueSet(const Value::Array& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (std::size_t j = i + 1; j < list.size(); ++j) {
      if (jsonEqual(list[i], list[j])) return false;
    }
  }
  return true;
}

std::string encode(const Value& v) {
  base::Result<std::string> out = json::Marshal(v);
  return out.ok() ? std::move(out).value() : std::string("null");
}

Path plus(const Path& path, std::string_view step) {
  Path out = path;
  out.emplace_back(step);
  return out;
}

// Walks both trees together and descends while the two sides have the same shape. The order of ops
// is the replay order. The maps hold pointers into the two trees, so both must outlive the walk
// unchanged.
class Differ {
 public:
  std::vector<Op> ops;

  void emit(std::string_view kind, Path path, const Value* value, bool make = false) {
    Op op;
    op.Kind = std::string(kind);
    op.Path = std::move(path);
    // Without a value the field stays empty and is left out of the JSON, as for remove.
    if (value != nullptr) op.Value = json::Raw(encode(*value));
    op.Make = make;
    ops.push_back(std::move(op));
  }

  using Members = std::map<std::string, const Value*>;

  // The sorted map makes operations come out in name order, whatever order the members had in the
  // text.
  static Members membersOf(const Value& object) {
    Members out;
    for (const Value::Member& m : object.object()) out[m.name] = &m.value;  // a repeated name: the last
    return out;
  }

  // Call only after isKeyed has accepted the list: the name is dereferenced unchecked, and emplace
  // would drop a second element of the same name.
  static Members elementsOf(const Value::Array& list) {
    Members out;
    for (const Value& v : list) out.emplace(*elementName(v), &v);
    return out;
  }

  void diffObjects(const Path& path, const Members& before, const Members& after) {
    for (const auto& [name, value] : after) {
      auto it = before.find(name);
      if (it != before.end()) {
        diffValue(plus(path, name), *it->second, *value);
      } else {
        diffAbsent(plus(path, name), *value);
      }
    }
    for (const auto& [name, value] : before) {
      if (!after.contains(name)) diffRemoved(plus(path, name), *value);
    }
  }

  void diffValue(const Path& path, const Value& before, const Value& after) {
    // Equality by value comes first, so a member rewritten from 1 to 1.0 produces no operation.
    if (jsonEqual(before, after)) return;
    if (before.is_object() && after.is_object()) {
      diffObjects(path, membersOf(before), membersOf(after));
      return;
    }
    if (before.is_array() && after.is_array() && diffArrays(path, before.array(), after.array())) return;
    // Reached for scalars, for a change of kind, and for lists that diffArrays declined. Make
    // stays false, so a replay does not create a parent that has vanished since.
    emit(kOpSet, path, &after);
  }

  // A new list is compared with an empty one and goes out as one add per element, so it joins a
  // list that appeared in the file meanwhile. An empty new list gives no operation.
  void diffAbsent(const Path& path, const Value& after) {
    if (after.is_array() && diffArrays(path, {}, after.array())) return;
    emit(kOpSet, path, &after, true);
  }

  // A list is taken away element by element, so elements that others added survive. The member
  // itself goes when applyElement deletes the last one.
  void diffRemoved(const Path& path, const Value& before) {
    if (before.is_array() && diffArrays(path, before.array(), {})) return;
    emit(kOpRemove, path, nullptr);
  }

  // Returns false before emitting anything when the lists fit neither scheme, so the caller can
  // still send a whole-value operation.
  bool diffArrays(const Path& path, const Value::Array& before, const Value::Array& after) {
    if (isKeyed(before) && isKeyed(after)) {
      const Members old = elementsOf(before);
      const Members now = elementsOf(after);
      // Elements on both sides are compared in depth, with the element's name as the next path
      // step: a changed user u2 gives a path ending in "users", "u2", then the member.
      for (const auto& [name, value] : now) {
        if (auto it = old.find(name); it != old.end()) diffValue(plus(path, name), *it->second, *value);
      }
      // New elements in list order: replayed, they are appended in the order
      // the record holds them (users and hosts keep the order they were added).
      for (const Value& v : after) {
        if (!old.contains(*elementName(v))) emit(kOpAdd, path, &v);
      }
      // Deletes follow the adds. Going from [a] to [b], a delete sent first would empty the list
      // and make the replay erase its member midway.
      for (const Value& v : before) {
        if (!now.contains(*elementName(v))) emit(kOpDelete, path, &v);
      }
      diffOrder(path, before, after);
      return true;
    }
    // Unnamed elements have no path step of their own, so a changed one appears as an add of the
    // new value and a delete of the old.
    if (isValueSet(before) && isValueSet(after)) {
      for (const Value& v : after) {
        if (std::none_of(before.begin(), before.end(), [&](const Value& b) { return jsonEqual(b, v); })) {
          emit(kOpAdd, path, &v);
        }
      }
      for (const Value& v : before) {
        if (std::none_of(after.begin(), after.end(), [&](const Value& a) { return jsonEqual(a, v); })) {
          emit(kOpDelete, path, &v);
        }
      }
      diffOrder(path, before, after);
      return true;
    }
    return false;
  }

  // The elements of `list` that have an element of the same identity in `other`.
  static std::vector<const Value*> orderedCommon(const Value::Array& list, const Value::Array& other) {
    std::vector<const Value*> out;
    for (const Value& v : list) {
      if (elementIndex(other, v) >= 0) out.push_back(&v);
    }
    return out;
  }

  // The adds and deletes replayed onto before give its kept elements in their
  // old order, then the new ones appended; when that is not the order of
  // after, the whole after list goes out as one order operation.
  void diffOrder(const Path& path, const Value::Array& before, const Value::Array& after) {
    // Simulates the replay without building the list. For before [a,b] and after [b,a,c] this
    // holds a, b, then c; the first position already differs from after, so an order operation is
    // needed.
    std::vector<const Value*> replayed = orderedCommon(before, after);
    for (const Value& v : after) {
      if (elementIndex(before, v) < 0) replayed.push_back(&v);
    }
    const std::size_t n = std::min(replayed.size(), after.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!sameIdentity(*replayed[i], after[i])) {
        Value whole{Value::Array(after)};
        emit(kOpOrder, path, &whole);
        return;
      }
    }
  }
};

base::Result<Value> parseObject(std::string_view text) {
  Value v;
  VANTEL_TRY(json::Unmarshal(text, v));
  if (!v.is_object()) return base::Errorf("config diff: not a JSON object");
  return v;
}

// --- applying ------------------------------------------------------------------

// Member lookups in the large objects a replay works on (the boxes, the
// gateway entries), indexed: an op per box would otherwise search the
// boxes' names one by one. An object's index is trusted while its member
// list is the one it was built on (the same storage and size); the changes
// made through here keep it, any other rebuilds it.
class MemberIndex {
 public:
  Value* Find(Value& obj, std::string_view name) {
    if (!obj.is_object()) return nullptr;
    Value::Object& members = obj.object();
    // Short lists are searched directly; building a map for them would cost more than it saves.
    if (members.size() < kIndexFrom) return obj.Find(name);
    // The first round uses the index as it stands. If a hit points at a position that now has
    // another name, the second round rebuilds the index and looks again.
    for (int round = 0; round < 2; ++round) {
      Entry& e = entryOf(obj, round > 0);
      const auto it = e.at.find(name);
      if (it == e.at.end()) return nullptr;
      if (it->second < members.size() && members[it->second].name == name) return &members[it->second].value;
    }
    return obj.Find(name);
  }
  // Value::Set: replaces the member of that name in place, else appends.
  void Set(Value& obj, std::string name, Value v) {
    // The pointer from Find is used at once, because a later append or erase may move the members.
    if (Value* cur = Find(obj, name)) {
      *cur = std::move(v);
      return;
    }
    const bool was_object = obj.is_object();
    // Storage and size are noted before the append, which may reallocate, to tell afterwards
    // whether the index was current until now.
    const Value::Member* data = was_object ? obj.object().data() : nullptr;
    const std::size_t size = was_object ? obj.object().size() : 0;
    std::string key = name;
    // Not there: appended as Set would, without its search.
    obj.object().push_back(Value::Member{std::move(name), std::move(v)});
    const auto it = index_.find(&obj);
    if (it == index_.end()) return;
    Entry& e = it->second;
    // An index that was already out of date is dropped, since adding one position would make stale
    // entries look current.
    if (!was_object || e.data != data || e.size != size) {
      index_.erase(it);
      return;
    }
    // The old size is the new member's position: with 40 members indexed, the appended one is at
    // 40. The stamp then moves on to the new storage and size.
    e.at.emplace(std::move(key), size);
    e.data = obj.object().data();
    e.size = obj.object().size();
  }
  bool Erase(Value& obj, std::string_view name) {
    index_.erase(&obj);  // the members after it move up
    return obj.Erase(name);
  }

 private:
  static constexpr std::size_t kIndexFrom = 32;
  struct Hash {
    using is_transparent = void;
    // Together with equal_to<> this lets a string_view be looked up without building a
    // std::string.
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Entry {
    // Compared only as an address, never dereferenced, so it may outlive the storage it points to.
    const Value::Member* data = nullptr;
    std::size_t size = 0;
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> at;  // the first of a name, as Find
  };
  Entry& entryOf(Value& obj, bool rebuild) {
    // A fresh entry has a null stamp and size 0, which cannot match an object large enough to be
    // indexed, so it is built right away.
    Entry& e = index_[&obj];
    const Value::Object& members = obj.object();
    if (rebuild || e.data != members.data() || e.size != members.size()) {
      e.at.clear();
      e.at.reserve(members.size());
      for (std::size_t i = 0; i < members.size(); ++i) e.at.emplace(members[i].name, i);
      e.data = members.data();
      e.size = members.size();
    }
    return e;
  }
  std::unordered_map<const Value*, Entry> index_;
};



Value* findElement(Value::Array& list, std::string_view name) {
  for (Value& v : list) {
    const std::string* n = elementName(v);
    if (n != nullptr && *n == name) return &v;
  }
  return nullptr;
}

// In a list the step selects an element by name, and create has no effect there; a scalar cannot
// be entered and gives null.
Value* stepInto(MemberIndex& index, Value* cur, const std::string& step, bool create) {
  if (cur->is_array()) return findElement(cur->array(), step);
  if (!cur->is_object()) return nullptr;
  if (Value* next = index.Find(*cur, step)) return next;
  if (!create) return nullptr;
  index.Set(*cur, step, Value::EmptyObject());
  // Looked up again because the append may have moved the members.
  return index.Find(*cur, step);
}

// The value at steps [0, n); creating allows only the last of them to be
// made, as an empty object.
Value* walkTo(MemberIndex& index, Value& tree, const Path& path, std::size_t n, bool create) {
  Value* cur = &tree;
  // For path [z,y,x] with n = 2, a missing z stops the walk, because only y could be created. With
  // n = 0 the tree itself is returned.
  for (std::size_t i = 0; i < n && cur != nullptr; ++i) cur = stepInto(index, cur, path[i], create && i + 1 == n);
  return cur;
}

void applyMember(MemberIndex& index, Value& parent, const std::string& step, std::string_view kind, Value value,
                 bool make) {
  // In a list, set replaces the whole element of that name or appends the value if there is none;
  // make plays no part.
  if (parent.is_array()) {
    Value::Array& list = parent.array();
    auto it = std::find_if(list.begin(), list.end(), [&](const Value& v) {
      const std::string* n = elementName(v);
      return n != nullptr && *n == step;
    });
    if (it != list.end()) {
      if (kind == kOpRemove) {
        list.erase(it);
      } else {
        *it = std::move(value);
      }
    } else if (kind == kOpSet) {
      list.push_back(std::move(value));
    }
    return;
  }
  if (!parent.is_object()) return;
  if (kind == kOpRemove) {
    index.Erase(parent, step);
    return;
  }
  // The member was absent at load but may have appeared since. Merging keeps what the other writer
  // stored there, where a plain set would replace it.
  if (make) {
    if (const Value* current = index.Find(parent, step)) value = mergeUnseen(*current, value);
  }
  index.Set(parent, step, std::move(value));
}

void applyElement(MemberIndex& index, Value& tree, const Op& op, Value value) {
  Value* parent = walkTo(index, tree, op.Path, op.Path.size() - 1, false);
  if (parent == nullptr || !parent->is_object()) return;
  const std::string& member = op.Path.back();
  Value* list = index.Find(*parent, member);
  if (list == nullptr || !list->is_array()) {
    // Only an add may start a missing list, and a member of another kind is left alone.
    if (list != nullptr || op.Kind != kOpAdd) return;
    index.Set(*parent, member, Value::EmptyArray());
    list = index.Find(*parent, member);
  }
  Value::Array& elements = list->array();
  const std::ptrdiff_t at = elementIndex(elements, value);
  if (op.Kind == kOpAdd) {
    if (at < 0) {
      elements.push_back(std::move(value));
    } else {
      // The element is already there, so its extra members are kept and no second copy arises.
      elements[at] = mergeUnseen(std::move(elements[at]), value);
    }
    return;
  }
  if (at < 0) return;
  elements.erase(elements.begin() + at);
  // An emptied list is removed with its member. The elements reference is dead after this.
  if (elements.empty()) index.Erase(*parent, member);
}

base::Error applyOrder(MemberIndex& index, Value& tree, const Op& op, const Value& value) {
  // Checked before the target is looked up, so a malformed order fails even where its list does
  // not exist.
  if (!value.is_array()) {
    return base::Errorf("config apply: order of [%s] needs a list", base::strings::Join(op.Path, " "));
  }
  Value* parent = walkTo(index, tree, op.Path, op.Path.size() - 1, false);
  if (parent == nullptr || !parent->is_object()) return {};
  Value* list = index.Find(*parent, op.Path.back());
  if (list == nullptr || !list->is_array()) return {};
  Value::Array& current = list->array();
  std::vector<bool> taken(current.size(), false);
  Value::Array out;
  out.reserve(current.size());
  for (const Value& want : value.array()) {
    for (std::size_t i = 0; i < current.size(); ++i) {
      // Elements are moved out of current, so taken both pairs duplicates one to one and keeps
      // moved-from values out of the comparison. A wanted element that is missing is skipped, not
      // created.
      if (!taken[i] && sameIdentity(want, current[i])) {
        taken[i] = true;
        out.push_back(std::move(current[i]));
        break;
      }
    }
  }
  // Elements the order does not mention follow in their present order: [a,b,d,c] ordered by
  // [b,a,c] becomes [b,a,c,d].
  for (std::size_t i = 0; i < current.size(); ++i) {
    if (!taken[i]) out.push_back(std::move(current[i]));
  }
  current = std::move(out);
  return {};
}

}  // namespace

bool jsonEqual(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kNull:
      return true;
    case Value::Kind::kBool:
      return a.bool_value() == b.bool_value();
    case Value::Kind::kNumber:
      return numbersEqual(a, b);
    case Value::Kind::kString:
      return a.text() == b.text();
    case Value::Kind::kArray: {
      if (a.array().size() != b.array().size()) return false;
      for (std::size_t i = 0; i < a.array().size(); ++i) {
        if (!jsonEqual(a.array()[i], b.array()[i])) return false;
      }
      return true;
    }
    case Value::Kind::kObject: {
      const Value::Object& ao = a.object();
      const Value::Object& bo = b.object();
      if (ao.size() != bo.size()) return false;
      // Both sides mostly hold their members in one order (records are
      // written sorted): paired in one pass, the rest looked up by name, so
      // a record of many boxes is not compared member by member against all.
      std::size_t i = 0;
      for (; i < ao.size() && ao[i].name == bo[i].name; ++i) {
        if (!jsonEqual(ao[i].value, bo[i].value)) return false;
      }
      if (i == ao.size()) return true;
      std::unordered_map<std::string_view, const Value*> named;
      named.reserve(bo.size());
      for (const Value::Member& m : bo) named.emplace(m.name, &m.value);  // the first of a name, as Find
      // Continues where the pairing stopped. For members a,b,c against a,c,b, only b and c are
      // looked up.
      for (; i < ao.size(); ++i) {
        const auto it = named.find(ao[i].name);
        if (it == named.end() || !jsonEqual(ao[i].value, *it->second)) return false;
      }
      return true;
    }
  }
  return false;
}

// Existing is taken by value and moved through the recursion, so kept subtrees are not copied.
// Nothing in it is dropped unless a null or a value of another kind replaces it.
Value mergeUnseen(Value existing, const Value& incoming) {
  if (incoming.is_null()) return incoming;
  if (existing.is_object() && incoming.is_object()) {
    MemberIndex index;
    for (const Value::Member& m : incoming.object()) {
      if (Value* cur = index.Find(existing, m.name)) {
        *cur = mergeUnseen(std::move(*cur), m.value);
      } else {
        index.Set(existing, m.name, m.value);
      }
    }
    return existing;
  }
  if (existing.is_array() && incoming.is_array()) {
    Value::Array& list = existing.array();
    for (const Value& v : incoming.array()) {
      const std::ptrdiff_t at = elementIndex(list, v);
      if (at < 0) {
        list.push_back(v);
      } else {
        list[at] = mergeUnseen(std::move(list[at]), v);
      }
    }
    return existing;
  }
  // Scalars and values of different kinds cannot be combined, so the incoming one replaces the
  // old.
  return incoming;
}

base::Result<std::vector<Op>> DiffConfig(const Config& record) {
  // A record with no base is compared with an empty object, so all its content counts as new.
  Value before = Value::EmptyObject();
  if (!record.Base().empty()) {
    VANTEL_ASSIGN_OR_RETURN(before, parseObject(record.Base()));
  }
  VANTEL_ASSIGN_OR_RETURN(std::string encoded, record.MarshalJSON());
  VANTEL_ASSIGN_OR_RETURN(Value after, parseObject(encoded));
  Differ d;
  // The maps point into before and after, which live until this function returns.
  d.diffObjects({}, Differ::membersOf(before), Differ::membersOf(after));
  return std::move(d.ops);
}

base::Error applyOps(Value& tree, const std::vector<Op>& ops) {
  // One index serves the whole run, so tree must be changed only through it or in ways its stamp
  // detects. Operations applied before a failure stay in the tree.
  MemberIndex index;
  for (const Op& op : ops) {
    // Later steps use Path.back() and size() - 1, which need at least one step.
    if (op.Path.empty()) return base::Errorf("config apply: op %q has an empty path", op.Kind);
    Value value;
    if (!op.Value.empty()) {
      if (base::Error err = json::Unmarshal(op.Value, value)) return base::Errorf("config apply: %v", err);
    }
    if (op.Kind == kOpSet || op.Kind == kOpRemove) {
      const bool create = op.Kind == kOpSet && op.Make;
      Value* parent = walkTo(index, tree, op.Path, op.Path.size() - 1, create);
      if (parent != nullptr) applyMember(index, *parent, op.Path.back(), op.Kind, std::move(value), op.Make);
    } else if (op.Kind == kOpAdd || op.Kind == kOpDelete) {
      applyElement(index, tree, op, std::move(value));
    } else if (op.Kind == kOpOrder) {
      VANTEL_TRY(applyOrder(index, tree, op, value));
    } else {
      return base::Errorf("config apply: unknown op %q", op.Kind);
    }
  }
  return {};
}

}  // namespace vantel::client_config
