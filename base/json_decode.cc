// The reader: walks a text, fills records, lists, maps and trees, and keeps
// the first type mismatch while reading on. A checking reader (Unmarshal's)
// also checks every byte it steps over, as strictly as the scanner, and
// stops at the first fault: one pass over the text instead of a check and
// then a read. Every step checks its bounds, so even a misused Decoder never
// reads past the text or loops forever.
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <iterator>
#include <new>
#include <unordered_map>
#include <vector>

#include <locale.h>

#include "base/base64.h"
#include "base/format.h"
#include "base/json.h"
#include "base/json_internal.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace vantel::base::json {
namespace {

inline bool IsNumberByte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits of a \u escape at s[i] ('\\' 'u' h h h h), else -1.
int32_t ReadU4(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int32_t r = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int h = HexValue(s[k]);
    if (h < 0) return -1;
    r = r * 16 + h;
  }
  return r;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal under simple case folding, rune by rune: "ſ" (U+017F) matches "s"
// and U+212A KELVIN SIGN matches "k", so the byte lengths may differ.
bool FoldEqual(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
    if (x < 0x80 && y < 0x80) {
      if (AsciiLower(static_cast<char>(x)) != AsciiLower(static_cast<char>(y))) return false;
      ++i;
      ++j;
      continue;
    }
    const utf8::Decoded ra = utf8::DecodeRune(a.substr(i));
    const utf8::Decoded rb = utf8::DecodeRune(b.substr(j));
    if (ra.rune != rb.rune && unicode::FoldKey(ra.rune) != unicode::FoldKey(rb.rune)) return false;
    i += ra.size;
    j += rb.size;
  }
  return i == a.size() && j == b.size();
}

// Member names are short: compared in place, the length first, without a
// library call.
inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

std::string_view TokenName(Decoder::Token t) {
  switch (t) {
    case Decoder::Token::kNull: return "null";
    case Decoder::Token::kBool: return "bool";
    case Decoder::Token::kNumber: return "number";
    case Decoder::Token::kString: return "string";
    case Decoder::Token::kArray: return "array";
    case Decoder::Token::kObject: return "object";
    case Decoder::Token::kEnd: break;
  }
  return "end of input";
}

