// The printf engine. It follows the classic verb rules closely, mistakes
// included: a bad verb, a missing or extra argument and a bad index are all
// written into the text instead of failing.
#include "base/format.h"

#include <algorithm>
#include <climits>
#include <string>

#include "base/unicode.h"
#include "base/utf8.h"

namespace vantel::base {

namespace {

// Index 16 holds the letter of the hex prefix, so the table picked for the digits also decides
// between "0x" and "0X".
constexpr std::string_view kLDigits = "0123456789abcdefx";
constexpr std::string_view kUDigits = "0123456789ABCDEFX";

bool TooLarge(int x) { return x > 1000000 || x < -1000000; }

// Parses a decimal number in s[start, end): the value, whether any digit was
// seen, and the index after it.
struct Num {
  int value = 0;
  bool ok = false;
  std::size_t next = 0;
};

// Without a digit, ok stays false and next stays at start, so the caller goes on reading at the
// same byte.
Num ParseNum(std::string_view s, std::size_t start, std::size_t end) {
  Num n;
  if (start >= end) {
    n.next = end;
    return n;
  }
  std::size_t i = start;
  for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Tested before the multiplication, so value is at most 1000000 here and the result at most
    // 10000009, which fits an int. Returning end as the next index makes DoPrintf skip the rest of
    // the format and write NOVERB.
    if (TooLarge(n.value)) return {0, false, end};  // absurdly long number
    n.value = n.value * 10 + (s[i] - '0');
    n.ok = true;
  }
  n.next = i;
  return n;
}

// DoPrintf starts each verb with a fresh set. A width or precision of 0 is told from an absent one
// by the present flags.
struct Flags {
  bool wid_present = false;
  bool prec_present = false;
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plus_v = false;   // '+' given with %v
  bool sharp_v = false;  // '#' given with %v
  int wid = 0;
  int prec = 0;
};

// Holds the state of one pass over one format. The arguments are kept by reference, so the vector
// must outlive the Printer. Output only grows in buf, and the formatting methods read the current
// verb's options from f_ instead of taking them as parameters.
class Printer {
 public:
  explicit Printer(const std::vector<FmtArg>& args) : args_(args) {}

  void DoPrintf(std::string_view format);

  std::string buf;
  std::vector<std::size_t> wrapped;  // argument indexes seen with %w
  // Set by a '[' wherever an index may stand, even a malformed one, and not cleared between verbs.
  // It silences the EXTRA report and makes ErrorfArgs sort its indexes.
  bool reordered = false;

 private:
  // --- padding and the plain conversions --------------------------------
  void WritePadding(int n) {
    if (n <= 0) return;
    // Left alignment overrides the zero flag, since zeros added on the right would change a
    // number's value.
    buf.append(static_cast<std::size_t>(n), f_.zero && !f_.minus ? '0' : ' ');
  }

  // Writes b padded to the width; the width counts runes.
  void Pad(std::string_view b) {
    if (!f_.wid_present || f_.wid == 0) {
      buf += b;
      return;
    }
    // A two-byte letter such as é at width 4 gets three spaces, not two. Text longer than the
    // width gives a negative count, which WritePadding ignores.
    const int width = f_.wid - static_cast<int>(utf8::RuneCount(b));
    if (!f_.minus) {
      WritePadding(width);
      buf += b;
    } else {
      buf += b;
      WritePadding(width);
    }
  }

  // Pad with the zero flag off.
  void PadSpaces(std::string_view b) {
    // The flag is put back because f_ serves the remaining elements when a list is being printed.
    const bool old = f_.zero;
    f_.zero = false;
    Pad(b);
    f_.zero = old;
  }

  // Precision counts runes, so a multi-byte character is never split: "%.2s" of "héllo" decodes
  // one byte, then two, and returns the three bytes of "hé".
  std::string_view TruncateString(std::string_view s) const {
    if (!f_.prec_present) return s;
    int n = f_.prec;
    std::size_t i = 0;
    while (i < s.size()) {
      if (--n < 0) return s.substr(0, i);
      i += utf8::DecodeRune(s.substr(i)).size;
    }
    return s;
  }

