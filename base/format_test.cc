/*
 * Checks the printf-style formatter, the quoting and unquoting functions and the float conversions
 * against tables of expected text. The largest table, from Rows, feeds ready-made FmtArg lists to
 * SprintfArgs, while smaller tests go through the variadic Sprintf and Errorf and look at the
 * causes an Error keeps. Quote and Unquote are also run as a round trip. Two further tables, for
 * durations and byte strings, take their rows from included data files. FmtArg keeps the address
 * of an Error or a list, so the shared ones live at namespace scope and outlast the rows that use
 * them.
 */
#include "base/format.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/duration.h"

namespace vantel::base {
namespace format_test {
namespace {

// Has String() but no FmtInt(), so FmtArg takes it as plain text: %v prints stamp! and %q puts it
// in quotes.
struct Stamp {
  std::string String() const { return "stamp!"; }
};

// A non-empty Error gives an argument of kind kError. Errorf tests also use it as a cause whose
// identity can be checked.
const Error& kBoom = Sentinel("boom");
// The empty Error. FmtArg turns it into kind kNil, which prints <nil> under %v and an error form
// under the other verbs tried here.
const Error kNone;
// A named object rather than a temporary in the row, because FmtArg stores only the address of a
// list and the rows are read after Rows has returned.
const std::vector<std::string> kList = {"a", "b c"};
const std::vector<std::string> kEmptyList;
const double kInf = std::numeric_limits<double>::infinity();
// NaN compares unequal to itself, so the tests compare its text and never the value.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One call of SprintfArgs and its expected text. Filling args from a braced list copies each
// FmtArg, and its copy constructor points the string view at the copy's own text; the Stamp rows
// depend on that, since their text is held inside the argument.
struct Row {
  const char* format;
  std::vector<FmtArg> args;
  std::string want;
};

// Builds prefix, zeros and suffix, where n counts the zeros and the suffix together: Zeros("U+",
// 68, "2A") has 66 zeros before 2A. The suffix must not be longer than n, or the unsigned
// subtraction wraps round to a huge count.
std::string Zeros(std::string prefix, int n, std::string suffix) {
  return prefix + std::string(static_cast<std::size_t>(n) - suffix.size(), '0') + suffix;
}

// Groups the cases by kind, faulty arguments, argument indexes, '*', integers, strings, %q and
// floats. In the index group "%[3]*.[2]*[1]f" with {12.0, 2, 6} takes width 6 from the third
// argument, precision 2 from the second and the value from the first, giving " 12.00". An index
// also moves the point from which later verbs read, so "%[2]d %[1]d %d" with {1, 2} gives "2 1 2".
std::vector<Row> Rows() {
  // Some rows fix rules that are easy to break. A precision turns off zero padding of integers, so
  // "%010.3d" of 5 is padded with spaces to "       005", while "%08d" of -12 puts the zeros after
  // the sign. Infinities and NaN are padded with spaces even under '0'. In "%.-3d" the '-' after
  // the point is read as the verb, and "3d" stays as plain text. Surplus arguments are reported as
  // EXTRA after "%d", but "%[1]d" with {1, 2} expects just "1".
  return {
      // Basics and kinds.
      {"%d", {12345}, "12345"},
      {"%v", {-12345}, "-12345"},
      {"%v", {true}, "true"},
      {"%t", {false}, "false"},
      {"%5t|", {true}, " true|"},
      {"%s", {"abc"}, "abc"},
      {"%v", {std::string("abc")}, "abc"},
      {"%v", {Stamp{}}, "stamp!"},
      {"%q", {Stamp{}}, "\"stamp!\""},
      {"%v", {kBoom}, "boom"},
      {"%s|%8v|%-6s|", {kBoom, kBoom, kBoom}, "boom|    boom|boom  |"},
      {"%q", {kBoom}, "\"boom\""},
      {"%x", {kBoom}, "626f6f6d"},
      {"%v", {kNone}, "<nil>"},
      {"%7v", {kNone}, "  <nil>"},
      {"%s", {kNone}, "%!s(<nil>)"},
      {"%d", {kNone}, "%!d(<nil>)"},
      {"%d", {kBoom}, "%!d(error=boom)"},
      {"%w", {kBoom}, "boom"},
      {"%w", {5}, "%!w(int=5)"},
      {"%w", {kNone}, "%!w(<nil>)"},
      {"%v", {kList}, "[a b c]"},
      {"%q", {kList}, "[\"a\" \"b c\"]"},
      {"%4s", {kList}, "[   a  b c]"},
      {"%d", {kList}, "[%!d(string=a) %!d(string=b c)]"},
      {"%#v", {kList}, "[]string{\"a\", \"b c\"}"},
      {"%v", {kEmptyList}, "[]"},
      {"%#v", {"a\n"}, "\"a\\n\""},
      {"%T %T %T %T %T", {1, 1u, 1.5, "s", kBoom}, "int uint64 float64 string error"},
      {"%d", {"x"}, "%!d(string=x)"},
      {"%s", {5}, "%!s(int=5)"},
      {"%t", {1}, "%!t(int=1)"},
      {"%d", {true}, "%!d(bool=true)"},
      {"%e", {"x"}, "%!e(string=x)"},
      {"%z", {1}, "%!z(int=1)"},
      {"%s", {1.5}, "%!s(float64=1.5)"},
      {"%d", {1.5f}, "%!d(float32=1.5)"},
      {"%p", {1}, "%!p(int=1)"},
      {"%☺", {1}, "%!☺(int=1)"},
      {"%%", {}, "%"},
      {"100%% sure", {}, "100% sure"},

      // Missing, extra and bad arguments.
      {"%d", {}, "%!d(MISSING)"},
      {"%d %q", {1}, "1 %!q(MISSING)"},
      {"hi", {1}, "hi%!(EXTRA int=1)"},
      {"%d", {1, "x", true, kNone}, "1%!(EXTRA string=x, bool=true, <nil>)"},
      {"x", {FmtArg::Bytes("ab"), 2.5, kBoom, uint8_t{7}},
       "x%!(EXTRA []uint8=[97 98], float64=2.5, error=boom, uint64=7)"},
      {"%", {}, "%!(NOVERB)"},
      {"%-", {1}, "%!(NOVERB)%!(EXTRA int=1)"},
      {"%.", {}, "%!.(MISSING)"},
      {"%.-3d", {42}, "%!-(int=42)3d"},
      {"%2147483648d", {42}, "%!(NOVERB)%!(EXTRA int=42)"},
      {"%.2147483648d", {42}, "%!(NOVERB)%!(EXTRA int=42)"},

      // Argument indexes.
      {"%[1]d", {1}, "1"},
      {"%[2]d", {1, 2}, "2"},
      {"%[2]d %[1]d", {1, 2}, "2 1"},
      {"%[2]d %[1]d %d", {1, 2}, "2 1 2"},
      {"%[2]s %[1]q", {"x", "y"}, "y \"x\""},
      {"%[1]d", {1, 2}, "1"},
      {"%d %d %d %#[1]o %#o %#o", {11, 12, 13}, "11 12 13 013 014 015"},
      {"%[5]d %[2]d %d", {1, 2, 3}, "%!d(BADINDEX) 2 3"},
      {"%d %[3]d %d", {1, 2}, "1 %!d(BADINDEX) 2"},
      {"%[-3]d", {4, 5, 6}, "%!d(BADINDEX)"},
      {"%[99]d", {4, 5, 6}, "%!d(BADINDEX)"},
      {"%[x]d", {4}, "%!d(BADINDEX)"},
      {"%[3]", {4, 5, 6}, "%!(NOVERB)"},
      {"%.[]", {}, "%!](BADINDEX)"},
      {"%[1]2d", {2, 1}, "%!d(BADINDEX)"},
      {"%[1].2d", {5, 6}, "%!d(BADINDEX)"},
      {"%3.[2]d", {7}, "%!d(BADINDEX)"},
      {"%[2]*[1]d", {12, 2}, "12"},
      {"%[3]*.[2]*[1]f", {12.0, 2, 6}, " 12.00"},
      {"%[1]*.[2]*[3]f", {6, 2, 12.0}, " 12.00"},

      // '*' width and precision.
      {"%*d", {4, 42}, "  42"},
      {"%-*d", {4, 42}, "42  "},
      {"%*d", {-4, 42}, "42  "},
      {"%-*d", {-4, 42}, "42  "},
      {"%*d", {4u, 42}, "  42"},
      {"%.*d", {4, 42}, "0042"},
      {"%.*d", {-1, 42}, "%!(BADPREC)42"},
      {"%*.*d", {8, 4, 42}, "    0042"},
      {"%*d", {"x", 42}, "%!(BADWIDTH)42"},
      {"%.*d", {"x", 42}, "%!(BADPREC)42"},
      {"%*d", {10000000, 42}, "%!(BADWIDTH)42"},
      {"%.*d", {10000000, 42}, "%!(BADPREC)42"},
      {"%*d", {}, "%!(BADWIDTH)%!d(MISSING)"},

      // Integers.
      {"% d", {12345}, " 12345"},
      {"%+d", {12345}, "+12345"},
      {"%+d", {-12345}, "-12345"},
      {"%x", {0}, "0"},
      {"%#x", {0}, "0x0"},
      {"%x", {-1234}, "-4d2"},
      {"%#x", {-1234}, "-0x4d2"},
      {"%x", {0x1234abcd}, "1234abcd"},
      {"%#X", {0x1234abcd}, "0X1234ABCD"},
      {"%x", {~uint32_t{0}}, "ffffffff"},
      {"%02x", {5}, "05"},
      {"%02x", {0xabc}, "abc"},
      {"%#08x", {1}, "0x00000001"},
      {"%b", {7}, "111"},
      {"%b", {-6}, "-110"},
      {"%#b", {7}, "0b111"},
      {"%o", {01234}, "1234"},
      {"%o", {-01234}, "-1234"},
      {"%#o", {01234}, "01234"},
      {"%#o", {0}, "0"},
      {"%O", {01234}, "0o1234"},
      {"%O", {-01234}, "-0o1234"},
      {"%d", {std::numeric_limits<uint64_t>::max()}, "18446744073709551615"},
      {"%d", {std::numeric_limits<int64_t>::min()}, "-9223372036854775808"},
      {"%x", {std::numeric_limits<int64_t>::min()}, "-8000000000000000"},
      {"%.d", {0}, ""},
      {"%.0d", {0}, ""},
      {"%6.0d", {0}, "      "},
      {"%06.0d", {0}, "      "},
      {"%+.0d", {0}, ""},
      {"%.1d", {0}, "0"},
      {"%.3d", {7}, "007"},
      {"%+.3d", {0}, "+000"},
      {"%8.3d", {-12}, "    -012"},
      {"%08d", {-12}, "-0000012"},
      {"%+08d", {12}, "+0000012"},
      {"% 08d", {12}, " 0000012"},
      {"%-08d|", {12}, "12      |"},
      {"%010.3d", {5}, "       005"},
      {"%#v", {255u}, "0xff"},
      {"%#v", {255}, "255"},
      {"%.70d", {1}, Zeros("", 70, "1")},
      {"%c|%c|%c", {'x', 0xe4, 0x672c}, "x|ä|本"},
      {"%c", {char32_t{0x1F600}}, "😀"},
      {"%3c|%-3c|", {U'⌘', U'⌘'}, "  ⌘|⌘  |"},
      {"%c", {uint64_t{0x100000000}}, "\xef\xbf\xbd"},
      {"%c", {-1}, "\xef\xbf\xbd"},
      {"%c", {0xD800}, "\xef\xbf\xbd"},
      {"%q", {'x'}, "'x'"},
      {"%q", {0}, "'\\x00'"},
      {"%q", {'\n'}, "'\\n'"},
      {"%q", {'\''}, "'\\''"},
      {"%q", {'"'}, "'\"'"},
      {"%q", {0x0e00}, "'\\u0e00'"},
      {"%q", {0xc2345}, "'\\U000c2345'"},
      {"%q", {0x7FFFFFFF}, "'\xef\xbf\xbd'"},
      {"%q", {U'ä'}, "'ä'"},
      {"%+q", {U'ä'}, "'\\u00e4'"},
      {"%10q|%-10q|", {U'⌘', U'⌘'}, "       '⌘'|'⌘'       |"},
      {"%U", {0}, "U+0000"},
      {"%U", {-1}, "U+FFFFFFFFFFFFFFFF"},
      {"%U", {'A'}, "U+0041"},
      {"%#U", {'A'}, "U+0041 'A'"},
      {"%#U", {'\n'}, "U+000A"},
      {"%U", {0x1F600}, "U+1F600"},
      {"%#U", {0x1F600}, "U+1F600 '😀'"},
      {"%#.2U", {'x'}, "U+0078 'x'"},
      {"%#14.6U", {U'⌘'}, "  U+002318 '⌘'"},
      {"%#-14.6U", {U'⌘'}, "U+002318 '⌘'  "},
      {"%#014.6U", {U'⌘'}, "  U+002318 '⌘'"},
      {"%.68U", {42u}, Zeros("U+", 68, "2A")},
      {"%d", {FmtArg::Bytes("\x01\xab")}, "[1 171]"},
      {"%c", {FmtArg::Bytes("ab")}, "[a b]"},
      {"%e", {FmtArg::Bytes("a")}, "[%!e(uint8=97)]"},

      // Strings and bytes.
      {"%5s|%-5s|", {"abc", "abc"}, "  abc|abc  |"},
      {"%-5s|", {"é"}, "é    |"},
      {"%5s|", {"日本"}, "   日本|"},
      {"%.1s|", {"日本語"}, "日|"},
      {"%.5s", {"qwertyuiop"}, "qwert"},
      {"%20.5s|", {"qwertyuiop"}, "               qwert|"},
      {"%.0s|", {"abc"}, "|"},
      {"%.2s|", {"\xff\xfe" "abc"}, "\xff\xfe|"},
      {"%x", {"xyz"}, "78797a"},
      {"%X", {"xyz"}, "78797A"},
      {"% x", {"xyz"}, "78 79 7a"},
      {"% X", {"xyz"}, "78 79 7A"},
      {"%#x", {"xyz"}, "0x78797a"},
      {"%#X", {"xyz"}, "0X78797A"},
      {"%# x", {"xyz"}, "0x78 0x79 0x7a"},
      {"%# X", {"xyz"}, "0X78 0X79 0X7A"},
      {"%x", {""}, ""},
      {"%4x|", {""}, "    |"},
      {"%.2x", {"xyz"}, "7879"},
      {"%8x|%-8x|", {"xyz", "xyz"}, "  78797a|78797a  |"},
      {"%x", {FmtArg::Bytes(std::string_view("\x00\xff", 2))}, "00ff"},
      {"% x", {FmtArg::Bytes(std::string_view("\x00\xff", 2))}, "00 ff"},
      {"%# x", {FmtArg::Bytes(std::string_view("\x00\xff", 2))}, "0x00 0xff"},
      {"%v", {FmtArg::Bytes("hi")}, "[104 105]"},
      {"%s", {FmtArg::Bytes("hi")}, "hi"},
      {"%q", {FmtArg::Bytes("hi\n")}, "\"hi\\n\""},
      {"%#v", {FmtArg::Bytes("hi")}, "[]byte{0x68, 0x69}"},

      // %q of strings.
      {"%q", {""}, "\"\""},
      {"%#q", {""}, "``"},
      {"%q", {"\""}, "\"\\\"\""},
      {"%#q", {"\""}, "`\"`"},
      {"%q", {"`"}, "\"`\""},
      {"%#q", {"`"}, "\"`\""},
      {"%q", {"\n"}, "\"\\n\""},
      {"%#q", {"\n"}, "\"\\n\""},
      {"%q", {"\\n"}, "\"\\\\n\""},
      {"%#q", {"\\n"}, "`\\n`"},
      {"%q", {"abc"}, "\"abc\""},
      {"%#q", {"abc"}, "`abc`"},
      {"%q", {"日本語"}, "\"日本語\""},
      {"%+q", {"日本語"}, "\"\\u65e5\\u672c\\u8a9e\""},
      {"%#q", {"日本語"}, "`日本語`"},
      {"%#+q", {"日本語"}, "`日本語`"},
      {"%q", {"\a\b\f\n\r\t\v\"\\"}, "\"\\a\\b\\f\\n\\r\\t\\v\\\"\\\\\""},
      {"%+q", {"\a\b\f\n\r\t\v\"\\"}, "\"\\a\\b\\f\\n\\r\\t\\v\\\"\\\\\""},
      {"%#q", {"\a\b\f\n\r\t\v\"\\"}, "\"\\a\\b\\f\\n\\r\\t\\v\\\"\\\\\""},
      {"%q", {"☺"}, "\"☺\""},
      {"% q", {"☺"}, "\"☺\""},
      {"%+q", {"☺"}, "\"\\u263a\""},
      {"%#q", {"☺"}, "`☺`"},
      {"%10q|", {"⌘"}, "       \"⌘\"|"},
      {"%+10q|", {"⌘"}, "  \"\\u2318\"|"},
      {"%-10q|", {"⌘"}, "\"⌘\"       |"},
      {"%+-10q|", {"⌘"}, "\"\\u2318\"  |"},
      {"%#8q|", {"\n"}, "    \"\\n\"|"},
      {"%#-8q|", {"\t"}, "`\t`     |"},
      {"%q", {"abc\xff" "def"}, "\"abc\\xffdef\""},
      {"%+q", {"abc\xff" "def"}, "\"abc\\xffdef\""},
      {"%#q", {"abc\xff" "def"}, "\"abc\\xffdef\""},
      {"%q", {"\U0010ffff"}, "\"\\U0010ffff\""},
      {"%#q", {"\U0010ffff"}, "`\U0010ffff`"},
      {"%.2q", {"日本語"}, "\"日本\""},

      // Floats.
      {"%v", {1e6}, "1e+06"},
      {"%v", {123456.0}, "123456"},
      {"%v", {1234567.0}, "1.234567e+06"},
      {"%v", {1e21}, "1e+21"},
      {"%v", {1e20}, "1e+20"},
      {"%v", {1e-7}, "1e-07"},
      {"%v", {0.0001}, "0.0001"},
      {"%v", {0.00001}, "1e-05"},
      {"%v", {90.0}, "90"},
      {"%v", {0.1}, "0.1"},
      {"%v", {0.1f}, "0.1"},
      {"%v", {3.4028235e38f}, "3.4028235e+38"},
      {"%v", {0.0}, "0"},
      {"%v", {-0.0}, "-0"},
      {"%v", {1.0 / 3}, "0.3333333333333333"},
      {"%v", {kInf}, "+Inf"},
      {"%v", {-kInf}, "-Inf"},
      {"%v", {kNaN}, "NaN"},
      {"%.2v", {3.14159}, "3.1"},
      {"%+v", {1.5}, "1.5"},
      {"%e", {1.0}, "1.000000e+00"},
      {"%e", {1234.5678e3}, "1.234568e+06"},
      {"%e", {1234.5678e-8}, "1.234568e-05"},
      {"%e", {-7.0}, "-7.000000e+00"},
      {"%e", {-1e-9}, "-1.000000e-09"},
      {"%e", {1e300}, "1.000000e+300"},
      {"%f", {1234.5678e3}, "1234567.800000"},
      {"%f", {1234.5678e-8}, "0.000012"},
      {"%f", {-7.0}, "-7.000000"},
      {"%f", {-1e-9}, "-0.000000"},
      {"%g", {1234.5678e3}, "1.2345678e+06"},
      {"%g", {1234.5678e3f}, "1.2345678e+06"},
      {"%g", {1234.5678e-8}, "1.2345678e-05"},
      {"%g", {-7.0}, "-7"},
      {"%g", {-1e-9}, "-1e-09"},
      {"%g", {-1e-9f}, "-1e-09"},
      {"%E", {1.0}, "1.000000E+00"},
      {"%E", {1234.5678e3}, "1.234568E+06"},
      {"%G", {1234.5678e-8}, "1.2345678E-05"},
      {"%G", {-1e-9}, "-1E-09"},
      {"%F", {1.5}, "1.500000"},
      {"%g", {1.23456789e3}, "1234.56789"},
      {"%g", {1.23456789e-3}, "0.00123456789"},
      {"%g", {1.23456789e20}, "1.23456789e+20"},
      {"%.3g", {1000.0}, "1e+03"},
      {"%.3g", {100.0}, "100"},
      {"%.3g", {1.0}, "1"},
      {"%.0g", {25.0}, "2e+01"},
      {"%20.6e", {1.2345e3}, "        1.234500e+03"},
      {"%20e", {1.2345e-3}, "        1.234500e-03"},
      {"%20.8e", {1.2345e3}, "      1.23450000e+03"},
      {"%20f", {1.23456789e3}, "         1234.567890"},
      {"%20f", {1.23456789e-3}, "            0.001235"},
      {"%20f", {12345678901.23456789}, "  12345678901.234568"},
      {"%-20f|", {1.23456789e3}, "1234.567890         |"},
      {"%20.8f", {1.23456789e3}, "       1234.56789000"},
      {"%20.8f", {1.23456789e-3}, "          0.00123457"},
      {"%.2f", {1.0}, "1.00"},
      {"%.2f", {-1.0}, "-1.00"},
      {"% .2f", {1.0}, " 1.00"},
      {"%+.2f", {1.0}, "+1.00"},
      {"%7.2f", {1.0}, "   1.00"},
      {"% 07.2f", {1.0}, " 001.00"},
      {"%+07.2f", {1.0}, "+001.00"},
      {"%+07.2f", {-1.0}, "-001.00"},
      {"%07.2f", {-1.0}, "-001.00"},
      {"%-07.2f|", {1.0}, "1.00   |"},
      {"%+-07.2f|", {-1.0}, "-1.00  |"},
      {"%.2f", {2.675}, "2.67"},
      {"%.0f", {0.5}, "0"},
      {"%.0f", {1.5}, "2"},
      {"%.68f", {1.0}, Zeros("1.", 68, "")},
      {"%+.3e", {0.0}, "+0.000e+00"},
      {"%+.3g", {0.0}, "+0"},
      {"% .3g", {-1.0}, "-1"},
      {"% .3g", {1.0}, " 1"},
      {"% .3E", {-1.0}, "-1.000E+00"},
      {"%b", {1.0}, "4503599627370496p-52"},
      {"%b", {1.0f}, "8388608p-23"},
      {"%b", {-1.0}, "-4503599627370496p-52"},
      {"%x", {1.0}, "0x1p+00"},
      {"%x", {1.5}, "0x1.8p+00"},
      {"%X", {-100.0}, "-0X1.9P+06"},
      {"%+.3x", {0.0}, "+0x0.000p+00"},
      {"%+.3x", {1.0}, "+0x1.000p+00"},
      {"%#.4x", {123.0}, "0x1.ec00p+06"},
      {"%#g", {1e-323}, "1.00000e-323"},
      {"%#g", {-1.0}, "-1.00000"},
      {"%#g", {1.1}, "1.10000"},
      {"%#g", {123456.0}, "123456."},
      {"%#g", {1234567.0}, "1.234567e+06"},
      {"%#g", {1230000.0}, "1.23000e+06"},
      {"%#.0f", {1.0}, "1."},
      {"%#.0e", {1.0}, "1.e+00"},
      {"%#.0g", {1.0}, "1."},
      {"%#.0g", {1100000.0}, "1.e+06"},
      {"%#.4f", {1.0}, "1.0000"},
      {"%#.4g", {1.0}, "1.000"},
      {"%#.4g", {100000.0}, "1.000e+05"},
      {"%#.4g", {0.123}, "0.1230"},
      {"%#.4g", {0.0}, "0.000"},
      {"%#.4g", {0.012}, "0.01200"},
      {"%#9.4g", {1.0}, "    1.000"},
      {"%f", {kInf}, "+Inf"},
      {"%.1f", {-kInf}, "-Inf"},
      {"% f", {kNaN}, " NaN"},
      {"%20f", {kInf}, "                +Inf"},
      {"% 20F", {kInf}, "                 Inf"},
      {"% 20e", {-kInf}, "                -Inf"},
      {"%20e", {kNaN}, "                 NaN"},
      {"% +20E", {kNaN}, "                +NaN"},
      {"% -20g|", {kNaN}, " NaN                |"},
      {"%+-20G|", {kInf}, "+Inf                |"},
      {"%+020e", {kInf}, "                +Inf"},
      {"%-020f|", {-kInf}, "-Inf                |"},
      {"%-020E|", {kNaN}, "NaN                 |"},
  };
}

// Calls SprintfArgs directly, because the number and kinds of arguments vary from row to row and
// are known only at run time.
TEST(Sprintf, Table) {
  // The vector returned by Rows lives until the loop ends, so r stays valid without a named copy.
  for (const Row& r : Rows()) {
    // EXPECT lets the remaining rows run after a mismatch. The format is shown through Quote so
    // that control characters and bad bytes in it stay readable.
    EXPECT_EQ(SprintfArgs(r.format, r.args), r.want) << "format " << Quote(r.format);
  }
}

// Goes through the template, which turns each argument into an FmtArg by its static type before
// handing the list to SprintfArgs.
TEST(Sprintf, VariadicForm) {
  EXPECT_EQ(Sprintf("%q at index %d", "x\ty", 3), "\"x\\ty\" at index 3");
  // A ready FmtArg may be passed among plain values and is simply copied. Bytes marks "\x10" as a
  // byte string, and %x writes its one byte as 10.
  EXPECT_EQ(Sprintf("%s=%v (%x)", std::string("k"), 2.5, FmtArg::Bytes("\x10")), "k=2.5 (10)");
  // No arguments means an empty list, and the format comes back unchanged.
  EXPECT_EQ(Sprintf("plain"), "plain");
  const std::string_view view = "view";
  // The cast selects the const char* constructor, which turns a null pointer into empty text, so
  // nothing follows the space.
  EXPECT_EQ(Sprintf("%s %s", view, static_cast<const char*>(nullptr)), "view ");
}

// Each %w with a non-empty Error adds a cause, and the text is still formatted as usual.
TEST(Errorf, WrapsEveryErrorArgument) {
  const Error other = Error::New("other");
  // Two different errors in one format show that the second %w is wrapped as well as the first.
  const Error e = Errorf("%w: %w", kBoom, other);
  EXPECT_EQ(e.Text(), "boom: other");
  EXPECT_TRUE(Is(e, kBoom));
  EXPECT_TRUE(Is(e, other));
  // ASSERT stops the test here on a wrong count, so the indexing below cannot run past the end.
  ASSERT_EQ(e.Causes().size(), 2u);
  EXPECT_TRUE(e.Causes()[0].SameAs(kBoom));
  EXPECT_TRUE(e.Causes()[1].SameAs(other));

  // Deeper wraps stay visible.
  const Error outer = Errorf("reading frame: %w", e);
  EXPECT_TRUE(Is(outer, other));
  EXPECT_EQ(outer.Text(), "reading frame: boom: other");
}

// Separates the order of printing from the order of causes, using indexes that name the second
// argument first and twice.
TEST(Errorf, CausesInArgumentOrderOnceEach) {
  const Error a = Error::New("a");
  const Error b = Error::New("b");
  // The text follows the verbs and reads "b a b", while the causes follow the argument list: a,
  // then b. The second use of b adds no further cause.
  const Error e = Errorf("%[2]w %[1]w %[2]w", a, b);
  EXPECT_EQ(e.Text(), "b a b");
  ASSERT_EQ(e.Causes().size(), 2u);
  EXPECT_TRUE(e.Causes()[0].SameAs(a));
  EXPECT_TRUE(e.Causes()[1].SameAs(b));
}

// Covers three ways an argument stays out of the causes: an Error under %v, a value that is no
// Error under %w, and the empty Error under %w. The last two print the bad verb form.
TEST(Errorf, NonErrorsAreNotWrapped) {
  const Error e = Errorf("%v then %w and %w", kBoom, 5, kNone);
  EXPECT_EQ(e.Text(), "boom then %!w(int=5) and %!w(<nil>)");
  // Although the format has two %w verbs, neither argument qualifies, so the list stays empty.
  EXPECT_TRUE(e.Causes().empty());
  EXPECT_FALSE(Is(e, kBoom));  // %v formats but does not wrap

  const Error plain = Errorf("no wraps %d", 1);
  // A set Error converts to true. Errorf must return one even when nothing is wrapped, or a caller
  // would take the failure for success.
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain.Text(), "no wraps 1");
  EXPECT_TRUE(Errorf(""));  // always a failure, even with an empty text
}

// One input with the text expected from Quote and from QuoteASCII. The two differ only where a
// printable rune lies outside ASCII.
struct QuoteRow {
  std::string in;
  std::string quote;
  std::string ascii;
};

TEST(Quote, Table) {
  const std::vector<QuoteRow> rows = {
      {"", "\"\"", "\"\""},
      {"abc", "\"abc\"", "\"abc\""},
      {"a'b", "\"a'b\"", "\"a'b\""},
      {std::string("\x00\x01", 2), "\"\\x00\\x01\"", "\"\\x00\\x01\""},
      {"\x7f", "\"\\x7f\"", "\"\\x7f\""},
      {"\u0085", "\"\\u0085\"", "\"\\u0085\""},
      {"\u00a0", "\"\\u00a0\"", "\"\\u00a0\""},
      {"\u00ad", "\"\\u00ad\"", "\"\\u00ad\""},
      {"\xff", "\"\\xff\"", "\"\\xff\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\"", "\"\\xed\\xa0\\x80\""},
      {"世界", "\"世界\"", "\"\\u4e16\\u754c\""},
      {"\u200b", "\"\\u200b\"", "\"\\u200b\""},
      {"\ufeff", "\"\\ufeff\"", "\"\\ufeff\""},
      {"\ufffd", "\"\ufffd\"", "\"\\ufffd\""},
      {"😀", "\"😀\"", "\"\\U0001f600\""},
      {"\U000e0001", "\"\\U000e0001\"", "\"\\U000e0001\""},
      {"é\u0301", "\"é\u0301\"", "\"\\u00e9\\u0301\""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Quote(r.in), r.quote) << r.quote;
    EXPECT_EQ(QuoteASCII(r.in), r.ascii) << r.ascii;
    // Reads the quoted text back and expects the input byte for byte. This holds for invalid UTF-8
    // too, because Quote writes such bytes as \x and Unquote gives them back as single bytes.
    auto back = Unquote(r.quote);
    // Stops before the dereference below, which needs a result that holds a value.
    ASSERT_TRUE(back.ok()) << r.quote;
    EXPECT_EQ(*back, r.in);
  }
}

// Single quotes turn the quote rule round: ' must be escaped and the double quote stays bare.
TEST(Quote, Runes) {
  EXPECT_EQ(QuoteRune('a'), "'a'");
  EXPECT_EQ(QuoteRune('\''), "'\\''");
  EXPECT_EQ(QuoteRune('"'), "'\"'");
  EXPECT_EQ(QuoteRune('\\'), "'\\\\'");
  EXPECT_EQ(QuoteRune('\n'), "'\\n'");
  EXPECT_EQ(QuoteRune(0), "'\\x00'");
  EXPECT_EQ(QuoteRune(U'☺'), "'☺'");
  // The rune is printable, so QuoteRune above keeps it, and only the ASCII form has to write its
  // number.
  EXPECT_EQ(QuoteRuneASCII(U'☺'), "'\\u263a'");
  // A surrogate is no valid rune, and 0x110000 is one past the last code point. Both print as the
  // character U+FFFD, not as an escape.
  EXPECT_EQ(QuoteRune(0xD800), "'\xef\xbf\xbd'");
  EXPECT_EQ(QuoteRune(0x110000), "'\xef\xbf\xbd'");
}

// The accepted text holds a tab, the one control character allowed, and a rune outside ASCII. Each
// refused text breaks one rule of its own.
TEST(Quote, CanBackquote) {
  EXPECT_TRUE(CanBackquote("abc\tdef ☺"));
  EXPECT_FALSE(CanBackquote("a\nb"));
  EXPECT_FALSE(CanBackquote("a`b"));
  EXPECT_FALSE(CanBackquote("\x7f"));
  // A lone 0xFF byte is not valid UTF-8 and decodes with size 1, which is how it is told from a
  // real U+FFFD.
  EXPECT_FALSE(CanBackquote("\xff"));
  EXPECT_FALSE(CanBackquote("\ufeff"));
}

// Pairs a literal with its value. The escapes \xFF and \377 give the raw byte 0xFF, yet the same
// byte written bare between double quotes comes back as U+FFFD. Back quotes take a backslash as it
// stands, allow a newline and drop a carriage return.
TEST(Unquote, Accepts) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"\"\"", ""},
      {"\"a\"", "a"},
      {"\"☺\"", "☺"},
      {"\"\\xFF\"", "\xff"},
      {"\"\\377\"", "\xff"},
      {"\"\\u1234\"", "\u1234"},
      {"\"\\U00010111\"", "\U00010111"},
      {"\"\\a\\b\\f\\n\\r\\t\\v\\\\\\\"\"", "\a\b\f\n\r\t\v\\\""},
      {"\"'\"", "'"},
      {"\"\xff\"", "\ufffd"},
      {"'a'", "a"},
      {"'☹'", "☹"},
      {"'\\x10'", "\x10"},
      {"'\\377'", "\xff"},
      {"'\\U00010111'", "\U00010111"},
      {"'\\''", "'"},
      {"'\"'", "\""},
      {"``", ""},
      {"`a\\n`", "a\\n"},
      {"`\n`", "\n"},
      {"`a\rb`", "ab"},
  };
  for (const auto& [in, want] : rows) {
    auto got = Unquote(in);
    ASSERT_TRUE(got.ok()) << in;
    EXPECT_EQ(*got, want) << in;
  }
}

