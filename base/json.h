// Protocol JSON: the one JSON codec of the program. Every record that travels
// on the wire or sits in a file is written and read with it, byte for byte as
// the daemon's own library does with its default options.
//
// A record is declared once, next to its struct, at namespace scope in the
// struct's own namespace:
//
//   struct InitLine {
//     std::string kind;
//     std::string sid;
//     uint16_t cols = 0;
//     std::vector<std::string> args;
//     std::optional<bool> x;
//     json::Raw payload;
//   };
//   VANTEL_JSON(InitLine, (kind, "kind"), (sid, "sid", json::omitempty),
//               (cols, "cols", json::omitempty), (args, "args"),
//               (x, "x", json::omitempty), (payload, "payload", json::omitempty))
//
//   VANTEL_ASSIGN_OR_RETURN(std::string text, json::Marshal(line));
//   VANTEL_TRY(json::Unmarshal(text, line));
//
// Writing: members in declared order, compact, no final newline. omitempty
// leaves a member out when it is false, 0, "", an empty list or map, an
// absent optional, an empty Raw or a null Value; a nested record is never
// left out. Strings escape `"` `\` and control bytes (\b \f \n \r \t, else
// \u00XX), `<` `>` `&` as \u003c \u003e \u0026, U+2028 and U+2029, and write
// every invalid UTF-8 byte as \ufffd. Map keys are sorted by bytes. Floats are
// written with the fewest digits that read back (float with 32-bit ones), in
// the plain form for 1e-6 <= |f| < 1e21 ("12345678901234567000") and the
// exponent form otherwise ("1e-7", "1e+21"); NaN and infinities are an error
// ("json: unsupported value: NaN").
//
// Nil and empty lists: std::vector, std::map and json::Bytes have no "nil"
// of their own, so an EMPTY one counts as nil and is written as `null` unless
// omitempty drops it. To write an empty list as `[]` (or an empty map as `{}`,
// empty bytes as `""`), declare the member std::optional<...>: nullopt is
// written `null` (or dropped under omitempty), an engaged value is always
// written as itself, even when empty. Reading `null` into a list, map, Bytes
// or optional clears it; reading `null` into anything else leaves it as it was.
// A value of the wrong type for an absent optional list, map or Bytes (or
// bad base64) leaves it absent. Byte strings read padded standard base64,
// line breaks skipped and unused trailing bits ignored ("QR==" is "A").
//
// Reading: exactly one value with white space around it. Member names match
// exactly first, then under simple Unicode case folding ("ſ" matches "s",
// U+212A KELVIN SIGN matches "k"); unknown members are
// ignored; of repeated members the last wins. Invalid UTF-8 in strings reads as
// U+FFFD (one per bad byte); a lone surrogate escape reads as U+FFFD. More
// than 10,000 nested arrays and objects is a syntax error ("invalid character
// '[' exceeded max depth"); nothing recurses on the input's depth. A syntax
// error leaves the target untouched. A type mismatch ("json: cannot unmarshal
// string into Go struct field InitLine.cols of type uint16") does not stop the
// decoding: the rest is still read and the first mismatch is returned.
//
// Member types: bool, every integer width (and enums, as their underlying
// integer), float, double, std::string, json::Bytes, json::Raw, json::Value,
// std::vector<T>, std::map<std::string, T>, std::optional<T>, other records,
// and types with their own JsonEncode/JsonDecode (see "Custom codecs" below).
//
// Unknown-member keeping: a record may declare one json::Extra member, with an
// empty name: `(unknown, "")`. Reading then keeps every member whose name is
// not (case-insensitively) one of the record's names in it. Writing a record
// whose Extra is not empty writes its members AND the kept ones all sorted by
// name; with an empty Extra, the declared order holds.
//
// Custom codecs: a type T that is not a record gets a JSON form from free
// functions in its own namespace (found by argument-dependent lookup):
//   void JsonEncode(json::Encoder& e, const T& v);   // write exactly one value
//   void JsonDecode(json::Decoder& d, T& v);         // read exactly one value
//   bool JsonEmpty(const T& v);                      // optional: for omitempty
//   std::string JsonTypeName(const T*);              // optional: for messages
// JsonDecode reads with Peek() and the token readers; on a value it cannot
// take it calls d.Mismatch("its type name"), which also skips the value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace vantel::base::json {

// --- member options ----------------------------------------------------------

struct Option {
  unsigned bits;
};
// Leave the member out when it holds its empty value.
inline constexpr Option omitempty{1};

// --- value types ---------------------------------------------------------------

// A byte string; travels as standard padded base64 text. Empty counts as nil.
class Bytes : public std::string {
 public:
  using std::string::string;
  Bytes() = default;
  Bytes(std::string s) : std::string(std::move(s)) {}  // NOLINT(implicit)
  explicit Bytes(std::string_view s) : std::string(s) {}
};

