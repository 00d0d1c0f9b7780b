#include "core/extension/strict_json.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/utf8.h"
#include "core/extension/manifest.h"

namespace vantel::extension {

JsonValue::JsonValue() = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

const JsonValue* JsonObject::Find(std::string_view name) const {
  for (const JsonMember& m : members) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

base::Error NotJSON() { return ManifestFail("manifest", "not JSON"); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes that end a run of plain string bytes: the quote, the backslash,
// the control bytes, and EF, with which U+FFFD begins.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 0x20; ++b) t[static_cast<std::size_t>(b)] = true;
  t['"'] = t['\\'] = t[0xEF] = true;
  return t;
}();

// A recursive reader over the whole text; the depth limit bounds the
// recursion.
class Reader {
 public:
  explicit Reader(std::string_view data) : d_(data) {}

  base::Error Value(int depth, JsonValue& out) {
    if (depth > kMaxJsonDepth) return NotJSON();
    SkipSpace();
    if (i_ >= d_.size()) return NotJSON();
    switch (d_[i_]) {
      case '{':
        return Object(depth, out);
      case '[':
        return Array(depth, out);
      case '"':
        out.kind = JsonValue::Kind::kString;
        return String(out.text);
      case 't':
        out.kind = JsonValue::Kind::kBool;
        out.boolean = true;
        return Literal("true");
      case 'f':
        out.kind = JsonValue::Kind::kBool;
        return Literal("false");
      case 'n':
        out.kind = JsonValue::Kind::kNull;
        return Literal("null");
      default:
        out.kind = JsonValue::Kind::kNumber;
        return Number(out.text);
    }
  }

  void SkipSpace() {
    while (i_ < d_.size() && (d_[i_] == ' ' || d_[i_] == '\t' || d_[i_] == '\n' || d_[i_] == '\r')) ++i_;
  }

  bool AtEnd() const { return i_ == d_.size(); }

 private:
  bool Take(char c) {
    SkipSpace();
    if (i_ < d_.size() && d_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  base::Error Object(int depth, JsonValue& out) {
    ++i_;  // '{'
    out.kind = JsonValue::Kind::kObject;
    std::vector<JsonMember>& members = out.object.members;
    // Manifest objects are small, so names are compared one by one; a large
    // object gets a set of its names once it grows past a few.
    constexpr std::size_t kLinear = 16;
    std::unordered_set<std::string> names;
    if (Take('}')) return {};
    members.reserve(8);  // a manifest object's usual size, in one allocation
    for (;;) {
      SkipSpace();
      if (i_ >= d_.size() || d_[i_] != '"') return NotJSON();
      // Read in place; on any failure the whole document is refused.
      JsonMember& member = members.emplace_back();
      VANTEL_TRY(String(member.name));
      const std::string& name = member.name;
      bool repeated = false;
      if (members.size() <= kLinear) {
        repeated = std::any_of(members.begin(), members.end() - 1, [&](const JsonMember& m) { return m.name == name; });
      } else {
        if (names.empty()) {
          for (auto m = members.begin(); m != members.end() - 1; ++m) names.insert(m->name);
        }
        repeated = !names.insert(name).second;
      }
      if (repeated) return ManifestFail("manifest", "duplicate key");
      if (!Take(':')) return NotJSON();
      VANTEL_TRY(Value(depth + 1, member.value));
      if (Take(',')) continue;
      if (Take('}')) return {};
      return NotJSON();
    }
  }

  base::Error Array(int depth, JsonValue& out) {
    ++i_;  // '['
    out.kind = JsonValue::Kind::kArray;
    if (Take(']')) return {};
    out.array.reserve(4);
    for (;;) {
      VANTEL_TRY(Value(depth + 1, out.array.emplace_back()));
      if (Take(',')) continue;
      if (Take(']')) return {};
      return NotJSON();
    }
  }

  base::Error Literal(std::string_view word) {
    if (d_.substr(i_, word.size()) != word) return NotJSON();
    i_ += word.size();
    return {};
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, kept as written.
  base::Error Number(std::string& out) {
    const std::size_t start = i_;
    if (i_ < d_.size() && d_[i_] == '-') ++i_;
    if (i_ >= d_.size() || !IsDigit(d_[i_])) return NotJSON();
    if (d_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < d_.size() && IsDigit(d_[i_])) ++i_;
    }
    if (i_ < d_.size() && d_[i_] == '.') {
      ++i_;
      if (i_ >= d_.size() || !IsDigit(d_[i_])) return NotJSON();
      while (i_ < d_.size() && IsDigit(d_[i_])) ++i_;
    }
    if (i_ < d_.size() && (d_[i_] == 'e' || d_[i_] == 'E')) {
      ++i_;
      if (i_ < d_.size() && (d_[i_] == '+' || d_[i_] == '-')) ++i_;
      if (i_ >= d_.size() || !IsDigit(d_[i_])) return NotJSON();
      while (i_ < d_.size() && IsDigit(d_[i_])) ++i_;
    }
    out.assign(d_.substr(start, i_ - start));
    return {};
  }

  // Four hex digits at i_, or -1.
  int Hex4() {
    if (d_.size() - i_ < 4) return -1;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = HexDigit(d_[i_ + static_cast<std::size_t>(k)]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    i_ += 4;
    return v;
  }

  // A string literal at i_ (the opening quote), unescaped into out. The
  // input is known to be valid UTF-8, so bytes above 0x7F pass as they are.
  base::Error String(std::string& out) {
    ++i_;  // '"'
    out.clear();
    for (;;) {
      if (i_ >= d_.size()) return NotJSON();
      const char c = d_[i_];
      if (c == '"') {
        ++i_;
        break;
      }
      if (static_cast<unsigned char>(c) < 0x20) return NotJSON();
      if (c != '\\') {
        // A run of plain bytes, copied at once. U+FFFD is EF BF BD.
        std::size_t stop = i_;
        for (;;) {
          while (stop < d_.size() && !kStringStop[static_cast<unsigned char>(d_[stop])]) ++stop;
          if (stop == d_.size() || d_[stop] != '\xEF') break;
          if (d_.substr(stop, kReplacement.size()) == kReplacement) return NotJSON();
          ++stop;
        }
        out.append(d_.substr(i_, stop - i_));
        i_ = stop;
        continue;
      }
      if (++i_ >= d_.size()) return NotJSON();
      const char e = d_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          int r = Hex4();
          if (r < 0) return NotJSON();
          if (r >= 0xD800 && r <= 0xDFFF) {
            // Only a high surrogate escaped right before a low one makes a
            // character; anything else reads as U+FFFD, which is refused.
            if (r >= 0xDC00 || d_.substr(i_, 2) != "\\u") return NotJSON();
            i_ += 2;
            const int lo = Hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) return NotJSON();
            r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
          }
          if (r == 0xFFFD) return NotJSON();
          base::utf8::AppendRune(out, static_cast<char32_t>(r));
          break;
        }
        default:
          return NotJSON();
      }
    }
    return {};
  }

  std::string_view d_;
  std::size_t i_ = 0;
};

}  // namespace

base::Result<JsonValue> LoadJSON(std::string_view data) {
  if (data.substr(0, kBOM.size()) == kBOM || !base::utf8::ValidString(data)) return NotJSON();
  Reader r(data);
  JsonValue v;
  VANTEL_TRY(r.Value(0, v));
  r.SkipSpace();
  if (!r.AtEnd()) return NotJSON();
  return v;
}

}  // namespace vantel::extension
