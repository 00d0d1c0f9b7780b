// Formatting with the verbs of the classic printf family the program's texts
// are written in: %v %s %q %d %x %X %o %b %c %U %e %f %g %t %w %%, flags
// '-' '+' '#' ' ' '0', width and precision (also '*'), and %[n] argument
// indexes. Widths count runes, not bytes.
//
//   Sprintf("%q at index %d", text, i)
//   Errorf("%w: %d bytes", kFrameTooLarge, n)   // wraps kFrameTooLarge
//
// Mistakes in a format are written into the result the classic way
// ("%!d(string=x)", "%!(EXTRA int=1)", "%!q(MISSING)"), never thrown.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace vantel::base {

// A type with a text form: `std::string String() const`.
template <class T>
concept FmtText = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};
// A type that is a number with a text form: also `int64_t FmtInt() const`
// and the type name the error forms show, `static constexpr const char*
// kFmtTypeName` (a duration: "time.Duration").
template <class T>
concept FmtTextNumber = FmtText<T> && requires(const T& t) {
  { t.FmtInt() } -> std::convertible_to<int64_t>;
  { T::kFmtTypeName } -> std::convertible_to<const char*>;
};

// One formatting argument. Built implicitly from the supported kinds; a type
// with a `std::string String() const` member formats as that text. A number
// with a text form (FmtTextNumber) prints its text under %v %s %q %x %X and
// its number under the other verbs.
class FmtArg {
 public:
  enum class Kind { kBool, kInt, kUint, kFloat, kString, kBytes, kError, kStrings, kNil };

  FmtArg(bool v) : kind_(Kind::kBool), u_(v) {}  // NOLINT
  FmtArg(char v) : kind_(Kind::kInt), i_(static_cast<unsigned char>(v)) {}  // NOLINT
  FmtArg(signed char v) : kind_(Kind::kInt), i_(v) {}  // NOLINT
  FmtArg(unsigned char v) : kind_(Kind::kUint), u_(v) {}  // NOLINT
  FmtArg(short v) : kind_(Kind::kInt), i_(v) {}  // NOLINT
  FmtArg(unsigned short v) : kind_(Kind::kUint), u_(v) {}  // NOLINT
  FmtArg(int v) : kind_(Kind::kInt), i_(v) {}  // NOLINT
  FmtArg(unsigned v) : kind_(Kind::kUint), u_(v) {}  // NOLINT
  FmtArg(long v) : kind_(Kind::kInt), i_(v) {}  // NOLINT
  FmtArg(unsigned long v) : kind_(Kind::kUint), u_(v) {}  // NOLINT
  FmtArg(long long v) : kind_(Kind::kInt), i_(v) {}  // NOLINT
  FmtArg(unsigned long long v) : kind_(Kind::kUint), u_(v) {}  // NOLINT
  FmtArg(char32_t v) : kind_(Kind::kInt), i_(static_cast<int64_t>(v)) {}  // NOLINT
  FmtArg(double v) : kind_(Kind::kFloat), f_(v) {}  // NOLINT
  FmtArg(float v) : kind_(Kind::kFloat), f_(v), f32_(true) {}  // NOLINT
  FmtArg(const char* v) : kind_(Kind::kString), s_(v ? v : "") {}  // NOLINT
  FmtArg(std::string_view v) : kind_(Kind::kString), s_(v) {}  // NOLINT
  FmtArg(const std::string& v) : kind_(Kind::kString), s_(v) {}  // NOLINT
  FmtArg(const Error& v) : kind_(v ? Kind::kError : Kind::kNil), err_(&v) {}  // NOLINT
  FmtArg(const std::vector<std::string>& v) : kind_(Kind::kStrings), list_(&v) {}  // NOLINT
  template <class T>
    requires(FmtText<T> && !FmtTextNumber<T>)
  FmtArg(const T& v) : kind_(Kind::kString), owned_(v.String()), s_(owned_) {}  // NOLINT
  template <class T>
    requires FmtTextNumber<T>
  FmtArg(const T& v)  // NOLINT
      : kind_(Kind::kInt), i_(static_cast<int64_t>(v.FmtInt())), owned_(v.String()), s_(owned_),
        text_number_(true), type_name_(T::kFmtTypeName) {}

