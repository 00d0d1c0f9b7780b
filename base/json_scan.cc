// The syntax check (Valid; the words of every read's syntax error, and the
// check of what a read skips whole), and the text-to-text passes (compact,
// indent). The check walks the input once, without recursion, and
// reports the first fault with the classic scanner's words, so a hostile text
// (deep nesting, truncation, stray bytes) costs one linear pass and no stack.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_internal.h"

namespace vantel::base::json {
namespace {

using internal::kMaxDepth;

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// How the scanner names a byte in a message: 'x', '\n', '\x01', '"', '\''.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string s = "'";
  static const char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\a': s += "\\a"; break;
    case '\b': s += "\\b"; break;
    case '\f': s += "\\f"; break;
    case '\n': s += "\\n"; break;
    case '\r': s += "\\r"; break;
    case '\t': s += "\\t"; break;
    case '\v': s += "\\v"; break;
    case '\\': s += "\\\\"; break;
    default:
      if (c < 0x20 || c == 0x7f) {
        s += "\\x";
        s += kHex[c >> 4];
        s += kHex[c & 15];
      } else if (c < 0x7f) {
        s += static_cast<char>(c);
      } else if (c < 0xa1 || c == 0xad) {
        // The byte read as the code point of the same number; these ones are
        // not printable, so they are spelled as escapes.
        s += "\\u00";
        s += kHex[c >> 4];
        s += kHex[c & 15];
      } else {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
      }
  }
  s += "'";
  return s;
}

class Scanner {
 public:
  // first_only: the scan ends with the first complete value, whatever
  // follows it; end() tells where.
  // depth: arrays and objects already open around s.
  explicit Scanner(std::string_view s, bool first_only = false, std::size_t depth = 0)
      : s_(s), first_only_(first_only), max_depth_(depth < kMaxDepth ? kMaxDepth - depth : 0) {}
  std::size_t end() const { return i_; }

  Error Run() {
    std::vector<char> stack;
  value:
    SkipSpace();
    if (AtEnd()) return Eof();
    switch (s_[i_]) {
      case '{':
        if (stack.size() >= max_depth_) return Fail("exceeded max depth");
        stack.push_back('{');
        ++i_;
        SkipSpace();
        if (AtEnd()) return Eof();
        if (s_[i_] == '}') {
          ++i_;
          stack.pop_back();
          goto end_value;
        }
        goto key;
      case '[':
        if (stack.size() >= max_depth_) return Fail("exceeded max depth");
        stack.push_back('[');
        ++i_;
        SkipSpace();
        if (AtEnd()) return Eof();
        if (s_[i_] == ']') {
          ++i_;
          stack.pop_back();
          goto end_value;
        }
        goto value;
      case '"':
        if (!String()) return err_;
        goto end_value;
      case 't':
        if (!Literal("true")) return err_;
        goto end_value;
      case 'f':
        if (!Literal("false")) return err_;
        goto end_value;
      case 'n':
        if (!Literal("null")) return err_;
        goto end_value;
      default:
        if (s_[i_] == '-' || IsDigit(s_[i_])) {
          if (!Number()) return err_;
          goto end_value;
        }
        return Fail("looking for beginning of value");
    }
  key:
    // At a non-space byte, inside an object, where a member name must start.
    if (s_[i_] != '"') return Fail("looking for beginning of object key string");
    if (!String()) return err_;
    SkipSpace();
    if (AtEnd()) return Eof();
    if (s_[i_] != ':') return Fail("after object key");
    ++i_;
    goto value;
  end_value:
    if (stack.empty() && first_only_) return Error();
    SkipSpace();
    if (stack.empty()) {
      if (!AtEnd()) return Fail("after top-level value");
      return Error();
    }
    if (AtEnd()) return Eof();
    if (stack.back() == '{') {
      if (s_[i_] == ',') {
        ++i_;
        SkipSpace();
        if (AtEnd()) return Eof();
        goto key;
      }
      if (s_[i_] == '}') {
        ++i_;
        stack.pop_back();
        goto end_value;
      }
      return Fail("after object key:value pair");
    }
    if (s_[i_] == ',') {
      ++i_;
      goto value;
    }
    if (s_[i_] == ']') {
      ++i_;
      stack.pop_back();
      goto end_value;
    }
    return Fail("after array element");
  }

