/*
 * Drives FlagSet through whole command lines, direct sets, help output and definition mistakes,
 * comparing the exact text it returns or writes. The main table binds a fresh set to plain
 * variables for each row and renders the flags that were set back into one string, which checks
 * names, values and order together. Three more tables are pulled in from data rows and pin down
 * what a variable holds after a value is accepted or refused, and how float defaults print. Small
 * custom value types then exercise the hooks a user-defined flag can override.
 */
#include "base/flag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::base {
namespace flag_test {
namespace {

using ::testing::ElementsAreArray;
using namespace std::string_view_literals;

// The flags every parse case runs against.
struct Vars {
  // Two booleans, so a test can set one and see that the other stays untouched.
  bool v = false;
  bool x = false;
  int n = 0;
  int64_t i64 = 0;
  unsigned u = 0;
  uint64_t u64 = 0;
  std::string s;
  double f = 0;
  Duration d{};
};

// Binds each field to a flag of the same name with a zero default. The set writes through these
// pointers, so vars must stay alive while fs is parsing or being read.
void Define(FlagSet& fs, Vars& vars) {
  fs.BoolVar(&vars.v, "v", false, "verbose");
  fs.BoolVar(&vars.x, "x", false, "extra");
  fs.IntVar(&vars.n, "n", 0, "count");
  fs.Int64Var(&vars.i64, "i64", 0, "big count");
  fs.UintVar(&vars.u, "u", 0, "unsigned");
  fs.Uint64Var(&vars.u64, "u64", 0, "big unsigned");
  fs.StringVar(&vars.s, "s", "", "text");
  fs.Float64Var(&vars.f, "f", 0, "ratio");
  fs.DurationVar(&vars.d, "d", Duration{}, "wait");
}

// "name=value" for every flag that was set, in order of name.
std::string SetFlags(const FlagSet& fs) {
  std::string out;
  // Visit is expected to pass only flags that were set, sorted by name: "-v -n 3 --s=x" renders as
  // "n=3 s=x v=true" although v came first.
  fs.Visit([&](const Flag& f) {
    if (!out.empty()) out += ' ';
    out += f.name + "=" + f.value->String();
  });
  return out;
}

// Each row gives a command line, the flags set by it, the words left over and the error text.
// Flags set before an error stay set, as in "-v --nope", which still reports v=true.
TEST(FlagSet, ParseTable) {
  struct Case {
    std::vector<std::string> args;
    std::string set;  // SetFlags after parsing
    // A word with bad syntax stays in the remainder, as "---x" does, while an undefined flag is
    // consumed: "--zz=1 a" leaves only "a".
    std::vector<std::string> rest;
    // Empty means success, and then nothing may be written to the output either.
    std::string err;
  } cases[] = {
      {{}, "", {}, ""},
      {{"-v"}, "v=true", {}, ""},
      {{"--v"}, "v=true", {}, ""},
      {{"-v=false"}, "v=false", {}, ""},
      {{"--v=0"}, "v=false", {}, ""},
      {{"-v=T"}, "v=true", {}, ""},
      // A boolean flag never takes the next word.
      {{"-v", "false"}, "v=true", {"false"}, ""},
      {{"-n", "5", "a"}, "n=5", {"a"}, ""},
      {{"-n=5"}, "n=5", {}, ""},
      {{"--n", "0x1f"}, "n=31", {}, ""},
      {{"-n", "017"}, "n=15", {}, ""},
      {{"-n", "0o17"}, "n=15", {}, ""},
      {{"-n", "0b101"}, "n=5", {}, ""},
      {{"-n", "1_000"}, "n=1000", {}, ""},
      // The next word is the value even when it starts with a dash.
      {{"-n", "-5"}, "n=-5", {}, ""},
      {{"-s", "-v"}, "s=-v", {}, ""},
      {{"-s="}, "s=", {}, ""},
      {{"-s", "a=b", "c"}, "s=a=b", {"c"}, ""},
      {{"-s=a=b"}, "s=a=b", {}, ""},
      {{"-n", "1", "-n", "2"}, "n=2", {}, ""},
      {{"-i64", "-9223372036854775808"}, "i64=-9223372036854775808", {}, ""},
      {{"-u64", "18446744073709551615"}, "u64=18446744073709551615", {}, ""},
      {{"-f", "1.5"}, "f=1.5", {}, ""},
      {{"-f=0x1p-2"}, "f=0.25", {}, ""},
      {{"-d", "1m30s"}, "d=1m30s", {}, ""},
      {{"-d=1.5h"}, "d=1h30m0s", {}, ""},
      {{"-v", "-n", "3", "--s=x", "rest", "-x"}, "n=3 s=x v=true", {"rest", "-x"}, ""},
      // Where flag parsing stops.
      {{"--", "-v"}, "", {"-v"}, ""},
      {{"-v", "--", "--", "b"}, "v=true", {"--", "b"}, ""},
      {{"a", "-v"}, "", {"a", "-v"}, ""},
      {{"-", "-v"}, "", {"-", "-v"}, ""},
      {{""}, "", {""}, ""},
      // Errors.
      {{"---x"}, "", {"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "", {"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "", {"--=x"}, "bad flag syntax: --=x"},
      {{"-zz"}, "", {}, "flag provided but not defined: -zz"},
      {{"--zz=1", "a"}, "", {"a"}, "flag provided but not defined: -zz"},
      {{"-v", "--nope"}, "v=true", {}, "flag provided but not defined: -nope"},
      {{"-n"}, "", {}, "flag needs an argument: -n"},
      {{"--s"}, "", {}, "flag needs an argument: -s"},
      {{"-n", "abc"}, "", {}, "invalid value \"abc\" for flag -n: parse error"},
      {{"-n="}, "", {}, "invalid value \"\" for flag -n: parse error"},
      {{"-n", "1__0"}, "", {}, "invalid value \"1__0\" for flag -n: parse error"},
      {{"-n", "2147483648"}, "", {}, "invalid value \"2147483648\" for flag -n: value out of range"},
      {{"-i64", "9223372036854775808"}, "", {},
       "invalid value \"9223372036854775808\" for flag -i64: value out of range"},
      {{"-u", "-1"}, "", {}, "invalid value \"-1\" for flag -u: parse error"},
      {{"-u", "4294967296"}, "", {}, "invalid value \"4294967296\" for flag -u: value out of range"},
      {{"-f", "1e400"}, "", {}, "invalid value \"1e400\" for flag -f: value out of range"},
      {{"-f", "x"}, "", {}, "invalid value \"x\" for flag -f: parse error"},
      {{"-d", "3"}, "", {}, "invalid value \"3\" for flag -d: parse error"},
      {{"-d", "3x"}, "", {}, "invalid value \"3x\" for flag -d: parse error"},
      {{"-v=x"}, "", {}, "invalid boolean value \"x\" for -v: parse error"},
      {{"-v=\tq\"", "a"}, "", {"a"}, "invalid boolean value \"\\tq\\\"\" for -v: parse error"},
      {{"-help"}, "", {}, "flag: help requested"},
      {{"--h", "a"}, "", {"a"}, "flag: help requested"},
      {{"-h=1"}, "", {}, "flag: help requested"},
  };
  for (const auto& c : cases) {
    std::string where = ::testing::PrintToString(c.args);
    std::string out;
    // A new set and new variables for each row keep one row's values out of the next.
    FlagSet fs("t");
    fs.SetOutput(&out);
    Vars vars;
    Define(fs, vars);
    Error err = fs.Parse(c.args);
    EXPECT_EQ(err.Text(), c.err) << where;
    EXPECT_EQ(SetFlags(fs), c.set) << where;
    EXPECT_THAT(fs.Args(), ElementsAreArray(c.rest)) << where;
    // Holds for failing rows as well: a parse that stopped on an error still counts as parsed.
    EXPECT_TRUE(fs.Parsed());
    if (c.err.empty()) {
      EXPECT_EQ(out, "") << where;
    }
  }
}

TEST(FlagSet, ValuesReachTheVariables) {
  FlagSet fs("t");
  Vars vars;
  Define(fs, vars);
  // Uses ASSERT because the checks below mean nothing if parsing stopped early. The integers mix
  // bases: "0x10" is 16 and "0b11" is 3.
  ASSERT_TRUE(fs.Parse({"-v", "-n", "-7", "-i64", "0x10", "-u", "3", "-u64", "0b11", "-s", "héllo", "-f", "2.5",
                        "-d", "250ms", "tail"})
                  .ok());
  EXPECT_TRUE(vars.v);
  EXPECT_FALSE(vars.x);
  EXPECT_EQ(vars.n, -7);
  EXPECT_EQ(vars.i64, 16);
  EXPECT_EQ(vars.u, 3u);
  EXPECT_EQ(vars.u64, 3u);
  EXPECT_EQ(vars.s, "héllo");
  EXPECT_EQ(vars.f, 2.5);
  EXPECT_EQ(vars.d, 250 * kMillisecond);
  // Nine flags are defined but x is not given, so eight count as set.
  EXPECT_EQ(fs.NFlag(), 8);
  EXPECT_EQ(fs.NArg(), 1);
  EXPECT_EQ(fs.Arg(0), "tail");
  // An index past the end or below zero gives an empty string rather than an error.
  EXPECT_EQ(fs.Arg(1), "");
  EXPECT_EQ(fs.Arg(-1), "");
  EXPECT_TRUE(fs.IsSet("n"));
  EXPECT_FALSE(fs.IsSet("x"));
  // An undefined name is simply reported as not set.
  EXPECT_FALSE(fs.IsSet("nope"));
}

TEST(FlagSet, FailedValueStoresWhatTheReaderGave) {
  FlagSet fs("t");
  fs.DiscardOutput();
  int* n = fs.Int("n", 42, "");
  // The number is too large for an int. The variable then holds the int maximum instead of its
  // default 42, yet the flag does not count as set, so callers must check the error and not the
  // variable.
  EXPECT_FALSE(fs.Parse({"-n", "99999999999"}).ok());
  EXPECT_EQ(*n, 2147483647);
  EXPECT_FALSE(fs.IsSet("n"));
}

struct SetRow {
  // Selects which kind of flag the row defines: "int64", "uint64", "float64" or "bool". Other
  // names mean a duration.
  std::string_view type;
  std::string_view text;
  std::string_view value;  // String() afterwards
  // The full error text from Parse, empty when the value is accepted.
  std::string_view err;
};
// Each flag starts at 7 (7s, true) and is given `text`.
const SetRow kSetRows[] = {
#include "base/testdata/flag_set.inc"
};

// The stored value is compared on refused rows too, so the table fixes what a failed set leaves
// behind. Starting from 7 makes an untouched value distinguishable from one reset to zero.
TEST(FlagSet, SetStoresWhatTheReferenceStores) {
  for (const SetRow& r : kSetRows) {
    FlagSet fs("t");
    fs.DiscardOutput();
    if (r.type == "int64") {
      fs.Int64("v", 7, "");
    } else if (r.type == "uint64") {
      fs.Uint64("v", 7, "");
    } else if (r.type == "float64") {
      fs.Float64("v", 7, "");
    } else if (r.type == "bool") {
      fs.Bool("v", true, "");
    } else {
      fs.Duration("v", 7 * kSecond, "");
    }
    // The "=" form keeps the text in the same word, which a boolean needs since it does not take
    // the next word. It also lets empty text reach the value.
    Error err = fs.Parse({"-v=" + std::string(r.text)});
    EXPECT_EQ(err.Text(), r.err) << r.type << " " << r.text;
    EXPECT_EQ(fs.Lookup("v")->value->String(), r.value) << r.type << " " << r.text;
  }
}

// One text with its expected outcome as a signed and as an unsigned 32-bit flag. The numbers are
// what the variables hold afterwards, whether or not the text was accepted.
struct Int32Row {
  std::string_view text;
  int32_t i;
  bool i_ok;
  uint32_t u;
  bool u_ok;
};
const Int32Row kInt32Rows[] = {
#include "base/testdata/flag_int32.inc"
};

// Goes through Set directly, so no command-line syntax is involved. Both flags get the same text
// because their limits differ: 4294967295 fits the unsigned flag but not the signed one.
TEST(FlagSet, NarrowIntegersStoreTheirOwnLimits) {
  for (const Int32Row& r : kInt32Rows) {
    FlagSet fs("t");
    fs.DiscardOutput();
    int* i = fs.Int("i", 7, "");
    unsigned* u = fs.Uint("u", 7, "");
    EXPECT_EQ(fs.Set("i", r.text).ok(), r.i_ok) << r.text;
    EXPECT_EQ(*i, r.i) << r.text;
    EXPECT_EQ(fs.Set("u", r.text).ok(), r.u_ok) << r.text;
    EXPECT_EQ(*u, r.u) << r.text;
  }
}

// The default is given as the bit pattern of a double, so a row names one exact value without
// relying on any decimal conversion. The text is the whole help output for that flag, not just the
// number.
struct FloatDefaultRow {
  uint64_t bits;
  std::string_view text;
};
const FloatDefaultRow kFloatDefaultRows[] = {
#include "base/testdata/flag_float_default.inc"
};

TEST(FlagSet, FloatDefaultsPrintAsTheReferenceDoes) {
  for (const FloatDefaultRow& r : kFloatDefaultRows) {
    FlagSet fs("t");
    std::string out;
    fs.SetOutput(&out);
    // bit_cast copies the 64 bits unchanged, where an ordinary conversion would turn the integer
    // into a nearby number.
    fs.Float64("f", std::bit_cast<double>(r.bits), "a number");
    fs.PrintDefaults();
    // The bits are streamed on failure because they identify the row even when two values print
    // alike.
    EXPECT_EQ(out, r.text) << r.bits;
  }
}

// Uses the defining calls that return a pointer instead of taking one. The pointers must show the
// defaults before parsing and follow the values afterwards.
TEST(FlagSet, OwnedValuesAndDefaults) {
  FlagSet fs("t");
  bool* b = fs.Bool("b", true, "");
  int* i = fs.Int("i", 3, "");
  int64_t* i64 = fs.Int64("i64", -4, "");
  unsigned* u = fs.Uint("u", 5, "");
  uint64_t* u64 = fs.Uint64("u64", 6, "");
  std::string* s = fs.String("s", "dflt", "");
  double* f = fs.Float64("f", 0.5, "");
  Duration* d = fs.Duration("d", 2 * kSecond, "");
  EXPECT_TRUE(*b);
  EXPECT_EQ(*i, 3);
  EXPECT_EQ(*i64, -4);
  EXPECT_EQ(*u, 5u);
  EXPECT_EQ(*u64, 6u);
  EXPECT_EQ(*s, "dflt");
  EXPECT_EQ(*f, 0.5);
  EXPECT_EQ(*d, 2 * kSecond);
  ASSERT_TRUE(fs.Parse({"-b=false", "-s", "new", "-d", "1us"}).ok());
  EXPECT_FALSE(*b);
  EXPECT_EQ(*s, "new");
  EXPECT_EQ(*d, kMicrosecond);

  std::vector<std::string> all;
  // Unlike Visit, this reaches unset flags too. Each entry is name:default:current, so
  // "b:true:false" shows that the recorded default text stays put when the value changes. "1us" is
  // printed back as "1µs".
  fs.VisitAll([&](const Flag& fl) { all.push_back(fl.name + ":" + fl.def_value + ":" + fl.value->String()); });
  EXPECT_THAT(all, ElementsAreArray({"b:true:false", "d:2s:1µs", "f:0.5:0.5", "i:3:3", "i64:-4:-4", "s:dflt:new",
                                     "u:5:5", "u64:6:6"}));
  std::vector<std::string> set;
  // Only the three flags given on the command line appear, although eight are defined.
  fs.Visit([&](const Flag& fl) { set.push_back(fl.name); });
  EXPECT_THAT(set, ElementsAreArray({"b", "d", "s"}));
}

TEST(FlagSet, LookupAndSet) {
  FlagSet fs("t");
  int* n = fs.Int("n", 1, "count");
  const Flag* f = fs.Lookup("n");
  // Stops the test on null, since the next lines read through the pointer.
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->name, "n");
  EXPECT_EQ(f->usage, "count");
  EXPECT_EQ(f->def_value, "1");
  EXPECT_EQ(fs.Lookup("m"), nullptr);

  // A direct Set uses the same number rules, so "0x20" is 32, and it marks the flag as set without
  // any parse.
  EXPECT_TRUE(fs.Set("n", "0x20").ok());
  EXPECT_EQ(*n, 32);
  EXPECT_TRUE(fs.IsSet("n"));
  EXPECT_EQ(fs.NFlag(), 1);
  // Set returns the bare reason; the "invalid value ... for flag" wording is added when the same
  // failure comes through Parse.
  EXPECT_EQ(fs.Set("n", "zz").Text(), "parse error");
  EXPECT_EQ(fs.Set("m", "1").Text(), "no such flag -m");
  // Setting flags by hand does not make the set count as parsed.
  EXPECT_FALSE(fs.Parsed());
}

// A list flag that collects every value; its zero form is "[]".
class ListValue : public FlagValue {
 public:
  // Declaring the list constructor suppresses the implicit default one, and the tests also need an
  // empty list.
  ListValue() = default;
  ListValue(std::initializer_list<std::string> v) : items(v) {}
  Error Set(std::string_view text) override {
    // Refused before anything is appended, so a failed Set leaves the list as it was.
    if (text == "bad") return MakeError("no bad items");
    items.emplace_back(text);
    return {};
  }
  std::string String() const override {
    std::string s = "[";
    // The space goes before each item but the first: items a and b give "[a b]".
    for (size_t i = 0; i < items.size(); ++i) s += (i ? " " : "") + items[i];
    return s + "]";
  }
  // The help text leaves out a default that equals this string, so an empty list shows no
  // "(default [])".
  std::string ZeroString() const override { return "[]"; }
  std::vector<std::string> items;
};

TEST(FlagSet, CustomValuesAndFuncs) {
  FlagSet fs("t");
  std::string out;
  fs.SetOutput(&out);
  ListValue list;
  // The list is passed by address and stays owned by the test, which reads its items after
  // parsing. Other tests hand over a unique_ptr instead.
  fs.Var(&list, "tag", "a `tag` to add");
  std::vector<std::string> seen;
  // The callback runs once for each occurrence, so "-each x" and "-each=y" add two entries, and an
  // error it returns becomes the reason in the parse error.
  fs.Func("each", "called per value", [&](std::string_view v) -> Error {
    if (v.empty()) return MakeError("empty value");
    seen.emplace_back(v);
    return {};
  });
  int toggles = 0;
  fs.BoolFunc("toggle", "a switch", [&](std::string_view v) -> Error {
    if (v == "no") return MakeError("cannot");
    ++toggles;
    return {};
  });
  // The bare "-toggle" must not swallow "-each=y" behind it. Together with "-toggle=ok" it gives
  // two calls.
  ASSERT_TRUE(fs.Parse({"-tag", "a", "-tag=b", "-each", "x", "-toggle", "-each=y", "-toggle=ok", "z"}).ok());
  EXPECT_THAT(list.items, ElementsAreArray({"a", "b"}));
  EXPECT_THAT(seen, ElementsAreArray({"x", "y"}));
  EXPECT_EQ(toggles, 2);
  EXPECT_THAT(fs.Args(), ElementsAreArray({"z"}));

  // The same set is parsed again, which is allowed; the parses that follow show how the wording
  // differs for ordinary and boolean flags.
  Error err = fs.Parse({"-tag", "bad"});
  EXPECT_EQ(err.Text(), "invalid value \"bad\" for flag -tag: no bad items");
  EXPECT_EQ(fs.Parse({"-each="}).Text(), "invalid value \"\" for flag -each: empty value");
  EXPECT_EQ(fs.Parse({"-toggle=no"}).Text(), "invalid boolean value \"no\" for -toggle: cannot");
}

// A boolean flag whose bare form is refused.
class NoBareBool : public FlagValue {
 public:
  Error Set(std::string_view text) override {
    // "true" is the text a bare "-q" delivers, so refusing it forces the user to write a value.
    if (text == "true") return MakeError("say which");
    return {};
  }
  std::string String() const override { return ""; }
  // Marks the flag as usable without a value. This is why a bare "-q" reaches Set at all instead
  // of failing for a missing argument.
  bool IsBoolFlag() const override { return true; }
};

TEST(FlagSet, BoolFlagRefusingTrue) {
  FlagSet fs("t");
  fs.DiscardOutput();
  fs.Var(std::make_unique<NoBareBool>(), "q", "");
  // A bare boolean that is refused has its own wording with no quoted value, since the user typed
  // none.
  EXPECT_EQ(fs.Parse({"-q"}).Text(), "invalid boolean flag q: say which");
  EXPECT_TRUE(fs.Parse({"-q=yes"}).ok());
}

TEST(FlagSet, SetErrorWrapsTheValueReason) {
  const Error kMine = Error::New("mine");
  FlagSet fs("t");
  fs.DiscardOutput();
  // Returns the very error object declared above, so the check below can look for that identity
  // and not just equal text.
  fs.Func("m", "", [&](std::string_view) { return kMine; });
  Error err = fs.Parse({"-m", "1"});
  EXPECT_EQ(err.Text(), "invalid value \"1\" for flag -m: mine");
  // The parse error adds its own message yet keeps the original reason reachable, so callers can
  // test for a specific cause.
  EXPECT_TRUE(Is(err, kMine));
}

TEST(FlagSet, PrintDefaultsLayout) {
  // One flag per set, so each row shows one rule of the layout.
  struct Row {
    // A function rather than stored arguments, so a row can define a flag of any type, custom ones
    // included.
    std::function<void(FlagSet&)> define;
    std::string want;
  };
  const Row rows[] = {
      // A one-letter boolean stays on one line; longer names break.
      {[](FlagSet& fs) { fs.Bool("v", false, "print more"); }, "  -v\tprint more\n"},
      {[](FlagSet& fs) { fs.Bool("verbose", false, "print more"); }, "  -verbose\n    \tprint more\n"},
      {[](FlagSet& fs) { fs.Bool("y", true, "assume yes"); }, "  -y\tassume yes (default true)\n"},
      {[](FlagSet& fs) { fs.Bool("y", true, "assume\nyes"); }, "  -y\tassume\n    \tyes (default true)\n"},
      // The first back-quoted word names the value; else the type does.
      {[](FlagSet& fs) { fs.String("dir", "", "work in `folder`"); }, "  -dir folder\n    \twork in folder\n"},
      {[](FlagSet& fs) { fs.String("greet", "say \"hi\"", "one `back-quote"); },
       "  -greet string\n    \tone `back-quote (default \"say \\\"hi\\\"\")\n"},
      // A text default that reads like a zero number is still shown, quoted.
      {[](FlagSet& fs) { fs.String("level", "0", "pick a level"); },
       "  -level string\n    \tpick a level (default \"0\")\n"},
      {[](FlagSet& fs) { fs.String("notes", "", "first\nsecond"); },
       "  -notes string\n    \tfirst\n    \tsecond\n"},
      {[](FlagSet& fs) { fs.Float64("ratio", 0.75, "scale by `factor`"); },
       "  -ratio factor\n    \tscale by factor (default 0.75)\n"},
      {[](FlagSet& fs) { fs.Float64("ratio", 0, "scale"); }, "  -ratio float\n    \tscale\n"},
      {[](FlagSet& fs) { fs.Int("retries", 3, "try again"); }, "  -retries int\n    \ttry again (default 3)\n"},
      {[](FlagSet& fs) { fs.Int("retries", 0, "try again"); }, "  -retries int\n    \ttry again\n"},
      {[](FlagSet& fs) { fs.Uint64("port", 22, "listen here"); }, "  -port uint\n    \tlisten here (default 22)\n"},
      {[](FlagSet& fs) { fs.Duration("idle", Duration{}, "close after `span`"); },
       "  -idle span\n    \tclose after span\n"},
      {[](FlagSet& fs) { fs.Duration("wait", 90 * kSecond, "how long"); },
       "  -wait duration\n    \thow long (default 1m30s)\n"},
      // Custom values: the default unless it is the type's zero text.
      {[](FlagSet& fs) {
         // The list type is spelled out because make_unique cannot deduce a bare braced list.
         fs.Var(std::make_unique<ListValue>(std::initializer_list<std::string>{"a", "b"}), "tags", "some `tags`");
       },
       "  -tags tags\n    \tsome tags (default [a b])\n"},
      {[](FlagSet& fs) { fs.Var(std::make_unique<ListValue>(), "extra", "more items"); },
       "  -extra value\n    \tmore items\n"},
      {[](FlagSet& fs) { fs.Func("hook", "calls back", [](std::string_view) { return Error(); }); },
       "  -hook value\n    \tcalls back\n"},
  };
  // The set is named "prog", but the name must not appear in the output: PrintDefaults lists only
  // flags, and the heading belongs to the usage text.
  for (const Row& r : rows) {
    FlagSet fs("prog");
    std::string out;
    fs.SetOutput(&out);
    r.define(fs);
    fs.PrintDefaults();
    EXPECT_EQ(out, r.want);
  }

  // Flags print sorted by name, bytewise.
  FlagSet fs("prog");
  std::string out;
  fs.SetOutput(&out);
  fs.Bool("b", false, "bee");
  fs.Bool("a", false, "ay");
  // Upper case has lower byte values than lower case, so C comes before a even though it was
  // defined last.
  fs.Bool("C", false, "cee");
  fs.PrintDefaults();
  EXPECT_EQ(out, "  -C\tcee\n  -a\tay\n  -b\tbee\n");
}

TEST(FlagSet, ErrorPrintsMessageThenUsage) {
  FlagSet fs("prog");
  std::string out;
  fs.SetOutput(&out);
  fs.Int("n", 0, "a `count`");
  fs.Bool("v", false, "verbose");
  // The unknown flag produces the message first and the full usage after it, in the same output.
  EXPECT_FALSE(fs.Parse({"-x"}).ok());
  EXPECT_EQ(out,
            "flag provided but not defined: -x\n"
            "Usage of prog:\n"
            "  -n count\n"
            "    \ta count\n"
            "  -v\tverbose\n");

  // Output accumulates across parses, so it is emptied before the next comparison.
  out.clear();
  // Asking for help returns an error as well, so a caller must compare with kErrHelp to tell it
  // from a mistake. Only the usage is written, without a message line.
  EXPECT_TRUE(Is(fs.Parse({"-help"}), kErrHelp));
  EXPECT_EQ(out, "Usage of prog:\n  -n count\n    \ta count\n  -v\tverbose\n");

  // Without a name the heading is just "Usage:", and with no flags nothing follows it.
  FlagSet anon;
  std::string anon_out;
  anon.SetOutput(&anon_out);
  EXPECT_TRUE(Is(anon.Parse({"-h"}), kErrHelp));
  EXPECT_EQ(anon_out, "Usage:\n");
}

TEST(FlagSet, CustomUsageAndOutputs) {
  FlagSet fs("prog");
  std::string out;
  fs.SetOutput(&out);
  int calls = 0;
  // A custom usage function replaces the built-in text, while the error message is still written
  // by the set itself.
  fs.SetUsage([&] { ++calls; });
  EXPECT_FALSE(fs.Parse({"-x"}).ok());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out, "flag provided but not defined: -x\n");