// A JSON value kept verbatim: reading stores the exact input bytes of the value
// (`null` included); writing compacts it and applies the string escapes of
// `<` `>` `&` U+2028 U+2029. An empty Raw is nil: written `null`, dropped by
// omitempty. Writing a Raw that is not valid JSON is an error.
class Raw : public std::string {
 public:
  using std::string::string;
  Raw() = default;
  Raw(std::string s) : std::string(std::move(s)) {}  // NOLINT(implicit)
  explicit Raw(std::string_view s) : std::string(s) {}
};

// A dynamic JSON tree. Objects keep their members in input order (a repeated
// name keeps the place of its first appearance and the value of its last);
// numbers keep their text. Writing sorts object members by name, as a map is
// written, and writes numbers as their text.
class Value {
 public:
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  struct Member;
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  Value();
  Value(std::nullptr_t);  // NOLINT(implicit)
  Value(bool b);          // NOLINT(implicit)
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Value(I i) : Value(NumberTag{}, std::to_string(i)) { native_number_ = true; }  // NOLINT(implicit)
  Value(double d);                                      // NOLINT(implicit) number in the writer's float form
  Value(std::string s);                                 // NOLINT(implicit)
  Value(std::string_view s);                            // NOLINT(implicit)
  Value(const char* s);                                 // NOLINT(implicit)
  Value(Array a);                                       // NOLINT(implicit)
  Value(Object o);                                      // NOLINT(implicit)
  // A number given by its JSON text (checked when written).
  static Value Number(std::string text);
  static Value EmptyArray();
  static Value EmptyObject();

  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_bool() const { return kind_ == Kind::kBool; }
  bool is_number() const { return kind_ == Kind::kNumber; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_object() const { return kind_ == Kind::kObject; }

  // false unless a true bool.
  bool bool_value() const { return kind_ == Kind::kBool && bool_; }
  // The text of a string, the JSON text of a number, else "".
  const std::string& text() const { return HasText() ? text_ : NoText(); }
  // A number made in the program from an integer or a floating value, as
  // opposed to one read or given as JSON text (Number, a decoded document).
  // Its text is the same either way; equality does not look at it.
  bool native_number() const { return kind_ == Kind::kNumber && native_number_; }
  // A number as an integer (no fraction, no exponent, in range) or a float.
  Result<int64_t> Int64() const;
  Result<uint64_t> Uint64() const;
  Result<double> Double() const;

  // Elements of an array / members of an object (empty for other kinds). The
  // mutable forms turn a value of any other kind into an empty array / object
  // first.
  const Array& array() const { return kind_ == Kind::kArray ? array_ : NoArray(); }
  Array& array();
  const Object& object() const { return kind_ == Kind::kObject ? object_ : NoObject(); }
  Object& object();
  // Number of elements or members.
  std::size_t size() const;

  // The member with exactly this name, or null.
  const Value* Find(std::string_view name) const;
  Value* Find(std::string_view name);
  // The member / element, or a null Value when absent.
  const Value& operator[](std::string_view name) const;
  const Value& operator[](std::size_t index) const;
  // Sets a member (replacing one of the same name in place, else appending);
  // a value that is not an object becomes an empty object first.
  void Set(std::string name, Value v);
  bool Erase(std::string_view name);
  // Appends an element; a value that is not an array becomes an empty one first.
  void Append(Value v);

  // Same kind and same content; numbers by text, object members in order.
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class Decoder;  // builds trees in place
  struct NumberTag {};
  Value(NumberTag, std::string text);

  bool HasText() const { return kind_ == Kind::kNumber || kind_ == Kind::kString; }
  static const std::string& NoText();
  static const Array& NoArray();
  static const Object& NoObject();
  // A null value becomes one of kind k, its text, elements or members
  // empty and ready to fill.
  void Become(Kind k);
  void TakeFrom(Value&& o) noexcept;  // into a value holding nothing
  void CopyFrom(const Value& o);      // into a value holding nothing
  void Release() noexcept;            // ends what the kind holds; null after

  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  bool native_number_ = false;
  // Only the member of the kind lives: a tree is mostly leaves, and a value
  // is a third of the size of one holding all three.
  union {
    std::string text_;  // kNumber, kString
    Array array_;       // kArray
    Object object_;     // kObject
  };
};

struct Value::Member {
  std::string name;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// The unknown members of a record (see the top of this file): name -> the
// compacted JSON text of its value, sorted by name.
class Extra {
 public:
  bool empty() const { return members_.empty(); }
  std::size_t size() const { return members_.size(); }
  const std::map<std::string, Raw, std::less<>>& members() const { return members_; }
  const Raw* Find(std::string_view name) const;
  void Set(std::string name, Raw value) { members_[std::move(name)] = std::move(value); }
  bool Erase(std::string_view name);
  void clear() { members_.clear(); }
  // The kept members as one JSON object, sorted by name; "" when empty.
  std::string Text() const;
  friend bool operator==(const Extra&, const Extra&) = default;

