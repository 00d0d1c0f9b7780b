/*
 * Turns a word list into typed values by name. Each definition call stores the default, wraps the
 * variable in a FlagValue that reads and prints its type, and files it through Define in the
 * name-ordered map formal_. Parse then calls ParseOne until it reports false; each accepted flag
 * writes through its FlagValue and has its name added to actual_, which IsSet, Visit and NFlag
 * read. Flags must therefore be defined before Parse meets them. Parse errors go through Fail,
 * which prints the message and the usage before returning the error, while a bad definition aborts
 * the process.
 */
#include "base/flag.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/fd.h"
#include "base/flag_number.h"
#include "base/format.h"

namespace vantel::base {

const Error& kErrHelp = Sentinel("flag: help requested");

namespace {

// The reasons a built-in value gives for text it cannot take.
const Error& kErrParse = Sentinel("parse error");
const Error& kErrRange = Sentinel("value out of range");

// Maps the reader's status to the reason that ends up in Parse's message; kOk gives an empty
// Error, which tests false at the callers.
Error NumError(flagnum::NumStatus st) {
  switch (st) {
    case flagnum::NumStatus::kOk:
      return {};
    case flagnum::NumStatus::kSyntax:
      return kErrParse;
    case flagnum::NumStatus::kRange:
      return kErrRange;
  }
  // Catches a status outside the listed cases, so control cannot run off the end of the function.
  return kErrParse;
}

// A value stored in the caller's variable, or in one of its own when the
// caller gave none.
template <class T>
class BoundValue : public FlagValue {
 public:
  // A null p makes the object allocate a value-initialized T of its own. Either way p_ points at a
  // live variable afterwards, so the subclasses use it without a check.
  explicit BoundValue(T* p) : p_(p) {
    if (p_ == nullptr) {
      own_ = std::make_unique<T>();
      p_ = own_.get();
    }
  }
  // Own hands this pointer to the caller. It points at the heap variable, not into this object.
  T* ptr() const { return p_; }