TEST(Unquote, RejectsMalformed) {
  const std::vector<std::string> rows = {
      "", "\"", "\"a", "\"'", "b\"", "\"\\\"", "\"\\9\"", "\"\\19\"", "\"\\129\"", "'\\'", "'\\9'",
      "'ab'", "''", "\"\\x1!\"", "\"\\U12345678\"", "\"\\z\"", "`", "`xxx", "``x\r", "`\"",
      "\"\\'\"", "'\\\"'", "\"\n\"", "\"\\n\n\"", "'\n'", "\"\\udead\"", "\"a\"b\"", "abc",
  };
  for (const auto& in : rows) {
    auto got = Unquote(in);
    // Quote makes the control characters of the failing literal visible in the message.
    ASSERT_FALSE(got.ok()) << Quote(in);
    // Is checks that the error is the shared sentinel, and the next check fixes its text, which a
    // different error could also carry.
    EXPECT_TRUE(Is(got.error(), kErrSyntax));
    EXPECT_EQ(got.error().Text(), "invalid syntax");
  }
}

// Calls FormatFloat with an explicit precision and width, which reaches cases that the format
// strings do not.
TEST(FormatFloat, Classic) {
  struct R {
    double v;
    char fmt;
    // -1 asks for the fewest digits that read back exactly. The double nearest 1e23 then prints
    // "1e+23", while precision 17 under 'e' shows the value really held, 9.99999999999999916e+22.
    int prec;
    // With 32 the value is narrowed to float first. 0.1 still prints as 0.1 in shortest form, but
    // 20 digits show the float's error: 0.10000000149011611938.
    int bits;
    std::string want;
  };
  const std::vector<R> rows = {
      {1, 'e', -1, 64, "1e+00"},
      {100, 'e', -1, 64, "1e+02"},
      {0, 'e', -1, 64, "0e+00"},
      {1e23, 'g', -1, 64, "1e+23"},
      {1e23, 'e', 17, 64, "9.99999999999999916e+22"},
      {1e23, 'f', 17, 64, "99999999999999991611392.00000000000000000"},
      {1e23, 'g', 17, 64, "9.9999999999999992e+22"},
      {0.000001, 'g', -1, 64, "1e-06"},
      {123456789, 'f', -1, 64, "123456789"},
      {1.5, 'f', -1, 64, "1.5"},
      {100, 'x', -1, 64, "0x1.9p+06"},
      {5e-324, 'x', -1, 64, "0x1p-1074"},
      {5e-324, 'g', -1, 64, "5e-324"},
      {1, 'b', -1, 32, "8388608p-23"},
      {0.1, 'g', -1, 32, "0.1"},
      {0.1, 'g', 20, 32, "0.10000000149011611938"},
      {-0.0, 'f', 2, 64, "-0.00"},
      {1, 'y', -1, 64, "%y"},
  };
  for (const auto& r : rows) {
    // The row with 'y' expects "%y", since an unknown conversion letter comes back as text and
    // raises no failure.
    EXPECT_EQ(FormatFloat(r.v, r.fmt, r.prec, r.bits), r.want) << r.want;
  }
}