  // A help word that is a defined flag is just that flag.
  bool* help = fs.Bool("help", false, "");
  EXPECT_TRUE(fs.Parse({"-help"}).ok());
  EXPECT_TRUE(*help);
  // Still one call: "-help" was handled as a defined boolean and did not trigger the usage.
  EXPECT_EQ(calls, 1);

  StringWriter w;
  fs.SetOutput(&w);
  // Passing null brings the built-in usage text back.
  fs.SetUsage(nullptr);
  EXPECT_FALSE(fs.Parse({"-x"}).ok());
  // Even an empty description gets its own indented line, because the name is longer than one
  // letter.
  EXPECT_EQ(w.data(), "flag provided but not defined: -x\nUsage of prog:\n  -help\n    \t\n");
  EXPECT_EQ(&fs.Output(), &w);

  // Remembers the size so that growth after DiscardOutput would show the old writer is still in
  // use.
  const std::size_t before = w.data().size();
  fs.DiscardOutput();
  EXPECT_FALSE(fs.Parse({"-x"}).ok());
  EXPECT_EQ(w.data().size(), before);
}

using FlagSetDeathTest = ::testing::Test;

// Each block runs in a child process, so the abort does not end the test run, and the pattern is
// matched against what the child writes to stderr. The same mistake is tried on an unnamed and a
// named set because the message gains the set's name.
TEST(FlagSetDeathTest, DefinitionMistakesAbort) {
  EXPECT_DEATH(
      {
        FlagSet fs;
        fs.Bool("v", false, "");
        fs.Int("v", 0, "");
      },
      "flag redefined: v");
  EXPECT_DEATH(
      {
        FlagSet fs("prog");
        fs.Bool("v", false, "");
        fs.String("v", "", "");
      },
      "prog flag redefined: v");
  EXPECT_DEATH(
      {
        FlagSet fs;
        fs.Bool("-v", false, "");
      },
      "flag \"-v\" begins with -");
  // A name with "=" could not be given on a command line, since the word is split at its first
  // "=": "-s=a=b" means flag s with value "a=b".
  EXPECT_DEATH(
      {
        FlagSet fs;
        fs.Bool("a=b", false, "");
      },
      "flag \"a=b\" contains =");
}

}  // namespace
}  // namespace flag_test
}  // namespace vantel::base