 protected:
  // Borrowed when the caller gave a variable, in which case own_ stays null and the variable must
  // outlive its use through the set; otherwise equal to own_.get().
  T* p_;
  std::unique_ptr<T> own_;
};

// A failed Set still stores what the reader gave: false, zero, or for a
// number out of range the limit on its side; callers stop at the error.
class BoolValue : public BoundValue<bool> {
 public:
  using BoundValue::BoundValue;
  Error Set(std::string_view text) override {
    bool v = false;
    const bool ok = flagnum::ParseBool(text, &v);
    *p_ = ok && v;
    return ok ? Error() : kErrParse;
  }
  std::string String() const override { return *p_ ? "true" : "false"; }
  bool IsBoolFlag() const override { return true; }
  std::string ZeroString() const override { return "false"; }
};

// One body serves each signed width: sizeof(T) * 8 tells the reader how many bits the result may
// use, so the narrowing cast at the store loses nothing.
template <class T>
class SignedValue : public BoundValue<T> {
 public:
  using BoundValue<T>::BoundValue;
  Error Set(std::string_view text) override {
    int64_t v = 0;
    const flagnum::NumStatus st = flagnum::ParseInt(text, static_cast<int>(sizeof(T) * 8), &v);
    if (st == flagnum::NumStatus::kSyntax) v = 0;
    // The leading '-' decides which limit is stored. For a 32-bit int, "3000000000" stores
    // 2147483647 and "-3000000000" stores -2147483648, both with the range error.
    if (st == flagnum::NumStatus::kRange) {
      v = !text.empty() && text[0] == '-' ? static_cast<int64_t>(std::numeric_limits<T>::min())
                                          : static_cast<int64_t>(std::numeric_limits<T>::max());
    }
    *this->p_ = static_cast<T>(v);
    return NumError(st);
  }
  std::string String() const override { return std::to_string(*this->p_); }
  std::string TypeName() const override { return "int"; }
  std::string ZeroString() const override { return "0"; }
};

template <class T>
class UnsignedValue : public BoundValue<T> {
 public:
  using BoundValue<T>::BoundValue;
  Error Set(std::string_view text) override {
    uint64_t v = 0;
    const flagnum::NumStatus st = flagnum::ParseUint(text, static_cast<int>(sizeof(T) * 8), &v);
    if (st == flagnum::NumStatus::kSyntax) v = 0;
    // Only the upper limit is needed here, since an unsigned type has no negative side to run
    // over.
    if (st == flagnum::NumStatus::kRange) v = std::numeric_limits<T>::max();
    *this->p_ = static_cast<T>(v);
    return NumError(st);
  }
  std::string String() const override { return std::to_string(*this->p_); }
  std::string TypeName() const override { return "uint"; }
  std::string ZeroString() const override { return "0"; }
};

// Takes any text as it is, so Set cannot fail. The default is shown quoted, which keeps spaces in
// it visible.
class StringValue : public BoundValue<std::string> {
 public:
  using BoundValue::BoundValue;
  Error Set(std::string_view text) override {
    p_->assign(text);
    return {};
  }
  std::string String() const override { return *p_; }
  std::string TypeName() const override { return "string"; }
  bool QuoteDefault() const override { return true; }
};

class Float64Value : public BoundValue<double> {
 public:
  using BoundValue::BoundValue;
  Error Set(std::string_view text) override {
    double v = 0;
    const flagnum::NumStatus st = flagnum::ParseFloat64(text, &v);
    if (st == flagnum::NumStatus::kSyntax) v = 0;  // out of range: the infinity on its side
    *p_ = v;
    return NumError(st);
  }
  // As %v prints a float: "1e-07", "2.5e+06", "0.5".
  std::string String() const override { return FormatFloat(*p_, 'g', -1, 64); }
  std::string TypeName() const override { return "float"; }
  std::string ZeroString() const override { return "0"; }
};

class DurationValue : public BoundValue<base::Duration> {
 public:
  using BoundValue::BoundValue;
  Error Set(std::string_view text) override {
    // d may be read only when ok() holds, so a failed parse stores a zero duration instead. The
    // parser's own error is replaced by the plain "parse error".
    Result<base::Duration> d = ParseDuration(text);
    *p_ = d.ok() ? *d : base::Duration{};
    return d.ok() ? Error() : kErrParse;
  }
  std::string String() const override { return FormatDuration(*p_); }
  std::string TypeName() const override { return "duration"; }
  std::string ZeroString() const override { return "0s"; }
};

// Holds no value, only the callback. String() and the inherited ZeroString() agree, so
// PrintDefaults shows no default, and defining the flag does not run fn.
class FuncValue : public FlagValue {
 public:
  FuncValue(std::function<Error(std::string_view)> fn, bool is_bool) : fn_(std::move(fn)), is_bool_(is_bool) {}
  Error Set(std::string_view text) override { return fn_(text); }
  std::string String() const override { return ""; }
  bool IsBoolFlag() const override { return is_bool_; }

 private:
  std::function<Error(std::string_view)> fn_;
  bool is_bool_;
};

class StderrWriter : public Writer {
 public:
  Error Write(std::string_view data) override { return WriteFull(STDERR_FILENO, data); }
};

// The string is borrowed and must outlive the writer's use; output is added after whatever it
// already holds.
class AppendWriter : public Writer {
 public:
  explicit AppendWriter(std::string* s) : s_(s) {}
  Error Write(std::string_view data) override {
    s_->append(data);
    return {};
  }

 private:
  std::string* s_;
};

class DiscardWriter : public Writer {
 public:
  Error Write(std::string_view) override { return {}; }
};

// One shared object for the whole program. Define relies on this when it compares addresses to
// learn whether the output is already standard error.
StderrWriter& Stderr() {
  static StderrWriter w;
  return w;
}

}  // namespace

// With usage "give up after `d`" the result is {"d", "give up after d"}. A lone back quote has no
// partner, so the text stays unchanged and the type name is used. The quotes are looked for before
// the boolean test, so a boolean flag can have a placeholder too.
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag) {
  const std::string& usage = flag.usage;
  std::size_t i = usage.find('`');
  if (i != std::string::npos) {
    std::size_t j = usage.find('`', i + 1);
    if (j != std::string::npos) {
      std::string name = usage.substr(i + 1, j - i - 1);
      return {name, usage.substr(0, i) + name + usage.substr(j + 1)};
    }
  }
  if (flag.value->IsBoolFlag()) return {"", usage};
  return {flag.value->TypeName(), usage};
}

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}
FlagSet::~FlagSet() = default;

// The writer is borrowed. Any writer the set made for itself is freed here, and out_ is replaced
// at once so that it does not dangle.
void FlagSet::SetOutput(Writer* out) {
  own_out_.reset();
  out_ = out;
}