  void FmtS(std::string_view s) { Pad(TruncateString(s)); }
  void FmtQ(std::string_view s);
  void FmtSbx(std::string_view s, std::string_view digits);
  void FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, std::string_view digits);
  // DoPrintf has moved '#' into sharp_v for %#v, so the 0x prefix has to be switched on here for
  // this one number and then put back.
  void Fmt0x64(uint64_t v, bool leading0x) {
    const bool sharp = f_.sharp;
    f_.sharp = leading0x;
    FmtInteger(v, 16, false, 'v', kLDigits);
    f_.sharp = sharp;
  }
  void FmtC(uint64_t c);
  void FmtQc(uint64_t c);
  void FmtUnicode(uint64_t u);
  void FmtFloat(double v, int size, char verb, int prec);

  // --- one argument by kind ----------------------------------------------
  void PrintArg(const FmtArg& arg, char32_t verb);
  void BadVerb(char32_t verb);
  void FmtBool(bool v, char32_t verb);
  void FmtIntegerArg(uint64_t v, bool is_signed, char32_t verb);
  void FmtFloatArg(double v, int size, char32_t verb);
  void FmtString(std::string_view v, char32_t verb);
  void FmtBytes(std::string_view v, char32_t verb);
  void FmtStrings(const std::vector<std::string>& v, char32_t verb);
  void FmtError(const Error& e, char32_t verb);

  // Formats an element of a list or byte string as its own argument, so a
  // bad verb names the element's type.
  void PrintElement(const FmtArg& elem, const char* type, char32_t verb) {
    // Setting cur_ to the element first matters: PrintArg clears cur_type_ when it meets an
    // argument other than cur_, which would lose the element's type name.
    const FmtArg* saved = cur_;
    const char* saved_type = cur_type_;
    cur_ = &elem;
    cur_type_ = type;
    PrintArg(elem, verb);
    cur_ = saved;
    cur_type_ = saved_type;
  }

  static const char* TypeName(const FmtArg& a);

  // --- the format string -------------------------------------------------
  struct ArgNum {
    std::size_t arg;
    std::size_t i;
    // True for a well-formed index even when it is out of range; good_arg_num_ carries that
    // failure.
    bool found;
  };
  ArgNum ArgNumber(std::size_t arg, std::string_view format, std::size_t i);
  // Reads an int argument for '*'.
  struct IntArg {
    int value = 0;
    bool ok = false;
    std::size_t next = 0;
  };
  IntArg IntFromArg(std::size_t arg) const;

  const std::vector<FmtArg>& args_;
  Flags f_;
  // Reset for each verb; once false, the verb is written as BADINDEX whatever else parses.
  bool good_arg_num_ = true;
  const FmtArg* cur_ = nullptr;      // the argument being printed (for bad verbs)
  const char* cur_type_ = nullptr;   // its type name when not the kind's own
  bool erroring_ = false;            // printing the value inside an error form
};

const char* Printer::TypeName(const FmtArg& a) {
  if (a.type_name() != nullptr) return a.type_name();
  switch (a.kind()) {
    case FmtArg::Kind::kBool: return "bool";
    case FmtArg::Kind::kInt: return "int";
    case FmtArg::Kind::kUint: return "uint64";
    case FmtArg::Kind::kFloat: return a.is_float32() ? "float32" : "float64";
    case FmtArg::Kind::kString: return "string";
    case FmtArg::Kind::kBytes: return "[]uint8";
    case FmtArg::Kind::kError: return "error";
    case FmtArg::Kind::kStrings: return "[]string";
    case FmtArg::Kind::kNil: return "<nil>";
  }
  return "?";
}

void Printer::FmtQ(std::string_view s) {
  // Cut before quoting, so the precision counts runes of the source and not quotes or escapes:
  // "%.2q" of "hello" gives "he" within quotes.
  s = TruncateString(s);
  // Text that cannot stand between backquotes falls through to the double-quoted form. %#v arrives
  // with sharp already off, so it takes that form too.
  if (f_.sharp && CanBackquote(s)) {
    std::string q = "`";
    q += s;
    q += '`';
    Pad(q);
    return;
  }
  Pad(f_.plus ? QuoteASCII(s) : Quote(s));
}