 private:
  bool AtEnd() const { return i_ >= s_.size(); }
  void SkipSpace() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }

  // An error about the byte at i_; at the end of the input the classic
  // scanner feeds one blank, so a half-read token names ' '.
  Error Fail(std::string_view context) {
    const unsigned char c = AtEnd() ? ' ' : static_cast<unsigned char>(s_[i_]);
    const int64_t offset = AtEnd() ? static_cast<int64_t>(s_.size()) : static_cast<int64_t>(i_ + 1);
    err_ = internal::MakeSyntaxError("invalid character " + QuoteChar(c) + " " + std::string(context), offset);
    return err_;
  }
  Error Eof() {
    err_ = internal::MakeSyntaxError("unexpected end of JSON input", static_cast<int64_t>(s_.size()));
    return err_;
  }

  bool String() {
    // The index lives in a local while the literal is read: the scan is most
    // of the check, and a member would be stored back at every step.
    const std::string_view s = s_;
    std::size_t i = i_ + 1;  // past the opening quote
    auto fail = [&](std::string_view context) {
      i_ = i;
      Fail(context);
      return false;
    };
    for (;;) {
      i = internal::SkipStringBytes(s, i, false);
      if (i >= s.size()) {
        i_ = i;
        Eof();
        return false;
      }
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        i_ = i + 1;
        return true;
      }
      if (c != '\\') return fail("in string literal");  // a control byte
      ++i;
      if (i >= s.size()) return fail("in string escape code");
      switch (s[i]) {
        case 'b': case 'f': case 'n': case 'r': case 't': case '\\': case '/': case '"':
          ++i;
          continue;
        case 'u':
          ++i;
          for (int k = 0; k < 4; ++k) {
            if (i >= s.size() || !IsHex(s[i])) return fail("in \\u hexadecimal character escape");
            ++i;
          }
          continue;
        default:
          return fail("in string escape code");
      }
    }
  }

  bool Number() {
    if (s_[i_] == '-') {
      ++i_;
      if (AtEnd() || !IsDigit(s_[i_])) {
        Fail("in numeric literal");
        return false;
      }
    }
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (!AtEnd() && IsDigit(s_[i_])) ++i_;
    }
    if (!AtEnd() && s_[i_] == '.') {
      ++i_;
      if (AtEnd() || !IsDigit(s_[i_])) {
        Fail("after decimal point in numeric literal");
        return false;
      }
      while (!AtEnd() && IsDigit(s_[i_])) ++i_;
    }
    if (!AtEnd() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!AtEnd() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (AtEnd() || !IsDigit(s_[i_])) {
        Fail("in exponent of numeric literal");
        return false;
      }
      while (!AtEnd() && IsDigit(s_[i_])) ++i_;
    }
    return true;
  }

  bool Literal(std::string_view word) {
    ++i_;
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (AtEnd() || s_[i_] != word[k]) {
        Fail("in literal " + std::string(word) + " (expecting '" + std::string(1, word[k]) + "')");
        return false;
      }
      ++i_;
    }
    return true;
  }

  std::string_view s_;
  bool first_only_ = false;
  std::size_t max_depth_ = kMaxDepth;
  std::size_t i_ = 0;
  Error err_;
};

void AppendNewline(std::string& out, std::string_view prefix, std::string_view indent, int depth) {
  out.push_back('\n');
  out.append(prefix);
  for (int i = 0; i < depth; ++i) out.append(indent);
}

}  // namespace

namespace internal {

std::size_t CheckedValueEnd(std::string_view s, std::size_t pos, std::size_t depth) {
  if (pos > s.size()) return std::string_view::npos;
  Scanner sc(s.substr(pos), true, depth);
  if (!sc.Run().ok()) return std::string_view::npos;
  return pos + sc.end();
}

Error MakeSyntaxError(std::string msg, int64_t offset) {
  std::string text = msg;
  return Error::Make(SyntaxError{std::move(msg), offset}, std::move(text));
}

void AppendCompact(std::string& out, std::string_view src, bool escape_html, bool escape_separators) {
  out.reserve(out.size() + src.size());
  bool in_string = false;
  std::size_t start = 0;  // first byte not yet copied
  for (std::size_t i = 0; i < src.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(src[i]);
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped byte can't end the string
        continue;
      }
      if (c == '"') {
        in_string = false;
        continue;
      }
      if (escape_html && (c == '<' || c == '>' || c == '&')) {
        out.append(src.substr(start, i - start));
        out.append(c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026");
        start = i + 1;
      } else if (escape_separators && c == 0xE2 && i + 2 < src.size() && static_cast<unsigned char>(src[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(src[i + 2]) & ~1u) == 0xA8) {
        out.append(src.substr(start, i - start));
        out.append((static_cast<unsigned char>(src[i + 2]) & 1) ? "\\u2029" : "\\u2028");
        i += 2;
        start = i + 1;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (IsSpace(static_cast<char>(c))) {
      out.append(src.substr(start, i - start));
      start = i + 1;
    }
  }
  out.append(src.substr(start));
}

}  // namespace internal

Error Valid(std::string_view data) { return Scanner(data).Run(); }

Result<std::size_t> FirstValueEnd(std::string_view data) {
  Scanner sc(data, true);
  VANTEL_TRY(sc.Run());
  return sc.end();
}

Result<std::string> Compact(std::string_view data, bool escape_html) {
  VANTEL_TRY(Valid(data));
  std::string out;
  internal::AppendCompact(out, data, escape_html, escape_html);
  return out;
}

Result<std::string> Indent(std::string_view data, std::string_view prefix, std::string_view indent) {
  VANTEL_TRY(Valid(data));
  std::string compact;
  internal::AppendCompact(compact, data, false, false);
  std::string out;
  detail::AppendIndent(out, compact, prefix, indent);
  return out;
}

namespace detail {

// Works on compact, valid JSON (what the writer makes).
void AppendIndent(std::string& out, std::string_view src, std::string_view prefix, std::string_view indent) {
  out.reserve(out.size() + src.size() * 2);
  bool need_indent = false;  // an array or object was just opened
  int depth = 0;
  for (std::size_t i = 0; i < src.size(); ++i) {
    const char c = src[i];
    if (need_indent && c != '}' && c != ']') {
      need_indent = false;
      ++depth;
      AppendNewline(out, prefix, indent, depth);
    }
    switch (c) {
      case '"': {
        // Copy the whole string as it is.
        std::size_t j = i + 1;
        while (j < src.size() && src[j] != '"') j += src[j] == '\\' ? 2 : 1;
        const std::size_t end = j < src.size() ? j + 1 : src.size();
        out.append(src.substr(i, end - i));
        i = end - 1;
        break;
      }
      case '{':
      case '[':
        need_indent = true;  // delayed, so that empty ones stay {} and []
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        AppendNewline(out, prefix, indent, depth);
        break;
      case ':':
        out.append(": ");
        break;
      case '}':
      case ']':
        if (need_indent) {
          need_indent = false;
        } else {
          --depth;
          AppendNewline(out, prefix, indent, depth);
        }
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
}

}  // namespace detail
}  // namespace vantel::base::json