// Assigning own_out_ destroys the writer made by an earlier call, so out_ has to be pointed at the
// new one straight after.
void FlagSet::SetOutput(std::string* out) {
  own_out_ = std::make_unique<AppendWriter>(out);
  out_ = own_out_.get();
}

void FlagSet::DiscardOutput() {
  own_out_ = std::make_unique<DiscardWriter>();
  out_ = own_out_.get();
}

// Resolved on each call, so a change of output takes effect with the next write.
Writer& FlagSet::Output() { return out_ != nullptr ? *out_ : Stderr(); }

void FlagSet::SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }

void FlagSet::DefaultUsage() {
  // Output errors are ignored: the usage is a courtesy, the returned error
  // carries the facts.
  if (name_.empty()) {
    (void)Output().Write("Usage:\n");
  } else {
    (void)Output().Write("Usage of " + name_ + ":\n");
  }
  PrintDefaults();
}

// Builds each flag's entry in full and hands it over in a single Write, so an entry reaches the
// writer as one piece.
void FlagSet::PrintDefaults() {
  VisitAll([this](const Flag& flag) {
    std::string b = "  -" + flag.name;
    auto [name, usage] = UnquoteUsage(flag);
    if (!name.empty()) {
      b += ' ';
      b += name;
    }
    // One-letter boolean flags are common enough to keep on one line; four
    // spaces before the tab align under both 4- and 8-column tab stops.
    if (b.size() <= 4) {
      b += '\t';
    } else {
      b += "\n    \t";
    }
    // A line break inside the usage gets the same indent, so further lines stay under the first.
    for (char c : usage) {
      if (c == '\n') {
        b += "\n    \t";
      } else {
        b += c;
      }
    }
    // def_value was taken at definition, so values set since do not change the help. An int
    // default of 0 matches ZeroString() and is left out; 60 gives " (default 60)".
    if (flag.def_value != flag.value->ZeroString()) {
      if (flag.value->QuoteDefault()) {
        b += " (default " + Quote(flag.def_value) + ")";
      } else {
        b += " (default " + flag.def_value + ")";
      }
    }
    b += '\n';
    (void)Output().Write(b);
  });
}

// Checks the name, then files the flag. The caller must already have stored the default, because
// value->String() is read here to become def_value. The map keeps a raw pointer, so whoever calls
// with an owned value must also put it in owned_values_.
void FlagSet::Define(FlagValue* value, std::string name, std::string usage) {
  std::string msg;
  if (!name.empty() && name[0] == '-') {
    msg = "flag " + Quote(name) + " begins with -";
  } else if (name.find('=') != std::string::npos) {
    msg = "flag " + Quote(name) + " contains =";
  } else if (formal_.count(name) != 0) {
    msg = name_.empty() ? "flag redefined: " + name : name_ + " flag redefined: " + name;
  }
  if (!msg.empty()) {
    (void)Output().Write(msg + "\n");
    // The set's output may be a string or discarded, so the message is repeated on standard error
    // before the abort, unless it went there already.
    if (&Output() != &Stderr()) std::fprintf(stderr, "%s\n", msg.c_str());
    std::abort();
  }
  // name is copied here since it is still needed as the map key below.
  Flag f{name, std::move(usage), value, value->String()};
  formal_.emplace(std::move(name), std::move(f));
}

// Defines a flag whose variable lives inside its FlagValue. The returned pointer stays good when
// owned_values_ grows, because that moves the unique_ptrs and not the heap objects behind them.
template <class V, class T>
T* FlagSet::Own(std::string name, T value, std::string usage) {
  auto v = std::make_unique<V>(nullptr);
  T* p = v->ptr();
  *p = std::move(value);
  // Runs after the default is stored, so def_value sees it; v still owns the value until it joins
  // owned_values_.
  Define(v.get(), std::move(name), std::move(usage));
  owned_values_.push_back(std::move(v));
  return p;
}

// Overwrites the caller's variable with the default at once, before Define reads it. The set owns
// the FlagValue but not *p, which must stay alive while flags are parsed or set.
template <class V, class T>
void FlagSet::Bind(T* p, std::string name, T value, std::string usage) {
  *p = std::move(value);
  auto v = std::make_unique<V>(p);
  Define(v.get(), std::move(name), std::move(usage));
  owned_values_.push_back(std::move(v));
}