// Writes hex straight into buf, so it has to work out its own width instead of using Pad.
// Precision counts input bytes here, not runes or hex digits.
void Printer::FmtSbx(std::string_view s, std::string_view digits) {
  int length = static_cast<int>(s.size());
  if (f_.prec_present && f_.prec < length) length = f_.prec;
  // The width of the encoding, with the 0x prefixes and spaces.
  int width = 2 * length;
  if (width > 0) {
    if (f_.space) {
      // With both flags each byte carries its own prefix: three bytes give 6 digits, doubled to
      // 12, plus 2 spaces, so 14 as in "0x61 0x62 0x63". With '#' alone there is one prefix for
      // the whole string.
      if (f_.sharp) width *= 2;
      width += length - 1;
    } else if (f_.sharp) {
      width += 2;
    }
  } else {
    // Empty input, or precision 0, prints padding only, without a prefix even under '#'.
    if (f_.wid_present) WritePadding(f_.wid);
    return;
  }
  if (f_.wid_present && f_.wid > width && !f_.minus) WritePadding(f_.wid - width);
  if (f_.sharp) {
    buf.push_back('0');
    buf.push_back(digits[16]);
  }
  for (int i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      buf.push_back(' ');
      if (f_.sharp) {
        buf.push_back('0');
        buf.push_back(digits[16]);
      }
    }
    const auto c = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    buf.push_back(digits[c >> 4]);
    buf.push_back(digits[c & 0xF]);
  }
  if (f_.wid_present && f_.wid > width && f_.minus) WritePadding(f_.wid - width);
}

// Builds the number backwards, digits first and then prefix and sign, and reverses it once at the
// end. That is why the prefixes below are appended in reverse, "b0" for "0b".
void Printer::FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, std::string_view digits) {
  const bool negative = is_signed && static_cast<int64_t>(u) < 0;
  // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude, 2^63, does
  // not fit the signed type.
  if (negative) u = ~u + 1;

  // Two ways to ask for leading zeros: %.3d and %03d; with both, the zero
  // flag is ignored and spaces pad.
  int prec = 0;
  if (f_.prec_present) {
    prec = f_.prec;
    if (prec == 0 && u == 0) {  // precision 0 and value 0 print nothing but padding
      const bool old = f_.zero;
      f_.zero = false;
      WritePadding(f_.wid);
      f_.zero = old;
      return;
    }
  } else if (f_.zero && !f_.minus && f_.wid_present) {
    prec = f_.wid;
    // "%05d" of -42 makes prec 4, so the digits become 0042 and the sign brings the total to five:
    // -0042.
    if (negative || f_.plus || f_.space) --prec;  // room for the sign
  }

  std::string rev;  // digits, least significant first
  const auto b = static_cast<uint64_t>(base);
  // The body runs once even for zero, so 0 yields a digit.
  do {
    rev.push_back(digits[u % b]);
    u /= b;
  } while (u != 0);
  while (static_cast<int>(rev.size()) < prec) rev.push_back('0');

  if (f_.sharp) {
    switch (base) {
      case 2: rev += "b0"; break;
      case 8:
        // Octal gets a leading zero only if it lacks one: 8 becomes 010, while 0 stays 0 and
        // digits already padded with zeros stay as they are.
        if (rev.back() != '0') rev.push_back('0');
        break;
      case 16:
        rev.push_back(digits[16]);
        rev.push_back('0');
        break;
      default: break;
    }
  }
  if (verb == 'O') rev += "o0";
  if (negative) {
    rev.push_back('-');
  } else if (f_.plus) {
    rev.push_back('+');
  } else if (f_.space) {
    rev.push_back(' ');
  }
  std::reverse(rev.begin(), rev.end());
  // Zero padding was done above as precision, or is off because of one.
  PadSpaces(rev);
}

void Printer::FmtC(uint64_t c) {
  // Compared at full 64 bits before narrowing, so a large value cannot wrap round to a valid rune.
  // Negative ints arrive as huge unsigned values and become kRuneError as well.
  const char32_t r = c > utf8::kMaxRune ? utf8::kRuneError : static_cast<char32_t>(c);
  Pad(utf8::EncodeRune(r));
}