  // A byte string: %s prints it as text, %x and % x its bytes, %q quotes it,
  // %v and %d print the list of its byte values ("[97 98 99]").
  static FmtArg Bytes(std::string_view v) {
    FmtArg a(v);
    a.kind_ = Kind::kBytes;
    return a;
  }

  FmtArg(const FmtArg& o) : kind_(o.kind_), i_(o.i_), u_(o.u_), f_(o.f_), f32_(o.f32_), owned_(o.owned_),
                            s_(o.owned_.empty() ? o.s_ : std::string_view(owned_)), err_(o.err_), list_(o.list_),
                            text_number_(o.text_number_), type_name_(o.type_name_) {}
  FmtArg& operator=(const FmtArg&) = delete;

  Kind kind() const { return kind_; }
  int64_t int_value() const { return i_; }
  uint64_t uint_value() const { return u_; }
  double float_value() const { return f_; }
  bool is_float32() const { return f32_; }
  bool bool_value() const { return u_ != 0; }
  std::string_view string_value() const { return s_; }
  const Error& error_value() const { return *err_; }
  const std::vector<std::string>& strings_value() const { return *list_; }
  // A number with a text form: string_value() is the text.
  bool is_text_number() const { return text_number_; }
  // The type name of the error forms, when not the kind's own; else null.
  const char* type_name() const { return type_name_; }

 private:
  Kind kind_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  bool f32_ = false;
  std::string owned_;
  std::string_view s_;
  const Error* err_ = nullptr;
  const std::vector<std::string>* list_ = nullptr;
  bool text_number_ = false;
  const char* type_name_ = nullptr;
};

// Type names used in the error forms ("%!d(string=x)"): bool, int (every
// signed kind), uint64 (every unsigned kind), float64, float32, string,
// []uint8, error, []string. Byte strings print as text under %s and as a
// list of numbers under %v and %d; errors print their text under %v %s %q %x %X and
// %w, and the empty Error prints "<nil>" under %v ("%!s(<nil>)" under %s).
// Outside Errorf, %w formats an error like %v instead of reporting a bad verb.
std::string SprintfArgs(std::string_view format, const std::vector<FmtArg>& args);
// Like SprintfArgs; every %w argument that is a non-empty Error is wrapped, in
// argument order, as a cause of the result.
Error ErrorfArgs(std::string_view format, const std::vector<FmtArg>& args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return SprintfArgs(format, std::vector<FmtArg>{FmtArg(args)...});
}

template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  return ErrorfArgs(format, std::vector<FmtArg>{FmtArg(args)...});
}

// The double-quoted form of s with backslash escapes (what %q prints).
std::string Quote(std::string_view s);
// Like Quote, with every non-ASCII rune escaped too (what %+q prints).
std::string QuoteASCII(std::string_view s);
// The single-quoted form of one rune (what %q prints for an integer); invalid
// runes quote as U+FFFD.
std::string QuoteRune(char32_t r);
// Like QuoteRune, with a non-ASCII rune escaped (what %+q prints).
std::string QuoteRuneASCII(char32_t r);
// Whether s can be written back-quoted unchanged: valid UTF-8 with no control
// character other than tab, no back quote and no U+FEFF.
bool CanBackquote(std::string_view s);

// What Unquote reports for a malformed literal ("invalid syntax").
extern const Error& kErrSyntax;
// Reads back a double-quoted, single-quoted or back-quoted literal, with the
// escapes Quote writes plus octal \ooo; kErrSyntax when malformed.
Result<std::string> Unquote(std::string_view s);

// The classic float conversion: fmt 'e' 'E' 'f' 'g' 'G' 'b' 'x' 'X'; prec is
// the digit count (after the point for e/f, significant for g, hex digits for
// x), or -1 for the fewest digits that read back exactly; `bits` is 64 or 32.
// Infinities and NaN give "+Inf", "-Inf" and "NaN".
std::string FormatFloat(double v, char fmt, int prec, int bits = 64);

// Shortest text of a float that reads back exactly, as JSON numbers are
// written: plain decimal for 1e-6 <= |v| < 1e21 ("90", "0.1", "-0"), else
// exponent form without a padded exponent ("1e-7", "1e+21"); `bits` is 64 or
// 32. Infinities and NaN, which JSON cannot hold, give "+Inf", "-Inf", "NaN".
std::string FormatFloatShortest(double v, int bits = 64);

}  // namespace vantel::base