 private:
  std::map<std::string, Raw, std::less<>> members_;
};

// --- error payloads (also reachable with base::As<T>) ---------------------------

// Malformed JSON text. Text(): the message, e.g.
// "invalid character 'x' looking for beginning of value".
struct SyntaxError {
  std::string msg;
  int64_t offset = 0;  // bytes read before the error
};

// A JSON value that does not fit the member it is read into.
struct UnmarshalTypeError {
  std::string value;  // "string", "number", "number 1.5", "bool", "array", "object"
  std::string type;   // the member's type, e.g. "uint16", "[]string"
  int64_t offset = 0;
  std::string struct_name;  // innermost record, when inside one
  std::string field;        // dotted member path from the top record
};

// --- entry points ----------------------------------------------------------------

class Encoder;
class Decoder;
// How an Encoder writes strings. The default is the protocol's; a writer
// whose readers show the text, rather than embed it in a page, leaves `<`
// `>` `&` unescaped (U+2028 and U+2029 stay escaped, so one value stays one
// line for every reader).
struct EncodeOptions {
  bool escape_html = true;
};


template <class T>
Result<std::string> Marshal(const T& v);
// Marshal with the writer's options.
template <class T>
Result<std::string> Marshal(const T& v, EncodeOptions opts);
// Marshal, then Indent: each element on its own line starting with `prefix`
// and one `indent` per level; ": " after names.
template <class T>
Result<std::string> MarshalIndent(const T& v, std::string_view prefix, std::string_view indent);
template <class T>
Error Unmarshal(std::string_view data, T& v);

// What a read allows beyond the default.
struct DecodeOptions {
  // A member that names nothing of the record it is read into (a record
  // with a json::Extra member keeps it instead) fails the read with
  // `json: unknown field "name"`; like a type mismatch it does not stop the
  // reading, and the first failure is the one returned.
  bool disallow_unknown = false;
};
template <class T>
Error Unmarshal(std::string_view data, T& v, DecodeOptions opts);
// Reads only the first value of data (white space before it skipped) and
// ignores whatever follows it, as a stream reader takes one value off a
// stream: returns the offset just past that value.
template <class T>
Result<std::size_t> UnmarshalFirst(std::string_view data, T& v, DecodeOptions opts = {});
// The syntax check of the first value of data alone: the offset just past it.
Result<std::size_t> FirstValueEnd(std::string_view data);

// A syntax check of one JSON text (the error is a SyntaxError).
Error Valid(std::string_view data);
// `data` without insignificant white space; with escape_html, `<` `>` `&`
// U+2028 U+2029 inside strings escaped too.
Result<std::string> Compact(std::string_view data, bool escape_html = false);
// Re-indents one JSON text (see MarshalIndent).
Result<std::string> Indent(std::string_view data, std::string_view prefix, std::string_view indent);
// Appends s as a JSON string literal, with the writer's escapes; without
// escape_html, `<` `>` `&` are written as they are (U+2028 and U+2029 stay
// escaped either way).
void AppendQuoted(std::string& out, std::string_view s, bool escape_html = true);


// --- writer and reader (also the interface of custom codecs) -------------------------

// Appends JSON to a string. The first failure is kept and later writes go on
// harmlessly; the text is worthless once error() is set.
class Encoder {
 public:
  Encoder() = default;
  explicit Encoder(EncodeOptions opts) : opts_(opts) {}
  std::string& out() { return out_; }
  const Error& error() const { return err_; }
  void Fail(Error err);

  void Null() { out_.append("null"); }
  void Bool(bool b) { out_.append(b ? "true" : "false"); }
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Float(double v, int bits = 64);
  void String(std::string_view s) { AppendQuoted(out_, s, opts_.escape_html); }
  void Bytes(std::string_view data);
  void RawValue(std::string_view raw);  // compacted and escaped; nil when empty
  void Tree(const Value& v);
  void Put(char c) { out_.push_back(c); }

 private:
  std::string out_;
  Error err_;
  EncodeOptions opts_;
};

// Reads one JSON text. A plain Decoder trusts that the text was already
// checked for syntax, so only type mismatches are reported. A checking one
// (what Unmarshal makes) checks the text as it reads: at the first fault it
// stops reading, and Finish() says whether the whole text was one
// well-formed value read to its end; the fault's words come from Valid,
// which the reader runs only then.
class Decoder {
 public:
  enum class Token : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject, kEnd };
  struct Checking {};