void Printer::FmtQc(uint64_t c) {
  const char32_t r = c > utf8::kMaxRune ? utf8::kRuneError : static_cast<char32_t>(c);
  Pad(f_.plus ? QuoteRuneASCII(r) : QuoteRune(r));
}

void Printer::FmtUnicode(uint64_t u) {
  int prec = 4;
  // Precision can only raise the minimum of four digits: 10 prints as U+000A even with "%.2U".
  if (f_.prec_present && f_.prec > 4) prec = f_.prec;
  std::string hex;
  const uint64_t orig = u;
  do {
    hex.push_back(kUDigits[u & 0xF]);
    u >>= 4;
  } while (u != 0);
  while (static_cast<int>(hex.size()) < prec) hex.push_back('0');
  std::reverse(hex.begin(), hex.end());
  std::string out = "U+" + hex;
  // "%#U" of 65 gives U+0041 'A'. The value is range-checked before the cast, so IsPrint sees no
  // truncated number.
  if (f_.sharp && orig <= utf8::kMaxRune && unicode::IsPrint(static_cast<char32_t>(orig))) {
    out += " '";
    utf8::AppendRune(out, static_cast<char32_t>(orig));
    out += '\'';
  }
  PadSpaces(out);
}

// Normalizes the number so that num[0] is always a sign, then adjusts the text after it. The prec
// passed in is the verb's default and gives way to one in the format.
void Printer::FmtFloat(double v, int size, char verb, int prec) {
  if (f_.prec_present) prec = f_.prec;
  // num[0] holds the sign: '+' or '-' (or ' ' for the space flag).
  std::string num = FormatFloat(v, verb, prec, size);
  if (num[0] == '-' || num[0] == '+') {
    // keep
  } else {
    num.insert(num.begin(), '+');
  }
  // Both flags together show '+', since the space stands in only for a plus that was not asked
  // for.
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  // Infinities and NaN are not numbers to pad with zeros.
  if (num[1] == 'I' || num[1] == 'N') {
    // An unflagged NaN loses its sign slot, but an infinity keeps it and prints as +Inf.
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    PadSpaces(num);
    return;
  }
  // '#': always a decimal point, and for %g the trailing zeros kept.
  if (f_.sharp && verb != 'b') {
    // Counts the significant digits still owed. For "%#g" of 1.5 it starts at 6, drops to 4 after
    // the 1 and the 5, and four zeros are added: 1.50000. For %e and %f it starts at 0, so only a
    // missing point is added.
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec == -1 ? 6 : prec;
    }
    std::string tail;
    bool has_point = false;
    bool saw_nonzero = false;
    for (std::size_t i = 1; i < num.size(); ++i) {
      const char c = num[i];
      if (c == '.') {
        has_point = true;
        continue;
      }
      // The exponent is set aside so that zeros land before it. In hex output 'e' is a digit, so
      // only 'p' ends the mantissa there.
      if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      }
      // Zeros before the first nonzero digit are not significant: 0.05 uses up one digit, not
      // three.
      if (c != '0') saw_nonzero = true;
      if (saw_nonzero) --digits;
    }
    if (!has_point) {
      if (num.size() == 2 && num[1] == '0') --digits;  // a lone 0 counts once
      num.push_back('.');
    }
    while (digits > 0) {
      num.push_back('0');
      --digits;
    }
    num += tail;
  }
  if (f_.plus || num[0] != '+') {
    // With zero padding the sign goes before the zeros.
    if (f_.zero && !f_.minus && f_.wid_present && f_.wid > static_cast<int>(num.size())) {
      // "%+08.2f" of 3.5 has the five-byte text +3.50, so the sign goes out first, then three
      // zeros, then 3.50: +0003.50.
      buf.push_back(num[0]);
      WritePadding(f_.wid - static_cast<int>(num.size()));
      buf.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  // Reached only for a plus sign nobody asked for, which is dropped. Pad can then zero-fill from
  // the left, as there is no sign to keep in front.
  Pad(std::string_view(num).substr(1));
}

// Writes the verb, the type and the plain value, so "%d" of the string hi gives %!d(string=hi).
// Width and flags stay in force for the value inside.
void Printer::BadVerb(char32_t verb) {
  buf += "%!";
  utf8::AppendRune(buf, verb);
  buf.push_back('(');
  if (cur_ == nullptr || cur_->kind() == FmtArg::Kind::kNil) {
    buf += "<nil>";
  } else {
    buf += cur_type_ != nullptr ? cur_type_ : TypeName(*cur_);
    buf.push_back('=');
    // The value inside an error form is the plain value, never its text form.
    const bool was = erroring_;
    erroring_ = true;
    // The recursion ends here because PrintArg accepts 'v' for every kind. Passing *cur_ itself
    // keeps cur_type_ as it is.
    PrintArg(*cur_, 'v');
    erroring_ = was;
  }
  buf.push_back(')');
}

void Printer::FmtBool(bool v, char32_t verb) {
  if (verb == 't' || verb == 'v') {
    Pad(v ? "true" : "false");
  } else {
    BadVerb(verb);
  }
}

void Printer::FmtIntegerArg(uint64_t v, bool is_signed, char32_t verb) {
  switch (verb) {
    case 'v':
      // %#v shows unsigned values in hex, so 255 becomes 0xff, while signed ones stay decimal.
      if (f_.sharp_v && !is_signed) {
        Fmt0x64(v, true);
      } else {
        FmtInteger(v, 10, is_signed, verb, kLDigits);
      }
      break;
    case 'd': FmtInteger(v, 10, is_signed, verb, kLDigits); break;
    case 'b': FmtInteger(v, 2, is_signed, verb, kLDigits); break;
    case 'o':
    // Both verbs print the same digits; FmtInteger adds the 0o prefix when it sees 'O'.
    case 'O': FmtInteger(v, 8, is_signed, verb, kLDigits); break;
    case 'x': FmtInteger(v, 16, is_signed, verb, kLDigits); break;
    case 'X': FmtInteger(v, 16, is_signed, verb, kUDigits); break;
    case 'c': FmtC(v); break;
    case 'q': FmtQc(v); break;
    case 'U': FmtUnicode(v); break;
    default: BadVerb(verb);
  }
}

void Printer::FmtFloatArg(double v, int size, char32_t verb) {
  switch (verb) {
    case 'v': FmtFloat(v, size, 'g', -1); break;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X': FmtFloat(v, size, static_cast<char>(verb), -1); break;
    case 'f':
    case 'e':
    case 'E': FmtFloat(v, size, static_cast<char>(verb), 6); break;
    case 'F': FmtFloat(v, size, 'f', 6); break;
    default: BadVerb(verb);
  }
}

void Printer::FmtString(std::string_view v, char32_t verb) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v) {
        FmtQ(v);
      } else {
        FmtS(v);
      }
      break;
    case 's': FmtS(v); break;
    case 'x': FmtSbx(v, kLDigits); break;
    case 'X': FmtSbx(v, kUDigits); break;
    case 'q': FmtQ(v); break;
    default: BadVerb(verb);
  }
}

