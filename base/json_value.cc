// The dynamic tree and the kept-unknown-members bag.
#include <cmath>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_internal.h"

namespace vantel::base::json {
namespace {

const Value& NullValue() {
  static const Value kNull;
  return kNull;
}

std::string KindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::kNull: return "null";
    case Value::Kind::kBool: return "bool";
    case Value::Kind::kNumber: return "number";
    case Value::Kind::kString: return "string";
    case Value::Kind::kArray: return "array";
    case Value::Kind::kObject: return "object";
  }
  return "value";
}

}  // namespace

Value::Value() {}
Value::Value(std::nullptr_t) {}
Value::Value(bool b) : kind_(Kind::kBool), bool_(b) {}
Value::Value(NumberTag, std::string text) : kind_(Kind::kNumber) { new (&text_) std::string(std::move(text)); }
Value::Value(double d) : kind_(Kind::kNumber), native_number_(true) {
  new (&text_) std::string();
  if (std::isnan(d)) {
    text_ = "NaN";
  } else if (std::isinf(d)) {
    text_ = d > 0 ? "+Inf" : "-Inf";
  } else {
    internal::AppendFloat(text_, d, 64);
  }
}
Value::Value(std::string s) : kind_(Kind::kString) { new (&text_) std::string(std::move(s)); }
Value::Value(std::string_view s) : kind_(Kind::kString) { new (&text_) std::string(s); }
Value::Value(const char* s) : kind_(Kind::kString) { new (&text_) std::string(s ? s : ""); }
Value::Value(Array a) : kind_(Kind::kArray) { new (&array_) Array(std::move(a)); }
Value::Value(Object o) : kind_(Kind::kObject) { new (&object_) Object(std::move(o)); }

Value Value::Number(std::string text) { return Value(NumberTag{}, std::move(text)); }
Value Value::EmptyArray() { return Value(Array{}); }
Value Value::EmptyObject() { return Value(Object{}); }

const std::string& Value::NoText() {
  static const std::string kNone;
  return kNone;
}
const Value::Array& Value::NoArray() {
  static const Array kNone;
  return kNone;
}
const Value::Object& Value::NoObject() {
  static const Object kNone;
  return kNone;
}

void Value::Become(Kind k) {
  kind_ = k;
  switch (k) {
    case Kind::kNumber:
    case Kind::kString: new (&text_) std::string(); return;
    case Kind::kArray: new (&array_) Array(); return;
    case Kind::kObject: new (&object_) Object(); return;
    case Kind::kNull:
    case Kind::kBool: return;
  }
}

void Value::TakeFrom(Value&& o) noexcept {
  kind_ = o.kind_;
  bool_ = o.bool_;
  native_number_ = o.native_number_;
  switch (kind_) {
    case Kind::kNumber:
    case Kind::kString: new (&text_) std::string(std::move(o.text_)); return;
    case Kind::kArray: new (&array_) Array(std::move(o.array_)); return;
    case Kind::kObject: new (&object_) Object(std::move(o.object_)); return;
    case Kind::kNull:
    case Kind::kBool: return;
  }
}

void Value::CopyFrom(const Value& o) {
  switch (o.kind_) {
    case Kind::kNumber:
    case Kind::kString: new (&text_) std::string(o.text_); break;
    case Kind::kArray: new (&array_) Array(o.array_); break;
    case Kind::kObject: new (&object_) Object(o.object_); break;
    case Kind::kNull:
    case Kind::kBool: break;
  }
  kind_ = o.kind_;
  bool_ = o.bool_;
  native_number_ = o.native_number_;
}

Value::Value(const Value& o) { CopyFrom(o); }
Value::Value(Value&& o) noexcept { TakeFrom(std::move(o)); }
// Through a copy first: o may lie inside this value.
Value& Value::operator=(const Value& o) {
  if (this == &o) return *this;
  Value copy(o);
  Release();
  TakeFrom(std::move(copy));
  return *this;
}
Value& Value::operator=(Value&& o) noexcept {
  if (this == &o) return *this;
  Value taken(std::move(o));
  Release();
  TakeFrom(std::move(taken));
  return *this;
}

Value::~Value() { Release(); }