  explicit Decoder(std::string_view data) : data_(data) {}
  Decoder(std::string_view data, Checking) : data_(data), checking_(true) {}

  // Kind of the next value (white space skipped).
  Token Peek();
  void Skip();                 // the next value, whatever it is
  std::string_view TakeRaw();  // the next value's exact bytes
  void Null();
  bool Bool();
  std::string_view Number();       // the number's text
  void String(std::string& out);   // unescaped, invalid UTF-8 as U+FFFD
  void ReadValue(Value& out);      // any value as a tree
  // Arrays: if (d.BeginArray()) do { element } while (d.NextElement());
  bool BeginArray();
  bool NextElement();
  // Objects: if (d.BeginObject(key)) do { value } while (d.NextMember(key));
  // `key` stays valid until the next call on this Decoder.
  bool BeginObject(std::string_view& key);
  bool NextMember(std::string_view& key);

  // Records a mismatch of the next value with `type` (once: the first wins)
  // and skips the value.
  void Mismatch(std::string_view type);
  // Records a number that does not fit `type` (already consumed).
  void MismatchNumber(std::string_view text, std::string_view type);
  // Keeps err as the result unless an earlier failure was kept.
  void SaveError(Error err);
  const Error& error() const { return err_; }
  bool failed() const { return !err_.ok(); }

  // Member path of mismatch messages; pushed by the record reader (for
  // every member read, so they stay in line).
  void PushField(std::string_view record, std::string_view field) { fields_.push_back(Frame{record, field}); }
  void PopField() {
    if (!fields_.empty()) fields_.pop_back();
  }

  // Whether a record's unknown member is a failure (DecodeOptions).
  void DisallowUnknown(bool on) { disallow_unknown_ = on; }
  bool disallows_unknown() const { return disallow_unknown_; }

  // A checking Decoder: no fault was met, every value opened was closed,
  // and only white space follows what was read. false too when a custom
  // reader left part of its value unread: the text is then checked apart.
  bool Finish();