void Printer::FmtBytes(std::string_view v, char32_t verb) {
  if ((verb == 'v' || verb == 'd') && f_.sharp_v) {
    buf += "[]byte{";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) buf += ", ";
      // Writes no leading zero, so a byte of 1 appears as 0x1. A width in the format applies to
      // each element, not to the whole list.
      Fmt0x64(static_cast<unsigned char>(v[i]), true);
    }
    buf.push_back('}');
    return;
  }
  switch (verb) {
    case 's': FmtS(v); return;
    case 'x': FmtSbx(v, kLDigits); return;
    case 'X': FmtSbx(v, kUDigits); return;
    case 'q': FmtQ(v); return;
    default: break;
  }
  // Other verbs treat the bytes as a list of numbers: "%d" of "hi" gives [104 105]. A verb that
  // does not suit them is reported once per element.
  buf.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) buf.push_back(' ');
    const FmtArg elem(static_cast<unsigned char>(v[i]));
    // elem lives for one turn of the loop only; PrintElement puts cur_ back before it goes away.
    PrintElement(elem, "uint8", verb);
  }
  buf.push_back(']');
}

void Printer::FmtStrings(const std::vector<std::string>& v, char32_t verb) {
  if (f_.sharp_v) {
    buf += "[]string{";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) buf += ", ";
      // Elements are quoted here, whereas plain %v gives [a b], in which an element containing a
      // space cannot be told from two.
      FmtQ(v[i]);
    }
    buf.push_back('}');
    return;
  }
  buf.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) buf.push_back(' ');
    const FmtArg elem{std::string_view(v[i])};
    PrintElement(elem, "string", verb);
  }
  buf.push_back(']');
}