// Whether an out-of-range decimal text is too large (rather than too small).
bool Overflows(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  long magnitude = 0;  // decimal exponent of the first non-zero digit
  bool seen = false, after_point = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    const char c = text[i];
    if (c == '.') {
      after_point = true;
    } else if (!seen && c == '0') {
      if (after_point) --magnitude;
    } else if (!seen) {
      seen = true;
      if (!after_point) ++magnitude;
    } else if (!after_point) {
      ++magnitude;
    }
  }
  if (!seen) return false;
  long exp = 0;
  if (i < text.size()) {
    ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    for (; i < text.size(); ++i) {
      if (exp < 100000) exp = exp * 10 + (text[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return magnitude + exp > 0;
}

}  // namespace

namespace internal {

Error MakeTypeError(std::string value, std::string type, int64_t offset, std::string struct_name,
                    std::string field) {
  std::string text = "json: cannot unmarshal " + value;
  if (!struct_name.empty() || !field.empty()) {
    text += " into Go struct field " + struct_name + "." + field + " of type " + type;
  } else {
    text += " into Go value of type " + type;
  }
  return Error::Make(UnmarshalTypeError{std::move(value), std::move(type), offset, std::move(struct_name),
                                        std::move(field)},
                     std::move(text));
}

}  // namespace internal

namespace detail {

bool ParseInt(std::string_view text, int64_t& out) {
  if (text.empty()) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool ParseUint(std::string_view text, uint64_t& out) {
  if (text.empty() || text[0] == '-') return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool ParseFloat(std::string_view text, int bits, double& out) {
  const char* end = text.data() + text.size();
  std::from_chars_result r;
  if (bits == 32) {
    float f = 0;
    r = std::from_chars(text.data(), end, f);
    out = f;
  } else {
    r = std::from_chars(text.data(), end, out);
  }
  if (r.ec == std::errc() && r.ptr == end) return true;
  if (r.ec != std::errc::result_out_of_range || r.ptr != end) return false;
  if (Overflows(text)) return false;
  // Too small: the nearest value, a subnormal or zero, as the classic reader
  // gives. strtod in the "C" locale finds it.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string copy(text);
  const double d = strtod_l(copy.c_str(), nullptr, c_locale);
  out = bits == 32 ? static_cast<double>(static_cast<float>(d)) : d;
  return true;
}

bool DecodeBytes(Decoder& d, json::Bytes& v) {
  switch (d.Peek()) {
    case Decoder::Token::kString: {
      std::string text;
      d.String(text);
      Result<std::string> bytes = base64::DecodeLenient(text, base64::Encoding::kStd);
      if (!bytes.ok()) {
        d.SaveError(bytes.error());
        return false;
      }
      v = json::Bytes(std::move(bytes).value());
      return true;
    }
    case Decoder::Token::kNull:
      d.Null();
      v.clear();
      return true;
    case Decoder::Token::kArray: {
      // A list of small numbers fills a byte string too.
      v.clear();
      if (d.BeginArray()) {
        do {
          uint8_t b = 0;
          Decode(d, b);
          v.push_back(static_cast<char>(b));
        } while (d.NextElement());
      }
      return true;
    }
    default:
      d.Mismatch("[]uint8");
      return false;
  }
}

namespace {

// Whether a member is named key exactly.
inline bool Named(const FieldInfo& f, std::string_view key) {
  return !f.extra && SameName(f.name, key);
}

const FieldInfo* Lookup(const RecordInfo& info, std::string_view key, std::size_t& hint) {
  // Members usually come in declared order, or in an order of their own
  // that repeats from one record to the next: look from the one after the
  // last match on, round to it. Names are unique, so any exact match is
  // the one.
  const std::size_t n = info.count;
  const std::size_t from = hint < n ? hint : 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = from + k < n ? from + k : from + k - n;
    if (Named(info.fields[i], key)) {
      hint = i + 1;
      return &info.fields[i];
    }
  }
  for (std::size_t i = 0; i < info.count; ++i) {
    const FieldInfo& f = info.fields[i];
    if (!f.extra && FoldEqual(f.name, key)) {
      hint = i + 1;
      return &f;
    }
  }
  return nullptr;
}

}  // namespace

void DecodeRecord(Decoder& d, void* rec, const RecordInfo& info) {
  const Decoder::Token t = d.Peek();
  if (t == Decoder::Token::kNull) {
    d.Null();
    return;
  }
  if (t != Decoder::Token::kObject) {
    d.Mismatch(info.type_name);
    return;
  }
  Extra* extra = info.extra_index >= 0 ? info.fields[info.extra_index].extra_of(rec) : nullptr;
  if (extra != nullptr) extra->clear();
  std::string_view key;
  if (!d.BeginObject(key)) return;
  std::size_t hint = 0;
  do {
    if (const FieldInfo* f = Lookup(info, key, hint)) {
      d.PushField(info.type_name, f->name);
      f->decode(d, rec);
      d.PopField();
    } else if (extra != nullptr) {
      std::string name(key);
      const std::string_view raw = d.TakeRaw();
      std::string compact;
      internal::AppendCompact(compact, raw, true, true);
      extra->Set(std::move(name), Raw(std::move(compact)));
    } else {
      if (d.disallows_unknown()) d.SaveError(Errorf("json: unknown field %q", key));
      d.Skip();
    }
  } while (d.NextMember(key));
}

}  // namespace detail

// --- Decoder -----------------------------------------------------------------------

Decoder::Token Decoder::Peek() {
  SkipSpace();
  if (pos_ < data_.size()) {
    switch (data_[pos_]) {
      case 'n': return Token::kNull;
      case 't':
      case 'f': return Token::kBool;
      case '"': return Token::kString;
      case '[': return Token::kArray;
      case '{': return Token::kObject;
      default:
        if (data_[pos_] == '-' || (data_[pos_] >= '0' && data_[pos_] <= '9')) return Token::kNumber;
    }
  }
  // Every Peek stands where a value must begin.
  if (checking_) Stop();
  return Token::kEnd;
}

bool Decoder::Open() {
  if (depth_ >= internal::kMaxDepth) {
    Stop();
    return false;
  }
  ++depth_;
  return true;
}

bool Decoder::Finish() {
  SkipSpace();
  return checking_ && !malformed_ && depth_ == 0 && pos_ == data_.size();
}

std::string_view Decoder::ScanString() {
  const std::size_t start = pos_;
  if (checking_) {
    // As strict as the scanner: no control byte, only the escapes JSON has.
    const std::string_view s = data_;
    std::size_t i = pos_ + 1;
    for (;;) {
      i = internal::SkipStringBytes(s, i, false);
      if (i >= s.size()) break;
      if (s[i] == '"') {
        pos_ = i + 1;
        return s.substr(start, pos_ - start);
      }
      if (s[i] != '\\' || ++i >= s.size()) break;
      const char e = s[i++];
      if (e == 'u') {
        std::size_t k = 0;
        while (k < 4 && i < s.size() && HexValue(s[i]) >= 0) ++k, ++i;
        if (k < 4) break;
      } else if (e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't' && e != '\\' && e != '/' && e != '"') {
        break;
      }
    }
    Stop();
    return std::string_view();
  }
  ++pos_;  // opening quote
  while (pos_ < data_.size()) {
    pos_ = internal::FindQuoteOrEscape(data_, pos_);
    if (pos_ >= data_.size()) break;
    if (data_[pos_] == '"') {
      ++pos_;
      return data_.substr(start, pos_ - start);
    }
    pos_ += 2;  // an escape: the next byte can't end the string
  }
  pos_ = data_.size();
  return data_.substr(start);
}

void Decoder::Skip() {
  if (checking_) {
    SkipSpace();
    const std::size_t end = internal::CheckedValueEnd(data_, pos_, depth_);
    if (end == std::string_view::npos) {
      Stop();
    } else {
      pos_ = end;
    }
    return;
  }
  switch (Peek()) {
    case Token::kString:
      ScanString();
      return;
    case Token::kNumber:
      Number();
      return;
    case Token::kNull:
    case Token::kBool:
      while (pos_ < data_.size() && data_[pos_] >= 'a' && data_[pos_] <= 'z') ++pos_;
      return;
    case Token::kArray:
    case Token::kObject: {
      // Without recursion: count brackets, stepping over strings whole.
      std::size_t depth = 0;
      while (pos_ < data_.size()) {
        const char c = data_[pos_];
        if (c == '"') {
          ScanString();
          continue;
        }
        ++pos_;
        if (c == '[' || c == '{') {
          ++depth;
        } else if (c == ']' || c == '}') {
          if (--depth == 0) return;
        }
      }
      return;
    }
    case Token::kEnd:
      if (pos_ < data_.size()) ++pos_;
      return;
  }
}

std::string_view Decoder::TakeRaw() {
  SkipSpace();
  const std::size_t start = pos_;
  Skip();
  return data_.substr(start, pos_ - start);
}

void Decoder::Null() {
  SkipSpace();
  if (data_.substr(pos_, 4) == "null") {
    pos_ += 4;
  } else if (checking_) {
    Stop();
  }
}

bool Decoder::Bool() {
  SkipSpace();
  if (data_.substr(pos_, 4) == "true") {
    pos_ += 4;
    return true;
  }
  if (data_.substr(pos_, 5) == "false") {
    pos_ += 5;
  } else if (checking_) {
    Stop();
  }
  return false;
}

std::string_view Decoder::Number() {
  SkipSpace();
  const std::size_t start = pos_;
  if (!checking_) {
    while (pos_ < data_.size() && IsNumberByte(data_[pos_])) ++pos_;
    return data_.substr(start, pos_ - start);
  }
  // The grammar's number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  const std::string_view s = data_;
  std::size_t i = pos_;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  bool ok;
  if (i < s.size() && s[i] == '0') {
    ++i;
    ok = true;
  } else {
    ok = digits();
  }
  if (ok && i < s.size() && s[i] == '.') {
    ++i;
    ok = digits();
  }
  if (ok && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    ok = digits();
  }
  if (!ok) {
    Stop();
    return std::string_view();
  }
  pos_ = i;
  return s.substr(start, i - start);
}

void Decoder::String(std::string& out) {
  SkipSpace();
  out.clear();
  if (pos_ >= data_.size() || data_[pos_] != '"') return;
  const std::size_t start = pos_ + 1;
  // Fast path: no escape and valid UTF-8 up to the closing quote (ASCII
  // without a call).
  std::size_t stop = internal::SkipStringBytes(data_, start, true);
  if (stop < data_.size() && static_cast<unsigned char>(data_[stop]) >= 0x80) stop = PlainEnd(stop);
  if (stop < data_.size() && data_[stop] == '"') {
    out.assign(data_.data() + start, stop - start);
    pos_ = stop + 1;
    return;
  }
  const std::string_view lit = ScanString();
  Unquote(lit.size() >= 2 ? lit.substr(1, lit.size() - 2) : std::string_view(), out);
}

// The first index from i on that ends a string literal's run of bytes that
// stand for themselves: printable ASCII and whole, valid UTF-8 runes. The
// literal is copied as it is when its closing quote is there.
std::size_t Decoder::PlainEnd(std::size_t i) const {
  for (;;) {
    i = internal::SkipStringBytes(data_, i, true);
    if (i >= data_.size() || static_cast<unsigned char>(data_[i]) < 0x80) return i;
    const utf8::Decoded d = utf8::DecodeRune(data_.substr(i));
    if (d.rune == utf8::kRuneError && d.size == 1) return i;  // replaced by U+FFFD when unquoted
    i += d.size;
  }
}

// The contents of a string literal (between the quotes) with escapes
// resolved and every invalid UTF-8 byte replaced by U+FFFD.
void Decoder::Unquote(std::string_view s, std::string& out) {
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      if (i + 1 >= s.size()) break;
      const char e = s[i + 1];
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          int32_t r = ReadU4(s, i);
          if (r < 0) return;
          i += 6;
          if (r >= 0xD800 && r < 0xE000) {
            // A surrogate pair joins into one rune; anything else is U+FFFD.
            const int32_t r2 = ReadU4(s, i);
            if (r < 0xDC00 && r2 >= 0xDC00 && r2 < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00);
              i += 6;
            } else {
              r = utf8::kRuneError;
            }
          }
          utf8::AppendRune(out, static_cast<char32_t>(r));
          continue;
        }
        default: out.push_back(e);  // '"', '\\', '/'
      }
      i += 2;
      continue;
    }
    if (c < 0x80) {
      std::size_t j = i + 1;
      while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80 && s[j] != '\\') ++j;
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (d.rune == utf8::kRuneError && d.size == 1) {
      utf8::AppendRune(out, utf8::kRuneError);
    } else {
      out.append(s.data() + i, d.size);
    }
    i += d.size;
  }
}