 private:
  // A checking read met a fault: nothing more is read.
  void Stop() {
    malformed_ = true;
    pos_ = data_.size();
  }
  bool Open();  // a checking read enters an array or object: false past the depth limit
  bool Enter(char open, char close);  // Open, past the bracket: false when empty or malformed
  void SkipSpace() {
    while (pos_ < data_.size() && static_cast<unsigned char>(data_[pos_]) <= ' ' &&
           (data_[pos_] == ' ' || data_[pos_] == '\n' || data_[pos_] == '\t' || data_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool ReadMember(std::string_view& key, bool first);
  std::string_view ScanString();  // raw literal including quotes
  std::size_t PlainEnd(std::size_t i) const;
  void Unquote(std::string_view lit, std::string& out);
  void ReadScalar(Value& slot);  // a fresh slot: null, bool, number or string

  std::string_view data_;
  std::size_t pos_ = 0;
  Error err_;
  bool disallow_unknown_ = false;
  bool checking_ = false;
  bool malformed_ = false;
  std::size_t depth_ = 0;  // arrays and objects open (checking reads)
  std::string key_;
  struct Frame {
    std::string_view record;
    std::string_view field;
  };
  std::vector<Frame> fields_;
};

// --- binding machinery ----------------------------------------------------------------

namespace detail {

struct FieldInfo {
  std::string_view name;
  bool omitempty = false;
  bool extra = false;
  void (*encode)(Encoder&, const void*) = nullptr;
  bool (*empty)(const void*) = nullptr;
  void (*decode)(Decoder&, void*) = nullptr;
  Extra* (*extra_of)(void*) = nullptr;
};

struct RecordInfo {
  std::string_view type_name;
  const FieldInfo* fields = nullptr;
  std::size_t count = 0;
  int extra_index = -1;
};

void EncodeRecord(Encoder& e, const void* rec, const RecordInfo& info);
void DecodeRecord(Decoder& d, void* rec, const RecordInfo& info);
bool ParseInt(std::string_view text, int64_t& out);
bool ParseUint(std::string_view text, uint64_t& out);
// Go's float reading: false for out-of-range (not for underflow to zero).
bool ParseFloat(std::string_view text, int bits, double& out);
void AppendIndent(std::string& out, std::string_view compact, std::string_view prefix, std::string_view indent);
// Reads a byte string (base64 text, a list of numbers, or null); false when
// the value could not fill it (wrong type or bad base64, error recorded).
bool DecodeBytes(Decoder& d, json::Bytes& v);

template <class T>
concept Record = requires(const T* p) {
  { VantelJsonRecord(p) } -> std::same_as<const RecordInfo&>;
};
template <class T>
concept Custom = requires(Encoder& e, Decoder& d, const T& c, T& m) {
  JsonEncode(e, c);
  JsonDecode(d, m);
};
template <class T>
concept CustomEmpty = requires(const T& c) {
  { JsonEmpty(c) } -> std::convertible_to<bool>;
};
template <class T>
concept CustomName = requires(const T* p) {
  { JsonTypeName(p) } -> std::convertible_to<std::string>;
};

template <class T>
inline constexpr bool kIsInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
    !std::is_same_v<T, char32_t>;

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class V, class C, class A>
struct IsMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class>
inline constexpr bool kAlwaysFalse = false;

template <class T>
std::string TypeName() {
  if constexpr (CustomName<T>) {
    return JsonTypeName(static_cast<const T*>(nullptr));
  } else if constexpr (Custom<T>) {
    return "value";
  } else if constexpr (std::is_enum_v<T>) {
    return TypeName<std::underlying_type_t<T>>();
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (kIsInteger<T>) {
    return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_same_v<T, float>) {
    return "float32";
  } else if constexpr (std::is_same_v<T, double>) {
    return "float64";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, json::Bytes>) {
    return "[]uint8";
  } else if constexpr (std::is_same_v<T, Raw>) {
    return "json.RawMessage";
  } else if constexpr (std::is_same_v<T, Value>) {
    return "interface {}";
  } else if constexpr (IsVector<T>::value) {
    return "[]" + TypeName<typename T::value_type>();
  } else if constexpr (IsMap<T>::value) {
    return "map[string]" + TypeName<typename T::mapped_type>();
  } else if constexpr (IsOptional<T>::value) {
    return "*" + TypeName<typename T::value_type>();
  } else if constexpr (Record<T>) {
    return std::string(VantelJsonRecord(static_cast<const T*>(nullptr)).type_name);
  } else {
    return "value";
  }
}

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (CustomEmpty<T>) {
    return JsonEmpty(v);
  } else if constexpr (Custom<T>) {
    return false;
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<std::underlying_type_t<T>>(v) == 0;
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (kIsInteger<T> || std::is_floating_point_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, json::Bytes> ||
                       std::is_same_v<T, Raw> || IsVector<T>::value || IsMap<T>::value) {
    return v.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.is_null();
  } else {
    return false;  // records are never empty
  }
}

template <class T>
void Encode(Encoder& e, const T& v);
template <class T>
void Decode(Decoder& d, T& v);

// Writes a list, map or byte string as itself even when empty (the optional
// case: an engaged empty list is `[]`, not nil).
template <class T>
void EncodeNonNil(Encoder& e, const T& v) {
  if constexpr (IsVector<T>::value) {
    e.Put('[');
    bool first = true;
    for (const auto& x : v) {
      if (!first) e.Put(',');
      first = false;
      Encode(e, x);
    }
    e.Put(']');
  } else if constexpr (IsMap<T>::value) {
    e.Put('{');
    bool first = true;
    for (const auto& [k, x] : v) {
      if (!first) e.Put(',');
      first = false;
      e.String(k);
      e.Put(':');
      Encode(e, x);
    }
    e.Put('}');
  } else if constexpr (std::is_same_v<T, json::Bytes>) {
    e.Bytes(v);
  } else {
    Encode(e, v);
  }
}

template <class T>
void Encode(Encoder& e, const T& v) {
  if constexpr (Custom<T>) {
    JsonEncode(e, v);
  } else if constexpr (std::is_enum_v<T>) {
    Encode(e, static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    e.Bool(v);
  } else if constexpr (kIsInteger<T> && std::is_signed_v<T>) {
    e.Int(static_cast<int64_t>(v));
  } else if constexpr (kIsInteger<T>) {
    e.Uint(static_cast<uint64_t>(v));
  } else if constexpr (std::is_same_v<T, float>) {
    e.Float(v, 32);
  } else if constexpr (std::is_same_v<T, double>) {
    e.Float(v, 64);
  } else if constexpr (std::is_same_v<T, std::string>) {
    e.String(v);
  } else if constexpr (std::is_same_v<T, Raw>) {
    e.RawValue(v);
  } else if constexpr (std::is_same_v<T, json::Bytes> || IsVector<T>::value || IsMap<T>::value) {
    if (v.empty()) {
      e.Null();
    } else {
      EncodeNonNil(e, v);
    }
  } else if constexpr (IsOptional<T>::value) {
    if (!v.has_value()) {
      e.Null();
    } else {
      EncodeNonNil(e, *v);
    }
  } else if constexpr (std::is_same_v<T, Value>) {
    e.Tree(v);
  } else if constexpr (Record<T>) {
    EncodeRecord(e, &v, VantelJsonRecord(static_cast<const T*>(nullptr)));
  } else {
    static_assert(kAlwaysFalse<T>, "json: this type has no JSON form (declare it with VANTEL_JSON or give it JsonEncode/JsonDecode)");
  }
}

template <class I>
void DecodeInteger(Decoder& d, I& v) {
  switch (d.Peek()) {
    case Decoder::Token::kNull:
      d.Null();
      return;
    case Decoder::Token::kNumber: {
      const std::string_view text = d.Number();
      if constexpr (std::is_signed_v<I>) {
        int64_t n;
        if (ParseInt(text, n) && n >= static_cast<int64_t>(std::numeric_limits<I>::min()) &&
            n <= static_cast<int64_t>(std::numeric_limits<I>::max())) {
          v = static_cast<I>(n);
          return;
        }
      } else {
        uint64_t n;
        if (ParseUint(text, n) && n <= static_cast<uint64_t>(std::numeric_limits<I>::max())) {
          v = static_cast<I>(n);
          return;
        }
      }
      d.MismatchNumber(text, TypeName<I>());
      return;
    }
    default:
      d.Mismatch(TypeName<I>());
  }
}

template <class T>
void Decode(Decoder& d, T& v) {
  using Token = Decoder::Token;
  if constexpr (Custom<T>) {
    JsonDecode(d, v);
  } else if constexpr (std::is_enum_v<T>) {
    auto u = static_cast<std::underlying_type_t<T>>(v);
    DecodeInteger(d, u);
    v = static_cast<T>(u);
  } else if constexpr (std::is_same_v<T, bool>) {
    const Token t = d.Peek();
    if (t == Token::kBool) {
      v = d.Bool();
    } else if (t == Token::kNull) {
      d.Null();
    } else {
      d.Mismatch("bool");
    }
  } else if constexpr (kIsInteger<T>) {
    DecodeInteger(d, v);
  } else if constexpr (std::is_floating_point_v<T>) {
    const Token t = d.Peek();
    if (t == Token::kNumber) {
      const std::string_view text = d.Number();
      double f;
      if (ParseFloat(text, std::is_same_v<T, float> ? 32 : 64, f)) {
        v = static_cast<T>(f);
      } else {
        d.MismatchNumber(text, TypeName<T>());
      }
    } else if (t == Token::kNull) {
      d.Null();
    } else {
      d.Mismatch(TypeName<T>());
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    const Token t = d.Peek();
    if (t == Token::kString) {
      d.String(v);
    } else if (t == Token::kNull) {
      d.Null();
    } else {
      d.Mismatch("string");
    }
  } else if constexpr (std::is_same_v<T, json::Bytes>) {
    DecodeBytes(d, v);
  } else if constexpr (std::is_same_v<T, Raw>) {
    const std::string_view raw = d.TakeRaw();
    v.assign(raw.data(), raw.size());
  } else if constexpr (std::is_same_v<T, Value>) {
    d.ReadValue(v);
  } else if constexpr (IsVector<T>::value) {
    const Token t = d.Peek();
    if (t == Token::kArray) {
      v.clear();
      if (d.BeginArray()) {
        // Room for a few at once: most lists read are short, and growing
        // one by one moves every element at each step.
        if (v.capacity() == 0) v.reserve(4);
        do {
          Decode(d, v.emplace_back());
        } while (d.NextElement());
      }
    } else if (t == Token::kNull) {
      d.Null();
      v.clear();
    } else {
      d.Mismatch(TypeName<T>());
    }
  } else if constexpr (IsMap<T>::value) {
    const Token t = d.Peek();
    if (t == Token::kObject) {
      std::string_view key;
      if (d.BeginObject(key)) {
        do {
          // Each value is read in its place: a large value moved in after
          // its read costs as much again. A file this program wrote has its
          // keys in order, so each goes in at the end without a search. A
          // repeated key starts again from nothing, as a value read on its
          // own and assigned would.
          const std::size_t before = v.size();
          const auto at = v.try_emplace(v.end(), std::string(key));
          if (v.size() == before) at->second = typename T::mapped_type{};
          Decode(d, at->second);
        } while (d.NextMember(key));
      }
    } else if (t == Token::kNull) {
      d.Null();
      v.clear();
    } else {
      d.Mismatch(TypeName<T>());
    }
  } else if constexpr (IsOptional<T>::value) {
    using U = typename T::value_type;
    if (d.Peek() == Token::kNull) {
      d.Null();
      v.reset();
    } else if (v.has_value()) {
      Decode(d, *v);
    } else if constexpr (std::is_same_v<U, json::Bytes>) {
      // A value that cannot fill a list, map or byte string leaves the member
      // absent: an engaged empty one would be written as [], {} or "".
      json::Bytes x;
      if (DecodeBytes(d, x)) v = std::move(x);
    } else if constexpr (IsVector<U>::value || IsMap<U>::value) {
      const bool fits = d.Peek() == (IsVector<U>::value ? Token::kArray : Token::kObject);
      U x{};
      Decode(d, x);
      if (fits) v = std::move(x);
    } else {
      v.emplace();
      Decode(d, *v);
    }
  } else if constexpr (Record<T>) {
    DecodeRecord(d, &v, VantelJsonRecord(static_cast<const T*>(nullptr)));
  } else {
    static_assert(kAlwaysFalse<T>, "json: this type has no JSON form (declare it with VANTEL_JSON or give it JsonEncode/JsonDecode)");
  }
}

template <class C, class T>
C MemberClass(T C::*);
template <class C, class T>
T MemberType(T C::*);

template <auto M>
void EncodeMember(Encoder& e, const void* rec) {
  using C = decltype(MemberClass(M));
  Encode(e, static_cast<const C*>(rec)->*M);
}
template <auto M>
bool EmptyMember(const void* rec) {
  using C = decltype(MemberClass(M));
  return IsEmpty(static_cast<const C*>(rec)->*M);
}
template <auto M>
void DecodeMember(Decoder& d, void* rec) {
  using C = decltype(MemberClass(M));
  Decode(d, static_cast<C*>(rec)->*M);
}
template <auto M>
Extra* ExtraMember(void* rec) {
  using C = decltype(MemberClass(M));
  return &(static_cast<C*>(rec)->*M);
}

template <auto M, class... O>
constexpr FieldInfo MakeField(std::string_view name, O... opts) {
  static_assert((std::is_same_v<O, Option> && ...), "json: member options are json::omitempty");
  using T = decltype(MemberType(M));
  FieldInfo f;
  f.name = name;
  if constexpr (std::is_same_v<T, Extra>) {
    static_assert(sizeof...(O) == 0, "json: a json::Extra member takes no options");
    f.extra = true;
    f.extra_of = &ExtraMember<M>;
  } else {
    f.omitempty = (((opts.bits & omitempty.bits) != 0) || ... || false);
    f.encode = &EncodeMember<M>;
    f.empty = &EmptyMember<M>;
    f.decode = &DecodeMember<M>;
  }
  return f;
}

template <class... F>
constexpr std::array<FieldInfo, sizeof...(F)> Table(F... f) {
  return {f...};
}

// What a checked read fills before it replaces v: a copy of v, so that
// members the text leaves out keep their values; a tree is read whole.
template <class T>
T ReadTarget(const T& v) {
  if constexpr (std::is_same_v<T, Value>) {
    (void)v;
    return Value();
  } else {
    return v;
  }
}

template <std::size_t N>
constexpr bool NamesValid(const std::array<FieldInfo, N>& t) {
  for (std::size_t i = 0; i < N; ++i) {
    if (t[i].extra != t[i].name.empty()) return false;
    for (std::size_t j = i + 1; j < N; ++j) {
      if (!t[i].extra && t[i].name == t[j].name) return false;
    }
  }
  return true;
}

template <std::size_t N>
constexpr int ExtraIndex(const std::array<FieldInfo, N>& t) {
  int found = -1;
  for (std::size_t i = 0; i < N; ++i) {
    if (t[i].extra) found = found == -1 ? static_cast<int>(i) : -2;
  }
  return found;
}

}  // namespace detail

template <class T>
Result<std::string> Marshal(const T& v, EncodeOptions opts) {
  Encoder e(opts);
  detail::Encode(e, v);
  if (e.error()) return e.error();
  return std::move(e.out());
}

template <class T>
Result<std::string> Marshal(const T& v) {
  return Marshal(v, EncodeOptions{});
}

template <class T>
Result<std::string> MarshalIndent(const T& v, std::string_view prefix, std::string_view indent) {
  Encoder e;
  detail::Encode(e, v);
  if (e.error()) return e.error();
  std::string out;
  detail::AppendIndent(out, e.out(), prefix, indent);
  return out;
}

template <class T>
Error Unmarshal(std::string_view data, T& v) {
  return Unmarshal(data, v, DecodeOptions{});
}

template <class T>
Error Unmarshal(std::string_view data, T& v, DecodeOptions opts) {
  if constexpr (std::is_copy_constructible_v<T> && std::is_move_assignable_v<T>) {
    // Checked while it is read, into a copy that replaces v only when the
    // whole text holds: a syntax error leaves v as it was. A tree is read
    // whole into a fresh value, so it needs no copy.
    T read = detail::ReadTarget(v);
    Decoder d(data, Decoder::Checking{});
    d.DisallowUnknown(opts.disallow_unknown);
    detail::Decode(d, read);
    if (d.Finish()) {
      v = std::move(read);
      return d.error();
    }
    // Malformed, or a custom reader stopped short of its value's end: the
    // check names the fault, and a text that passes it is read as below.
  }
  VANTEL_TRY(Valid(data));
  Decoder d(data);
  d.DisallowUnknown(opts.disallow_unknown);
  detail::Decode(d, v);
  return d.error();
}

template <class T>
Result<std::size_t> UnmarshalFirst(std::string_view data, T& v, DecodeOptions opts) {
  VANTEL_ASSIGN_OR_RETURN(std::size_t end, FirstValueEnd(data));
  Decoder d(data.substr(0, end));
  d.DisallowUnknown(opts.disallow_unknown);
  detail::Decode(d, v);
  if (d.failed()) return d.error();
  return end;
}

}  // namespace vantel::base::json

// --- the declaration macro ---------------------------------------------------------------

// VANTEL_JSON(Type, (member, "name"[, json::omitempty])...): the JSON form of
// Type, members in this order. Use at namespace scope in Type's namespace;
// members must be accessible there. Up to 256 members. A json::Extra member is
// declared with an empty name: (unknown, "").
#define VANTEL_JSON(Type, ...)                                                                          \
  [[maybe_unused]] inline const ::vantel::base::json::detail::RecordInfo& VantelJsonRecord(const Type*) { \
    static constexpr auto kFields =                                                                     \
        ::vantel::base::json::detail::Table(VANTEL_JSON_DETAIL_FOR_EACH(Type, __VA_ARGS__));            \
    static_assert(::vantel::base::json::detail::NamesValid(kFields),                                    \
                  "json: member names must be unique and non-empty (empty only for json::Extra)");      \
    static_assert(::vantel::base::json::detail::ExtraIndex(kFields) != -2,                              \
                  "json: at most one json::Extra member");                                              \
    static constexpr ::vantel::base::json::detail::RecordInfo kInfo{                                    \
        #Type, kFields.data(), kFields.size(), ::vantel::base::json::detail::ExtraIndex(kFields)};       \
    return kInfo;                                                                                       \
  }

#define VANTEL_JSON_DETAIL_PARENS ()
#define VANTEL_JSON_DETAIL_EXPAND(...) \
  VANTEL_JSON_DETAIL_EXPAND4(VANTEL_JSON_DETAIL_EXPAND4(VANTEL_JSON_DETAIL_EXPAND4(VANTEL_JSON_DETAIL_EXPAND4(__VA_ARGS__))))
#define VANTEL_JSON_DETAIL_EXPAND4(...) \
  VANTEL_JSON_DETAIL_EXPAND3(VANTEL_JSON_DETAIL_EXPAND3(VANTEL_JSON_DETAIL_EXPAND3(VANTEL_JSON_DETAIL_EXPAND3(__VA_ARGS__))))
#define VANTEL_JSON_DETAIL_EXPAND3(...) \
  VANTEL_JSON_DETAIL_EXPAND2(VANTEL_JSON_DETAIL_EXPAND2(VANTEL_JSON_DETAIL_EXPAND2(VANTEL_JSON_DETAIL_EXPAND2(__VA_ARGS__))))
#define VANTEL_JSON_DETAIL_EXPAND2(...) \
  VANTEL_JSON_DETAIL_EXPAND1(VANTEL_JSON_DETAIL_EXPAND1(VANTEL_JSON_DETAIL_EXPAND1(VANTEL_JSON_DETAIL_EXPAND1(__VA_ARGS__))))
#define VANTEL_JSON_DETAIL_EXPAND1(...) __VA_ARGS__
#define VANTEL_JSON_DETAIL_FOR_EACH(T, ...) \
  __VA_OPT__(VANTEL_JSON_DETAIL_EXPAND(VANTEL_JSON_DETAIL_FOR_EACH_STEP(T, __VA_ARGS__)))
#define VANTEL_JSON_DETAIL_FOR_EACH_STEP(T, entry, ...) \
  VANTEL_JSON_DETAIL_FIELD(T, entry)                    \
  __VA_OPT__(, VANTEL_JSON_DETAIL_FOR_EACH_AGAIN VANTEL_JSON_DETAIL_PARENS(T, __VA_ARGS__))
#define VANTEL_JSON_DETAIL_FOR_EACH_AGAIN() VANTEL_JSON_DETAIL_FOR_EACH_STEP
#define VANTEL_JSON_DETAIL_UNPAREN(...) __VA_ARGS__
#define VANTEL_JSON_DETAIL_CALL(m, args) m args
#define VANTEL_JSON_DETAIL_FIELD(T, entry) \
  VANTEL_JSON_DETAIL_CALL(VANTEL_JSON_DETAIL_FIELD_I, (T, VANTEL_JSON_DETAIL_UNPAREN entry))
#define VANTEL_JSON_DETAIL_FIELD_I(T, member, ...) \
  ::vantel::base::json::detail::MakeField<&T::member>(__VA_ARGS__)