// Sits on both sides of the limits for plain decimals: 1e-6 prints as 0.000001 and 1e-7 in
// exponent form, 1e20 is written out in full and 1e21 is not. The negative exponents also show
// that the padding zero is gone, as in 1e-7.
TEST(FormatFloat, ShortestAsJson) {
  const std::vector<std::pair<double, std::string>> rows = {
      {90, "90"},
      {0.1, "0.1"},
      {0, "0"},
      {-0.0, "-0"},
      {1e-6, "0.000001"},
      {1e-5, "0.00001"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {123456789, "123456789"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& [v, want] : rows) EXPECT_EQ(FormatFloatShortest(v), want) << want;
  // The float widens to double on the way in, and 32 brings it back without loss. With the default
  // 64 bits the result would carry the extra digits of the widened value.
  EXPECT_EQ(FormatFloatShortest(0.1f, 32), "0.1");
  EXPECT_EQ(FormatFloatShortest(1e-7f, 32), "1e-7");
  EXPECT_EQ(FormatFloatShortest(3.4028235e38f, 32), "3.4028235e+38");
  // An infinity picks the exponent form by its size, so this also checks that the clean-up of
  // exponents leaves "+Inf" as it is.
  EXPECT_EQ(FormatFloatShortest(kInf), "+Inf");
}

using namespace std::string_view_literals;

// One format applied to a duration given in nanoseconds, with the expected text.
struct TextRow {
  std::string_view format;
  int64_t nanos;
  std::string_view want;
};
// Durations through the classic printf: text under the string verbs, the
// count of nanoseconds under the number verbs and inside error forms.
const TextRow kDurationRows[] = {
#include "base/testdata/sprintf_duration.inc"
};

// A type with both String() and FmtInt() carries text and number in one FmtArg, and the verb
// decides which is printed.
TEST(Sprintf, NumberWithTextFormKeepsItsNumber) {
  for (const TextRow& r : kDurationRows) {
    const DurationText d{std::chrono::nanoseconds(r.nanos)};
    // This one format has two verbs and needs the value twice. A single argument would print
    // MISSING for the second verb, and two arguments for a format with one verb would add an EXTRA
    // report.
    const std::string got = r.format == "%x %d" ? Sprintf(r.format, d, d) : Sprintf(r.format, d);
    EXPECT_EQ(got, r.want) << r.format << " " << r.nanos;
  }
  const DurationText one{std::chrono::nanoseconds(1)};
  // %T prints the type's kFmtTypeName in place of a built-in kind name, and %#v prints the number
  // 1, not the text 1ns.
  EXPECT_EQ(Sprintf("%T %#v", one, one), "time.Duration 1");
  // In the EXTRA report the type name comes with the text form, 1ns.
  EXPECT_EQ(Sprintf("x", one), "x%!(EXTRA time.Duration=1ns)");
}

// A string_view carries its length, so both the bytes and the expected text may contain zero
// bytes.
struct BytesRow {
  std::string_view format;
  std::string_view bytes;
  std::string_view want;
};
// Held as a plain array of views, which stay valid because string literals live as long as the
// program.
const BytesRow kBytesRows[] = {
#include "base/testdata/sprintf_bytes.inc"
};

// Runs byte strings through the variadic form, one argument to a format.
TEST(Sprintf, BytesMatchTheReference) {
  for (const BytesRow& r : kBytesRows) {
    // Bytes is needed because a bare string_view counts as text: %v would print hi as it is, where
    // a byte string prints [104 105]. The failing bytes are quoted in the message so that
    // unprintable ones can be read.
    EXPECT_EQ(Sprintf(r.format, FmtArg::Bytes(r.bytes)), r.want) << r.format << " " << Quote(r.bytes);
  }
}

}  // namespace
}  // namespace format_test
}  // namespace vantel::base