// A checking read's step into an array or object (white space before it
// skipped): false when the container is empty (read whole) or the text is
// not one (the read stops).
bool Decoder::Enter(char open, char close) {
  if (pos_ >= data_.size() || data_[pos_] != open || !Open()) {
    Stop();
    return false;
  }
  ++pos_;
  SkipSpace();
  if (pos_ < data_.size() && data_[pos_] == close) {
    ++pos_;
    --depth_;
    return false;
  }
  return true;
}

bool Decoder::BeginArray() {
  SkipSpace();
  // The element's Peek checks what stands after the bracket.
  if (checking_) return Enter('[', ']');
  if (pos_ < data_.size() && data_[pos_] == '[') ++pos_;
  SkipSpace();
  if (pos_ >= data_.size()) return false;
  if (data_[pos_] == ']') {
    ++pos_;
    return false;
  }
  return true;
}

bool Decoder::NextElement() {
  SkipSpace();
  if (pos_ >= data_.size()) {
    if (checking_) Stop();
    return false;
  }
  const char c = data_[pos_++];
  if (checking_ && c != ',') {
    if (c == ']') {
      --depth_;
    } else {
      Stop();
    }
  }
  return c == ',';
}

bool Decoder::BeginObject(std::string_view& key) {
  SkipSpace();
  if (checking_) return Enter('{', '}') && ReadMember(key, true);
  if (pos_ < data_.size() && data_[pos_] == '{') ++pos_;
  SkipSpace();
  if (pos_ >= data_.size() || data_[pos_] != '"') {
    if (pos_ < data_.size()) ++pos_;  // the closing brace
    return false;
  }
  return ReadMember(key, true);
}