// Shallow trees are taken apart by plain recursion; below a few hundred
// levels the rest goes through a work list, so that a tree of any depth (a
// hostile input nests 10,000 levels) costs bounded machine stack.
void Value::Release() noexcept {
  switch (kind_) {
    case Kind::kNull:
    case Kind::kBool:
      break;
    case Kind::kNumber:
    case Kind::kString:
      text_.~basic_string();
      break;
    case Kind::kArray:
    case Kind::kObject: {
      const bool empty = kind_ == Kind::kArray ? array_.empty() : object_.empty();
      static thread_local int depth = 0;
      if (!empty && depth >= 200) {
        std::vector<Value> work;
        auto take = [&work](Value& v) {
          if (v.kind_ == Kind::kArray) {
            for (Value& x : v.array_) work.push_back(std::move(x));
            v.array_.clear();
          } else if (v.kind_ == Kind::kObject) {
            for (Member& m : v.object_) work.push_back(std::move(m.value));
            v.object_.clear();
          }
        };
        take(*this);
        while (!work.empty()) {
          Value v = std::move(work.back());
          work.pop_back();
          take(v);
        }
      }
      ++depth;
      if (kind_ == Kind::kArray) {
        array_.~vector();
      } else {
        object_.~vector();
      }
      --depth;
      break;
    }
  }
  kind_ = Kind::kNull;
  bool_ = false;
  native_number_ = false;
}

Result<int64_t> Value::Int64() const {
  int64_t n;
  if (kind_ == Kind::kNumber && detail::ParseInt(text_, n)) return n;
  return internal::MakeTypeError(kind_ == Kind::kNumber ? "number " + text_ : KindName(kind_), "int64", 0, "", "");
}

Result<uint64_t> Value::Uint64() const {
  uint64_t n;
  if (kind_ == Kind::kNumber && detail::ParseUint(text_, n)) return n;
  return internal::MakeTypeError(kind_ == Kind::kNumber ? "number " + text_ : KindName(kind_), "uint64", 0, "", "");
}

Result<double> Value::Double() const {
  double d;
  if (kind_ == Kind::kNumber && internal::IsValidNumber(text_) && detail::ParseFloat(text_, 64, d)) return d;
  return internal::MakeTypeError(kind_ == Kind::kNumber ? "number " + text_ : KindName(kind_), "float64", 0, "",
                                 "");
}

Value::Array& Value::array() {
  if (kind_ != Kind::kArray) {
    Release();
    Become(Kind::kArray);
  }
  return array_;
}

Value::Object& Value::object() {
  if (kind_ != Kind::kObject) {
    Release();
    Become(Kind::kObject);
  }
  return object_;
}

std::size_t Value::size() const {
  if (kind_ == Kind::kArray) return array_.size();
  if (kind_ == Kind::kObject) return object_.size();
  return 0;
}

const Value* Value::Find(std::string_view name) const {
  if (kind_ != Kind::kObject) return nullptr;
  for (const Member& m : object_) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

Value* Value::Find(std::string_view name) {
  return const_cast<Value*>(static_cast<const Value*>(this)->Find(name));
}

const Value& Value::operator[](std::string_view name) const {
  const Value* v = Find(name);
  return v ? *v : NullValue();
}

const Value& Value::operator[](std::size_t index) const {
  if (kind_ != Kind::kArray || index >= array_.size()) return NullValue();
  return array_[index];
}

void Value::Set(std::string name, Value v) {
  if (kind_ != Kind::kObject) object();
  if (Value* old = Find(name)) {
    *old = std::move(v);
    return;
  }
  object().push_back(Member{std::move(name), std::move(v)});
}

bool Value::Erase(std::string_view name) {
  if (kind_ != Kind::kObject) return false;
  for (auto it = object_.begin(); it != object_.end(); ++it) {
    if (it->name == name) {
      object_.erase(it);
      return true;
    }
  }
  return false;
}

void Value::Append(Value v) { array().push_back(std::move(v)); }

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::kNull: return true;
    case Value::Kind::kBool: return a.bool_ == b.bool_;
    case Value::Kind::kNumber:
    case Value::Kind::kString: return a.text_ == b.text_;
    case Value::Kind::kArray: return a.array_ == b.array_;
    case Value::Kind::kObject: return a.object_ == b.object_;
  }
  return false;
}

// --- Extra -----------------------------------------------------------------------

const Raw* Extra::Find(std::string_view name) const {
  auto it = members_.find(name);
  return it == members_.end() ? nullptr : &it->second;
}

bool Extra::Erase(std::string_view name) {
  auto it = members_.find(name);
  if (it == members_.end()) return false;
  members_.erase(it);
  return true;
}

std::string Extra::Text() const {
  if (members_.empty()) return "";
  Encoder e;
  e.Put('{');
  bool first = true;
  for (const auto& [name, raw] : members_) {
    if (!first) e.Put(',');
    first = false;
    e.String(name);
    e.Put(':');
    e.RawValue(raw);
  }
  e.Put('}');
  return std::move(e.out());
}

}  // namespace vantel::base::json
