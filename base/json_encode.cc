// The writer: string escapes, numbers, byte strings, raw values, trees and
// records (declared order, or all members sorted when unknown ones are kept).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "base/json.h"
#include "base/json_internal.h"
#include "base/utf8.h"

namespace vantel::base::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes written as they are inside a string: printable ASCII except `"` `\`
// `<` `>` `&`.
constexpr std::array<bool, 128> kSafe = [] {
  // The range takes in 0x7f as well, which JSON lets stand unescaped in a string.
  std::array<bool, 128> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = false;
  return t;
}();

// Expects a NaN or an infinity: a finite v would be labelled as one of the infinities, so the
// caller tests with isfinite first.
std::string NonFiniteText(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, bool escape_html) {
  // Room for the text and its two quotes; escapes are longer than what they replace and may make
  // the string grow again.
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // kSafe has 128 entries, so this lookup relies on the b < 0x80 test around it.
      if (kSafe[b] || (!escape_html && (b == '<' || b == '>' || b == '&'))) {
        ++i;
        continue;
      }
      out.append(s.data() + start, i - start);
      switch (b) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          // Control bytes and the HTML-sensitive `<` `>` `&`.
          out.append("\\u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 15]);
      }
      start = ++i;
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    // The size tells a decoding failure from a U+FFFD properly encoded in the input, which takes
    // three bytes and is copied like other text.
    if (d.rune == utf8::kRuneError && d.size == 1) {
      out.append(s.data() + start, i - start);
      out.append("\\ufffd");
      // One bad byte is consumed at a time, so a cut-off sequence such as \xe2\x80 gives two
      // replacements.
      start = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      // Line and paragraph separators end lines in some script readers.
      out.append(s.data() + start, i - start);
      // These escapes do not depend on escape_html: they go out in both modes.
      out.append(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += d.size;
      start = i;
      continue;
    }
    i += d.size;
  }
  out.append(s.data() + start, s.size() - start);
  out.push_back('"');
}

namespace internal {

void AppendFloat(std::string& out, double v, int bits) { out += FormatFloatShortest(v, bits); }

// Follows the JSON number grammar: an optional minus, an integer part, an optional fraction and an
// optional exponent. After a leading 0 no further digit is taken, so "01" stops at i = 1 and fails
// the final length check.
bool IsValidNumber(std::string_view s) {
  std::size_t i = 0;
  // The bounds check is part of the test, so a text that ends early, such as "1." or "1e+",
  // returns false without reading past the end.
  auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  if (i < s.size() && s[i] == '-') ++i;
  // Also refuses the empty text and a lone minus, and makes the read of s[i] below valid.
  if (!digit(i)) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == s.size();
}

}  // namespace internal

void Encoder::Fail(Error err) {
  // The first failure is kept and later ones are dropped. Writing goes on after it, which is why
  // callers put a null where the bad value would stand.
  if (err_.ok()) err_ = std::move(err);
}

void Encoder::Int(int64_t v) {
  // The longest int64 text has 20 characters with its minus sign, so to_chars cannot run out of
  // room and its error code needs no check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void Encoder::Uint(uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void Encoder::Float(double v, int bits) {
  // JSON has no spelling for NaN or the infinities. The null keeps the output well formed while
  // the error is recorded.
  if (!std::isfinite(v)) {
    Fail(MakeError("json: unsupported value: " + NonFiniteText(v)));
    out_.append("null");
    return;
  }
  internal::AppendFloat(out_, v, bits);
}

void Encoder::Bytes(std::string_view data) {
  // The standard base64 alphabet holds nothing that needs escaping, so the quotes are put on
  // directly, without AppendQuoted.
  out_.push_back('"');
  base64::AppendEncoded(out_, data, base64::Encoding::kStd);
  out_.push_back('"');
}

void Encoder::RawValue(std::string_view raw) {
  if (raw.empty()) {
    out_.append("null");
    return;
  }
  // The text is checked before it is appended, so a broken raw value cannot spoil the document
  // around it; null takes its place.
  if (Error err = Valid(raw)) {
    Fail(MakeError("json: error calling MarshalJSON for type json.RawMessage: " + err.Text()));
    out_.append("null");
    return;
  }
  internal::AppendCompact(out_, raw, opts_.escape_html, true);
}

namespace {

// Writes one scalar, or opens a container and returns true.
bool TreeScalar(Encoder& e, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      e.Null();
      return false;
    case Value::Kind::kBool:
      e.Bool(v.bool_value());
      return false;
    case Value::Kind::kNumber: {
      const std::string& t = v.text();
      // Number text is written as it is held, so 1.50 stays 1.50; it has to pass the grammar check
      // first, because nothing else stops a malformed text here.
      if (t.empty()) {
        e.Put('0');  // an empty number text stands for 0
      } else if (internal::IsValidNumber(t)) {
        e.out().append(t);
      } else {
        // These three spellings get the same message that Float gives for a non-finite double.
        if (t == "NaN" || t == "+Inf" || t == "-Inf") {
          e.Fail(MakeError("json: unsupported value: " + t));
        } else {
          e.Fail(MakeError("json: invalid number literal " + base::Quote(t)));
        }
        e.Null();
      }
      return false;
    }
    case Value::Kind::kString:
      e.String(v.text());
      return false;
    case Value::Kind::kArray:
      e.Put('[');
      return true;
    case Value::Kind::kObject:
      e.Put('{');
      return true;
  }
  return false;
}

}  // namespace

// Without recursion, so that a tree of any depth writes in bounded stack.
void Encoder::Tree(const Value& root) {
  // One container being written. `v` and `members` point into the tree, which must therefore stay
  // unchanged until the write ends; `next` is the index of the child to write next.
  struct Level {
    const Value* v;
    std::size_t next = 0;
    std::vector<const Value::Member*> members;  // objects: sorted by name, as a map is written
  };
  std::vector<Level> stack;
  // A scalar is finished inside TreeScalar and pushes nothing. A container has just its opening
  // bracket written; the loop below writes its children and the closing one.
  auto open = [&](const Value& v) {
    if (!TreeScalar(*this, v)) return;
    Level l{&v};
    if (v.is_object()) {
      l.members.reserve(v.object().size());
      for (const Value::Member& m : v.object()) l.members.push_back(&m);
      // A stable sort keeps members with the same name in their tree order, and both are written.
      std::stable_sort(l.members.begin(), l.members.end(),
                       [](const Value::Member* a, const Value::Member* b) { return a->name < b->name; });
    }
    stack.push_back(std::move(l));
  };
  open(root);
  while (!stack.empty()) {
    Level& l = stack.back();
    const bool is_object = l.v->is_object();
    const std::size_t n = is_object ? l.members.size() : l.v->array().size();
    // An empty container gets here on its first turn and closes at once, giving [] or {}.
    if (l.next == n) {
      Put(is_object ? '}' : ']');
      stack.pop_back();
      continue;
    }
    if (l.next > 0) Put(',');
    const Value* child;
    if (is_object) {
      const Value::Member* m = l.members[l.next];
      String(m->name);
      Put(':');
      child = &m->value;
    } else {
      child = &l.v->array()[l.next];
    }
    // Must come before the open call, because pushing a level can move the vector's storage and
    // leave `l` dangling.
    ++l.next;
    open(*child);  // may grow the stack: `l` is not used after this
  }
}

namespace detail {

// Writes a record in one of two ways. Without kept unknown members the fields go straight to the
// output in declared order. With them the values are encoded first, then put together with the
// kept members in name order.
void EncodeRecord(Encoder& e, const void* rec, const RecordInfo& info) {
  const Extra* extra =
      info.extra_index >= 0 ? info.fields[info.extra_index].extra_of(const_cast<void*>(rec)) : nullptr;
  std::string& out = e.out();
  if (extra == nullptr || extra->empty()) {
    out.push_back('{');
    bool first = true;
    for (std::size_t i = 0; i < info.count; ++i) {
      const FieldInfo& f = info.fields[i];
      // The field that holds the kept members is not a member itself, so it is passed over here
      // and in the sorted form.
      if (f.extra || (f.omitempty && f.empty(rec))) continue;
      if (!first) out.push_back(',');
      first = false;
      AppendQuoted(out, f.name);
      out.push_back(':');
      f.encode(e, rec);
    }
    out.push_back('}');
    return;
  }

  // With kept unknown members the record is written as one map of its
  // members and the kept ones: every member sorted by name.
  struct Piece {
    std::string_view name;
    std::size_t begin = 0, end = 0;  // the value's text inside `values`
    const Raw* raw = nullptr;        // or a kept member
  };
  std::vector<Piece> pieces;
  // The values are encoded at the end of the real output, then moved to `values`, and the output
  // is cut back to this length. The ranges are relative to it: values 1 and "x" give the text 1"x"
  // with the ranges [0, 1) and [1, 4).
  const std::size_t base = out.size();
  for (std::size_t i = 0; i < info.count; ++i) {
    const FieldInfo& f = info.fields[i];
    if (f.extra || (f.omitempty && f.empty(rec))) continue;
    const std::size_t b = out.size();
    f.encode(e, rec);
    pieces.push_back(Piece{f.name, b - base, out.size() - base, nullptr});
  }
  // Limits the search below to the declared members, because `pieces` grows inside the loop. A
  // kept member with the name of a written field is dropped and the field wins; if omitempty left
  // the field out, the kept one is written.
  const std::size_t written = pieces.size();
  for (const auto& member : extra->members()) {
    const std::string& name = member.first;
    const bool taken = std::any_of(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(written),
                                   [&](const Piece& p) { return p.name == name; });
    if (!taken) pieces.push_back(Piece{name, 0, 0, &member.second});
  }
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.name < b.name; });
  // The copy has to be made before the resize, which discards the text that the ranges refer to.
  const std::string values = out.substr(base);
  out.resize(base);
  out.push_back('{');
  bool first = true;
  for (const Piece& p : pieces) {
    if (!first) out.push_back(',');
    first = false;
    AppendQuoted(out, p.name);
    out.push_back(':');
    if (p.raw != nullptr) {
      // Goes through the raw writer, so a kept member is checked again and compacted, and a broken
      // one fails the whole encode.
      e.RawValue(*p.raw);
    } else {
      out.append(values, p.begin, p.end - p.begin);
    }
  }
  out.push_back('}');
}

}  // namespace detail
}  // namespace vantel::base::json