bool Decoder::NextMember(std::string_view& key) { return ReadMember(key, false); }

bool Decoder::ReadMember(std::string_view& key, bool first) {
  SkipSpace();
  if (!first) {
    if (pos_ >= data_.size()) {
      if (checking_) Stop();
      return false;
    }
    const char c = data_[pos_++];
    if (c != ',') {
      if (checking_) {
        if (c == '}') {
          --depth_;
        } else {
          Stop();
        }
      }
      return false;
    }
    SkipSpace();
  }
  if (pos_ >= data_.size() || data_[pos_] != '"') {
    if (checking_) Stop();
    return false;
  }
  const std::size_t start = pos_ + 1;
  std::size_t stop = internal::SkipStringBytes(data_, start, true);
  if (stop < data_.size() && static_cast<unsigned char>(data_[stop]) >= 0x80) stop = PlainEnd(stop);
  if (stop < data_.size() && data_[stop] == '"') {
    key = data_.substr(start, stop - start);  // as written: no copy
    pos_ = stop + 1;
  } else {
    const std::string_view lit = ScanString();
    key_.clear();
    Unquote(lit.size() >= 2 ? lit.substr(1, lit.size() - 2) : std::string_view(), key_);
    key = key_;
  }
  SkipSpace();
  if (pos_ < data_.size() && data_[pos_] == ':') {
    ++pos_;
  } else if (checking_) {
    Stop();
    return false;
  }
  return true;
}