// The value class is named and T is deduced from both p and value, so a variable and default of
// different types do not compile. The other Var functions for built-in types work the same way.
void FlagSet::BoolVar(bool* p, std::string name, bool value, std::string usage) {
  Bind<BoolValue>(p, std::move(name), value, std::move(usage));
}
void FlagSet::IntVar(int* p, std::string name, int value, std::string usage) {
  Bind<SignedValue<int>>(p, std::move(name), value, std::move(usage));
}
void FlagSet::Int64Var(int64_t* p, std::string name, int64_t value, std::string usage) {
  Bind<SignedValue<int64_t>>(p, std::move(name), value, std::move(usage));
}
void FlagSet::UintVar(unsigned* p, std::string name, unsigned value, std::string usage) {
  Bind<UnsignedValue<unsigned>>(p, std::move(name), value, std::move(usage));
}
void FlagSet::Uint64Var(uint64_t* p, std::string name, uint64_t value, std::string usage) {
  Bind<UnsignedValue<uint64_t>>(p, std::move(name), value, std::move(usage));
}
void FlagSet::StringVar(std::string* p, std::string name, std::string value, std::string usage) {
  Bind<StringValue>(p, std::move(name), std::move(value), std::move(usage));
}
void FlagSet::Float64Var(double* p, std::string name, double value, std::string usage) {
  Bind<Float64Value>(p, std::move(name), value, std::move(usage));
}
void FlagSet::DurationVar(base::Duration* p, std::string name, base::Duration value, std::string usage) {
  Bind<DurationValue>(p, std::move(name), value, std::move(usage));
}

// Here T comes from the value alone and also fixes the type of the returned pointer, as in the
// functions that follow.
bool* FlagSet::Bool(std::string name, bool value, std::string usage) {
  return Own<BoolValue>(std::move(name), value, std::move(usage));
}
int* FlagSet::Int(std::string name, int value, std::string usage) {
  return Own<SignedValue<int>>(std::move(name), value, std::move(usage));
}
int64_t* FlagSet::Int64(std::string name, int64_t value, std::string usage) {
  return Own<SignedValue<int64_t>>(std::move(name), value, std::move(usage));
}
unsigned* FlagSet::Uint(std::string name, unsigned value, std::string usage) {
  return Own<UnsignedValue<unsigned>>(std::move(name), value, std::move(usage));
}
uint64_t* FlagSet::Uint64(std::string name, uint64_t value, std::string usage) {
  return Own<UnsignedValue<uint64_t>>(std::move(name), value, std::move(usage));
}
std::string* FlagSet::String(std::string name, std::string value, std::string usage) {
  return Own<StringValue>(std::move(name), std::move(value), std::move(usage));
}
double* FlagSet::Float64(std::string name, double value, std::string usage) {
  return Own<Float64Value>(std::move(name), value, std::move(usage));
}
base::Duration* FlagSet::Duration(std::string name, base::Duration value, std::string usage) {
  return Own<DurationValue>(std::move(name), value, std::move(usage));
}

// fn runs once per occurrence: "-x a -x b" calls it with "a" and then "b". An error from it stops
// the parse and becomes the reason in the message.
void FlagSet::Func(std::string name, std::string usage, std::function<Error(std::string_view)> fn) {
  Var(std::make_unique<FuncValue>(std::move(fn), false), std::move(name), std::move(usage));
}

void FlagSet::BoolFunc(std::string name, std::string usage, std::function<Error(std::string_view)> fn) {
  Var(std::make_unique<FuncValue>(std::move(fn), true), std::move(name), std::move(usage));
}

void FlagSet::Var(FlagValue* value, std::string name, std::string usage) {
  Define(value, std::move(name), std::move(usage));
}

void FlagSet::Var(std::unique_ptr<FlagValue> value, std::string name, std::string usage) {
  // The raw pointer is taken before ownership moves into owned_values_, which then keeps it valid
  // for the flag.
  Define(value.get(), std::move(name), std::move(usage));
  owned_values_.push_back(std::move(value));
}

// The map's transparent comparison lets a string_view be looked up without building a string. The
// pointer stays valid as more flags are defined, since map nodes do not move.
const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

// Unlike Parse, this prints neither a message nor the usage; the error is simply returned.
Error FlagSet::Set(std::string_view name, std::string_view value) {
  auto it = formal_.find(name);
  if (it == formal_.end()) return MakeError("no such flag -" + std::string(name));
  VANTEL_TRY(it->second.value->Set(value));
  // Recorded only once the value has been accepted. actual_ is a set, so a flag given twice counts
  // once in NFlag.
  actual_.emplace(name);
  return {};
}