void Printer::FmtError(const Error& e, char32_t verb) {
  switch (verb) {
    case 'w':  // the wrapped error reads as its text
    case 'v':
    case 's': FmtS(e.Text()); break;
    case 'x': FmtSbx(e.Text(), kLDigits); break;
    case 'X': FmtSbx(e.Text(), kUDigits); break;
    case 'q': FmtQ(e.Text()); break;
    default: BadVerb(verb);
  }
}

// Picks the formatter by kind after dealing with nil and the verbs that do not depend on the
// value. The order of the tests matters: nil comes first, as it has no value to read, and %T must
// come before the text form of a number.
void Printer::PrintArg(const FmtArg& arg, char32_t verb) {
  const FmtArg* saved = cur_;
  // An unchanged cur_ means the call came from PrintElement or BadVerb, whose type name must
  // survive. A new argument starts without one.
  if (cur_ != &arg) {
    cur_ = &arg;
    cur_type_ = nullptr;
  }
  using K = FmtArg::Kind;
  if (arg.kind() == K::kNil) {
    if (verb == 'T' || verb == 'v') {
      Pad("<nil>");
    } else {
      BadVerb(verb);
    }
  } else if (verb == 'T') {
    // Goes through FmtS, so width and precision apply to the type name too.
    FmtS(cur_type_ != nullptr ? cur_type_ : TypeName(arg));
  } else if (verb == 'p') {
    BadVerb(verb);  // no argument kind is a pointer
  } else if (verb == 'w' && arg.kind() != K::kError) {
    // DoPrintf has already recorded this argument in wrapped; ErrorfArgs leaves it out by checking
    // its kind.
    BadVerb(verb);
  } else if (arg.is_text_number() && !erroring_ && !f_.sharp_v &&
             (verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X')) {
    // A number that carries a text form prints as that text for these verbs only. "%d" still
    // prints the number, as do %#v and the inside of an error form.
    FmtString(arg.string_value(), verb);
  } else {
    switch (arg.kind()) {
      case K::kBool: FmtBool(arg.bool_value(), verb); break;
      // The cast keeps the bit pattern, and the true beside it tells FmtInteger to look for a
      // sign.
      case K::kInt: FmtIntegerArg(static_cast<uint64_t>(arg.int_value()), true, verb); break;
      case K::kUint: FmtIntegerArg(arg.uint_value(), false, verb); break;
      case K::kFloat: FmtFloatArg(arg.float_value(), arg.is_float32() ? 32 : 64, verb); break;
      case K::kString: FmtString(arg.string_value(), verb); break;
      case K::kBytes: FmtBytes(arg.string_value(), verb); break;
      case K::kError: FmtError(arg.error_value(), verb); break;
      case K::kStrings: FmtStrings(arg.strings_value(), verb); break;
      case K::kNil: break;
    }
  }
  cur_ = saved;
}

// Reads an optional "[n]" at i. Without a '[' both positions come back unchanged, so callers can
// try it wherever an index is allowed.
Printer::ArgNum Printer::ArgNumber(std::size_t arg, std::string_view format, std::size_t i) {
  if (format.size() <= i || format[i] != '[') return {arg, i, false};
  reordered = true;
  // "[n]": at least three bytes, n counted from 1.
  std::string_view rest = format.substr(i);
  bool ok = false;
  int index = 0;
  // Without a closing bracket only the '[' is skipped, and parsing goes on right after it: "%[d"
  // ends as %!d(BADINDEX).
  std::size_t wid = 1;
  if (rest.size() >= 3) {
    for (std::size_t j = 1; j < rest.size(); ++j) {
      if (rest[j] == ']') {
        Num n = ParseNum(rest, 1, j);
        wid = j + 1;
        // The digits must fill the brackets, so "[2x]" and "[]" are refused. The text up to ']' is
        // skipped all the same, which lets the error name the verb that follows.
        if (n.ok && n.next == j) {
          ok = true;
          index = n.value - 1;
        }
        break;
      }
    }
  }
  if (ok && index >= 0 && static_cast<std::size_t>(index) < args_.size()) {
    // With two arguments "[2]" becomes index 1 and passes; "[0]" becomes -1 and "[3]" becomes 2,
    // and both end as a bad index.
    return {static_cast<std::size_t>(index), i + wid, true};
  }
  good_arg_num_ = false;
  return {arg, i + wid, ok};
}

Printer::IntArg Printer::IntFromArg(std::size_t arg) const {
  IntArg out;
  out.next = arg;
  // A missing argument leaves next where it was, while one of the wrong kind or size is still used
  // up: "%*d" with "x" and 5 gives %!(BADWIDTH)5.
  if (arg >= args_.size()) return out;
  const FmtArg& a = args_[arg];
  if (a.kind() == FmtArg::Kind::kInt) {
    // Checked in 64 bits before narrowing, so a large value is refused and not cut down to some
    // other width.
    if (a.int_value() >= INT_MIN && a.int_value() <= INT_MAX) {
      out.value = static_cast<int>(a.int_value());
      out.ok = true;
    }
  } else if (a.kind() == FmtArg::Kind::kUint) {
    if (a.uint_value() <= static_cast<uint64_t>(INT_MAX)) {
      out.value = static_cast<int>(a.uint_value());
      out.ok = true;
    }
  }
  out.next = arg + 1;
  if (TooLarge(out.value)) {
    out.value = 0;
    out.ok = false;
  }
  return out;
}

// Copies literal text and reads each verb as flags, index, width, precision, index, verb letter.
// arg is the next argument to use: stars and printed verbs move it forward, and an index sets it.
// Mistakes are written into buf, and all but a missing verb let the scan go on.
void Printer::DoPrintf(std::string_view format) {
  const std::size_t end = format.size();
  std::size_t arg = 0;
  bool after_index = false;  // the previous item was an index like [3]
  std::size_t i = 0;
  while (i < end) {
    good_arg_num_ = true;
    const std::size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;  // the '%'

    f_ = Flags{};
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        // A zero counts as a flag only ahead of the width, so "%010d" means the zero flag and
        // width 10.
        f_.zero = true;
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        break;
      }
    }

    // This index may serve a star or the verb: "%[2]*[1]d" takes its width from the second
    // argument and its value from the first.
    ArgNum an = ArgNumber(arg, format, i);
    arg = an.arg;
    i = an.i;
    after_index = an.found;

    // Width.
    if (i < end && format[i] == '*') {
      ++i;
      IntArg w = IntFromArg(arg);
      f_.wid = w.value;
      f_.wid_present = w.ok;
      arg = w.next;
      if (!f_.wid_present) buf += "%!(BADWIDTH)";
      if (f_.wid < 0) {  // a negative width asks for left alignment
        // IntFromArg keeps the value within a million either way, so the negation cannot overflow.
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
      // The star has used up the index, so the verb may bring another.
      after_index = false;
    } else {
      Num n = ParseNum(format, i, end);
      f_.wid = n.value;
      f_.wid_present = n.ok;
      i = n.next;
      if (after_index && f_.wid_present) good_arg_num_ = false;  // "%[3]2d"
    }

    // Precision.
    if (i + 1 < end && format[i] == '.') {
      // A '.' that is the last byte of the format does not get here; it is read as the verb.
      ++i;
      if (after_index) good_arg_num_ = false;  // "%[3].2d"
      an = ArgNumber(arg, format, i);
      arg = an.arg;
      i = an.i;
      after_index = an.found;
      if (i < end && format[i] == '*') {
        ++i;
        IntArg p = IntFromArg(arg);
        f_.prec = p.value;
        f_.prec_present = p.ok;
        arg = p.next;
        if (f_.prec < 0) {  // a negative precision means none
          f_.prec = 0;
          f_.prec_present = false;
        }
        // Also written for a negative precision, whose flag was cleared just above.
        if (!f_.prec_present) buf += "%!(BADPREC)";
        after_index = false;
      } else {
        Num n = ParseNum(format, i, end);
        f_.prec = n.value;
        f_.prec_present = true;  // "%.d" means precision 0
        i = n.next;
      }
    }

    if (!after_index) {
      an = ArgNumber(arg, format, i);
      arg = an.arg;
      i = an.i;
      after_index = an.found;
    }

    if (i >= end) {
      // Arguments not yet used are still reported below, so a lone "%" with 1 gives
      // %!(NOVERB)%!(EXTRA int=1).
      buf += "%!(NOVERB)";
      break;
    }

    char32_t verb = static_cast<unsigned char>(format[i]);
    std::size_t size = 1;
    if (verb >= 0x80) {
      // Decoding the whole character lets an error form show it intact and keeps its remaining
      // bytes from being copied as literal text.
      const utf8::Decoded d = utf8::DecodeRune(format.substr(i));
      verb = d.rune;
      size = d.size;
    }
    i += size;

    if (verb == '%') {  // takes no argument and ignores width and precision
      buf.push_back('%');
    } else if (!good_arg_num_) {
      // Neither this form nor MISSING moves arg on, so after a bad index the next verb still gets
      // the argument that was due.
      buf += "%!";
      utf8::AppendRune(buf, verb);
      buf += "(BADINDEX)";
    } else if (arg >= args_.size()) {
      buf += "%!";
      utf8::AppendRune(buf, verb);
      buf += "(MISSING)";
    } else {
      if (verb == 'w') wrapped.push_back(arg);
      if (verb == 'v' || verb == 'w') {
        // For %v and %w the flags change meaning, so the plain ones are cleared: otherwise "%+v"
        // of 5 would print +5.
        f_.sharp_v = f_.sharp;
        f_.sharp = false;
        f_.plus_v = f_.plus;
        f_.plus = false;
      }
      cur_ = nullptr;
      cur_type_ = nullptr;
      PrintArg(args_[arg], verb);
      // Counting goes on from an explicit index, so "%[3]d %d" prints the third and fourth
      // arguments.
      ++arg;
    }
  }

  // Extra arguments are reported unless the format picked arguments by
  // index, where leaving some unused is fine.
  if (!reordered && arg < args_.size()) {
    // Drops the last verb's width and flags so they do not shape the report: "%d" with 1 and "a"
    // gives 1%!(EXTRA string=a).
    f_ = Flags{};
    buf += "%!(EXTRA ";
    for (std::size_t k = arg; k < args_.size(); ++k) {
      if (k > arg) buf += ", ";
      const FmtArg& a = args_[k];
      if (a.kind() == FmtArg::Kind::kNil) {
        buf += "<nil>";
      } else {
        buf += TypeName(a);
        buf.push_back('=');
        cur_ = nullptr;
        cur_type_ = nullptr;
        PrintArg(a, 'v');
      }
    }
    buf.push_back(')');
  }
}

}  // namespace

std::string SprintfArgs(std::string_view format, const std::vector<FmtArg>& args) {
  Printer p(args);
  p.DoPrintf(format);
  return std::move(p.buf);
}

// Builds the message as SprintfArgs does and attaches the errors printed with %w as causes. A
// format without %w gives an empty cause list.
Error ErrorfArgs(std::string_view format, const std::vector<FmtArg>& args) {
  Printer p(args);
  p.DoPrintf(format);
  std::vector<std::size_t> idx = p.wrapped;
  // Without explicit indexes the list is already in rising order. Sorting puts causes in argument
  // order, not text order, and brings repeats together for the check below, so "%[1]w %[1]w" wraps
  // its error once.
  if (p.reordered) std::sort(idx.begin(), idx.end());
  std::vector<Error> causes;
  for (std::size_t k = 0; k < idx.size(); ++k) {
    if (k > 0 && idx[k] == idx[k - 1]) continue;
    const FmtArg& a = args[idx[k]];
    if (a.kind() == FmtArg::Kind::kError) causes.push_back(a.error_value());
  }
  return Error::Wrap(std::move(p.buf), std::move(causes));
}

}  // namespace vantel::base