void Decoder::ReadScalar(Value& slot) {
  switch (Peek()) {
    case Token::kNull:
      Null();
      return;
    case Token::kBool:
      slot.Become(Value::Kind::kBool);
      slot.bool_ = Bool();
      return;
    // Texts are built at their final size in one step: most of a tree's
    // leaves are strings, and assigning into an empty one costs more.
    case Token::kNumber: {
      const std::string_view text = Number();
      new (&slot.text_) std::string(text);
      slot.kind_ = Value::Kind::kNumber;
      return;
    }
    case Token::kString: {
      const std::size_t start = pos_ + 1;  // Peek stands at the opening quote
      std::size_t stop = internal::SkipStringBytes(data_, start, true);
      if (stop < data_.size() && static_cast<unsigned char>(data_[stop]) >= 0x80) stop = PlainEnd(stop);
      if (stop < data_.size() && data_[stop] == '"') {
        new (&slot.text_) std::string(data_.data() + start, stop - start);
        pos_ = stop + 1;
      } else {
        new (&slot.text_) std::string();
        String(slot.text_);
      }
      slot.kind_ = Value::Kind::kString;
      return;
    }
    case Token::kEnd:
    case Token::kArray:
    case Token::kObject:
      Skip();
      return;
  }
}

void Decoder::ReadValue(Value& out) {
  const Token first = Peek();
  if (first != Token::kArray && first != Token::kObject) {
    Value v;
    ReadScalar(v);
    out = std::move(v);
    return;
  }
  // The elements of each open container gather in a list kept for its
  // depth and move once, into storage of their exact number, when it
  // closes; the lists keep their room from one container to the next, so a
  // tree costs one allocation per container. An explicit stack of the open
  // containers stands for recursion, so depth costs no machine stack. A
  // depth's list only grows while its container is the innermost open one,
  // so the places the stack holds in the lists above stay put.
  struct Level {
    Value* value;
    bool first = true;
    std::unordered_map<std::string, std::size_t> index;  // member places, for big objects
  };
  constexpr std::size_t kIndexFrom = 16;
  Value root;
  std::vector<Level> stack;
  std::vector<Value::Array> elements;   // by depth
  std::vector<Value::Object> members;   // by depth
  auto open = [&](Value& slot) {
    if (checking_ && !Open()) return;
    const std::size_t depth = stack.size();
    if (data_[pos_] == '[') {
      slot.Become(Value::Kind::kArray);
      if (elements.size() <= depth) elements.resize(depth + 1);
      elements[depth].clear();
    } else {
      slot.Become(Value::Kind::kObject);
      if (members.size() <= depth) members.resize(depth + 1);
      members[depth].clear();
    }
    ++pos_;
    stack.push_back(Level{&slot});
  };
  auto close = [&] {
    const std::size_t depth = stack.size() - 1;
    Value& v = *stack.back().value;
    if (v.kind_ == Value::Kind::kArray) {
      Value::Array& from = elements[depth];
      v.array_.assign(std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
      from.clear();
    } else {
      Value::Object& from = members[depth];
      v.object_.assign(std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
      from.clear();
    }
    stack.pop_back();
    if (checking_) --depth_;
  };
  // The place of the member named key in the innermost object: a repeated
  // name keeps its first place and takes the last value.
  auto member = [&](Level& f, std::string_view key) -> Value& {
    Value::Object& obj = members[stack.size() - 1];
    if (obj.size() >= kIndexFrom) {
      if (f.index.empty()) {
        for (std::size_t i = 0; i < obj.size(); ++i) f.index.emplace(obj[i].name, i);
      }
      auto [it, added] = f.index.try_emplace(std::string(key), obj.size());
      if (!added) {
        obj[it->second].value = Value();
        return obj[it->second].value;
      }
    } else {
      for (Value::Member& m : obj) {
        if (SameName(m.name, key)) {
          m.value = Value();
          return m.value;
        }
      }
    }
    Value::Member& m = obj.emplace_back();
    m.name.assign(key.data(), key.size());
    return m.value;
  };
  open(root);
  while (!stack.empty()) {
    SkipSpace();
    if (pos_ >= data_.size()) {
      // A truncated text or a fault a checking read met (or a misused
      // Decoder): what is open keeps what was read.
      if (checking_) Stop();
      while (!stack.empty()) close();
      break;
    }
    Level& f = stack.back();
    const bool is_object = f.value->kind_ == Value::Kind::kObject;
    const char c = data_[pos_];
    if (c == (is_object ? '}' : ']')) {
      ++pos_;
      close();
      continue;
    }
    if (!f.first) {
      if (c != ',') {
        Stop();
        continue;
      }
      ++pos_;
    }
    f.first = false;
    Value* slot;
    if (is_object) {
      std::string_view key;
      if (!ReadMember(key, true)) {
        Stop();
        continue;
      }
      slot = &member(f, key);
    } else {
      slot = &elements[stack.size() - 1].emplace_back();
    }
    const Token t = Peek();
    if (t == Token::kArray || t == Token::kObject) {
      open(*slot);
      continue;
    }
    ReadScalar(*slot);
  }
  out = std::move(root);
}

// --- errors -------------------------------------------------------------------------

void Decoder::SaveError(Error err) {
  if (err_.ok()) err_ = std::move(err);
}


void Decoder::Mismatch(std::string_view type) {
  const Token t = Peek();
  Skip();
  if (!err_.ok()) return;
  std::string record, path;
  if (!fields_.empty()) {
    record = std::string(fields_.back().record);
    for (const Frame& f : fields_) {
      if (!path.empty()) path += '.';
      path += f.field;
    }
  }
  err_ = internal::MakeTypeError(std::string(TokenName(t)), std::string(type), static_cast<int64_t>(pos_),
                                 std::move(record), std::move(path));
}

void Decoder::MismatchNumber(std::string_view text, std::string_view type) {
  if (!err_.ok()) return;
  std::string record, path;
  if (!fields_.empty()) {
    record = std::string(fields_.back().record);
    for (const Frame& f : fields_) {
      if (!path.empty()) path += '.';
      path += f.field;
    }
  }
  err_ = internal::MakeTypeError("number " + std::string(text), std::string(type), static_cast<int64_t>(pos_),
                                 std::move(record), std::move(path));
}

}  // namespace vantel::base::json