bool FlagSet::IsSet(std::string_view name) const { return actual_.find(name) != actual_.end(); }

// Names enter actual_ only after being found in formal_, from which nothing is removed, so the
// lookup cannot miss.
void FlagSet::Visit(const std::function<void(const Flag&)>& fn) const {
  for (const std::string& name : actual_) fn(formal_.find(name)->second);
}

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, flag] : formal_) fn(flag);
}

std::string FlagSet::Arg(int i) const {
  // The negative check has to come before the cast, which would turn -1 into a huge index.
  if (i < 0 || i >= NArg()) return "";
  return args_[static_cast<std::size_t>(i)];
}

void FlagSet::Usage() {
  if (usage_) {
    usage_();
  } else {
    DefaultUsage();
  }
}

// The message comes first and the usage after it, both before the error is returned. A cause is
// given when a value refused its text; without one the error carries just msg.
Error FlagSet::Fail(const std::string& msg, Error cause) {
  (void)Output().Write(msg + "\n");
  Usage();
  if (cause) return Error::Wrap(msg, {std::move(cause)});
  return MakeError(msg);
}

// False means stop, and *err tells whether through a failure, a help request or the plain end of
// the flags. next_ moves past each word taken, and Parse later drops the words before it.
bool FlagSet::ParseOne(Error* err) {
  if (next_ >= args_.size()) return false;
  const std::string s = args_[next_];
  // An empty word or a single "-" counts as an ordinary word: parsing ends and it stays in Args().
  if (s.size() < 2 || s[0] != '-') return false;
  std::size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the flags and is consumed
      ++next_;
      return false;
    }
  }
  std::string name = s.substr(minuses);
  // Rejects forms such as "---x" and "-=x". next_ has not moved yet, so the bad word remains the
  // first of Args().
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    *err = Fail("bad flag syntax: " + s);
    return false;
  }

  // From here the word counts as consumed, even if the flag turns out to be unknown or its value
  // is refused.
  ++next_;
  bool has_value = false;
  std::string value;
  // An equals sign cannot be the first character of the name.
  std::size_t eq = name.find('=', 1);
  if (eq != std::string::npos) {
    value = name.substr(eq + 1);
    has_value = true;
    name.resize(eq);
  }

  auto it = formal_.find(name);
  if (it == formal_.end()) {
    // Reached only when the name is not defined, so a set can have its own -h or -help. No error
    // message is printed, just the usage.
    if (name == "help" || name == "h") {
      Usage();
      *err = kErrHelp;
      return false;
    }
    *err = Fail("flag provided but not defined: -" + name);
    return false;
  }
  FlagValue* fv = it->second.value;
  if (fv->IsBoolFlag()) {
    // A boolean flag never takes the next word: "-v false" is -v and a word.
    if (has_value) {
      if (Error e = fv->Set(value)) {
        *err = Fail("invalid boolean value " + Quote(value) + " for -" + name + ": " + e.Text(), e);
        return false;
      }
    } else if (Error e = fv->Set("true")) {
      *err = Fail("invalid boolean flag " + name + ": " + e.Text(), e);
      return false;
    }
  } else {
    // The next word is taken whatever it looks like, so "-n -5" gives n the value "-5", and even
    // "--" would be used as a value here.
    if (!has_value && next_ < args_.size()) {
      has_value = true;
      value = args_[next_++];
    }
    if (!has_value) {
      *err = Fail("flag needs an argument: -" + name);
      return false;
    }
    if (Error e = fv->Set(value)) {
      *err = Fail("invalid value " + Quote(value) + " for flag -" + name + ": " + e.Text(), e);
      return false;
    }
  }
  // Comes after Set has succeeded, so a refused value does not mark the flag as given.
  actual_.insert(name);
  return true;
}

// Flags accepted before an error keep their new values. actual_ is not cleared, so a second call
// adds to the flags already given, while the remaining words are replaced.
Error FlagSet::Parse(std::vector<std::string> arguments) {
  parsed_ = true;
  args_ = std::move(arguments);
  next_ = 0;
  Error err;
  while (ParseOne(&err)) {
  }
  // Leaves just the unconsumed words, on failure too: "-v a -w" with a boolean v leaves "a" and
  // "-w". next_ indexed the old list, so it goes back to 0.
  args_.erase(args_.begin(), args_.begin() + static_cast<std::ptrdiff_t>(next_));
  next_ = 0;
  return err;
}

}  // namespace vantel::base
