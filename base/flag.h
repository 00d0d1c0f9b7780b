// Command-line flag sets in the classic style: named flags bound to
// variables, parsed from a word list with one or two dashes, `-x=value` or
// `-x value`, stopping at the first non-flag word or after "--". Parse errors
// are returned (and printed with the usage to the set's output), never fatal.
//
//   FlagSet fs("vantel sessions");
//   bool* json = fs.Bool("json", false, "print JSON");
//   base::Duration timeout;
//   fs.DurationVar(&timeout, "timeout", 60 * kSecond, "give up after `d`");
//   if (Error err = fs.Parse(words)) ...
//
// Defining the same name twice is a programmer error and aborts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"

namespace vantel::base {

// Returned by Parse when -help or -h is given and not defined as a flag.
extern const Error& kErrHelp;  // "flag: help requested"

// The dynamic value of a flag.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  // Parses and stores text; the error becomes the reason of Parse's message.
  virtual Error Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
  // A boolean flag takes no following word as its value ("-v", "-v=false").
  virtual bool IsBoolFlag() const { return false; }
  // The placeholder PrintDefaults shows when the usage has no `name`.
  virtual std::string TypeName() const { return "value"; }
  // What String() gives for the type's zero value; such a default is not shown.
  virtual std::string ZeroString() const { return ""; }
  // Whether PrintDefaults shows the default quoted (text flags).
  virtual bool QuoteDefault() const { return false; }
};

// One defined flag. `def_value` is value->String() at definition time.
struct Flag {
  std::string name;
  std::string usage;
  FlagValue* value = nullptr;
  std::string def_value;
};

// The value placeholder and the usage text of a flag: the first back-quoted
// word of the usage (the quotes removed from the text), else the type name
// ("" for a boolean flag).
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag);

class FlagSet {
 public:
  explicit FlagSet(std::string name = "");
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  const std::string& Name() const { return name_; }

  // Where error messages and the usage go: standard error by default (and
  // after SetOutput(nullptr)), a string the set appends to, or nowhere.
  void SetOutput(Writer* out);
  void SetOutput(std::string* out);
  void DiscardOutput();
  Writer& Output();

  // The usage printer run on a parse error or a help request; an empty
  // function restores the default ("Usage of <name>:" then PrintDefaults).
  void SetUsage(std::function<void()> usage);
  void DefaultUsage();
  // One entry per flag, sorted by name:
  //   "  -name type\n    \tusage (default x)\n"
  // with the usage on the same line, after a tab, for a one-letter flag
  // without a placeholder.
  void PrintDefaults();

  // Flags bound to the caller's variable (set to `value` now) ...
  void BoolVar(bool* p, std::string name, bool value, std::string usage);
  void IntVar(int* p, std::string name, int value, std::string usage);
  void Int64Var(int64_t* p, std::string name, int64_t value, std::string usage);
  void UintVar(unsigned* p, std::string name, unsigned value, std::string usage);
  void Uint64Var(uint64_t* p, std::string name, uint64_t value, std::string usage);
  void StringVar(std::string* p, std::string name, std::string value, std::string usage);
  void Float64Var(double* p, std::string name, double value, std::string usage);
  void DurationVar(base::Duration* p, std::string name, base::Duration value, std::string usage);

  // ... or to a variable the set owns; the pointer lives as long as the set.
  bool* Bool(std::string name, bool value, std::string usage);
  int* Int(std::string name, int value, std::string usage);
  int64_t* Int64(std::string name, int64_t value, std::string usage);
  unsigned* Uint(std::string name, unsigned value, std::string usage);
  uint64_t* Uint64(std::string name, uint64_t value, std::string usage);
  std::string* String(std::string name, std::string value, std::string usage);
  double* Float64(std::string name, double value, std::string usage);
  base::Duration* Duration(std::string name, base::Duration value, std::string usage);

  // A flag that calls fn with each value given (BoolFunc: a boolean flag,
  // fn gets "true" for a bare -name).
  void Func(std::string name, std::string usage, std::function<Error(std::string_view)> fn);
  void BoolFunc(std::string name, std::string usage, std::function<Error(std::string_view)> fn);

  // A flag with a custom value, borrowed (must outlive the set) or owned.
  void Var(FlagValue* value, std::string name, std::string usage);
  void Var(std::unique_ptr<FlagValue> value, std::string name, std::string usage);

  // The flag of that name, or null.
  const Flag* Lookup(std::string_view name) const;
  // Sets a flag as if given on the command line: "no such flag -x" or the
  // value's own error.
  Error Set(std::string_view name, std::string_view value);
  // Whether the flag was given (by Parse or Set).
  bool IsSet(std::string_view name) const;

  // The flags that were set, and all flags, in order of name.
  void Visit(const std::function<void(const Flag&)>& fn) const;
  void VisitAll(const std::function<void(const Flag&)>& fn) const;

  // Parses the words after the program name. On an error the message and
  // the usage are written to the output and the error is returned; a help
  // request runs the usage and returns kErrHelp.
  Error Parse(std::vector<std::string> arguments);
  bool Parsed() const { return parsed_; }

  // The words left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  int NArg() const { return static_cast<int>(args_.size()); }
  // The i-th remaining word, "" when out of range.
  std::string Arg(int i) const;
  // How many flags were set.
  int NFlag() const { return static_cast<int>(actual_.size()); }

 private:
  // Parses one flag off the front of the remaining words: true when one was
  // consumed; false with no error when flag parsing ends.
  bool ParseOne(Error* err);
  // Prints msg and the usage; the error returned wraps the value's reason.
  Error Fail(const std::string& msg, Error cause = {});
  void Usage();
  void Define(FlagValue* value, std::string name, std::string usage);
  template <class V, class T>
  T* Own(std::string name, T value, std::string usage);
  template <class V, class T>
  void Bind(T* p, std::string name, T value, std::string usage);

  std::string name_;
  bool parsed_ = false;
  std::map<std::string, Flag, std::less<>> formal_;
  std::set<std::string, std::less<>> actual_;
  std::vector<std::string> args_;
  std::size_t next_ = 0;  // index into args_ while parsing
  std::vector<std::unique_ptr<FlagValue>> owned_values_;
  std::function<void()> usage_;
  Writer* out_ = nullptr;
  std::unique_ptr<Writer> own_out_;
};

}  // namespace vantel::base
