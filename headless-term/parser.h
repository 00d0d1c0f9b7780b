// The escape-sequence parser: a DEC-style state machine over a UTF-8 byte
// stream. It keeps its state between Feed calls, so a sequence or a character
// split across two writes completes in the second. It knows nothing of the
// terminal: it reports printable text, C0 controls and complete ESC, CSI, OSC,
// DCS, APC, PM and SOS elements to a ParserHandler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantel::term {

// The limits on what remote output can make the parser hold. A string longer
// than its cap is dropped whole when it ends.
inline constexpr std::size_t kMaxParams = 32;
inline constexpr std::int32_t kMaxParamValue = 65535;
inline constexpr std::size_t kMaxOscBytes = 64 * 1024;
inline constexpr std::size_t kMaxDataStringBytes = 16 * 1024 * 1024;  // DCS and APC (images)
inline constexpr std::size_t kMaxOtherStringBytes = 64 * 1024;        // PM and SOS

// An ESC, CSI or DCS sequence: private marker, intermediates, parameters
// (with colon sub-parameters) and final byte.
struct Sequence {
  static constexpr std::int32_t kAbsent = -1;

  char private_marker = 0;  // one of < = > ? or 0
  char intermediates[2] = {0, 0};
  int n_intermediates = 0;
  char final_byte = 0;
  std::int32_t values[kMaxParams];
  // Whether values[i] is a colon sub-parameter of the parameter before it.
  bool sub[kMaxParams];
  int n_values = 0;
  int n_groups = 0;       // parameters, not counting sub-parameters
  bool has_sub = false;   // any colon sub-parameter

  // The intermediate (0 when none; sequences with two are rare and ignored
  // by the dispatcher).
  char intermediate() const { return n_intermediates == 1 ? intermediates[0] : 0; }
  // The number of parameters (groups, not counting sub-parameters).
  int Count() const { return n_groups; }
  // Index in values of the first value of parameter i; -1 when absent.
  int GroupStart(int i) const;
  // The number of values in parameter i (1 + its sub-parameters).
  int GroupSize(int i) const;
  // Parameter i; def when absent.
  [[gnu::always_inline]] std::int32_t Param(int i, std::int32_t def) const {
    int s = has_sub ? GroupStart(i) : (i >= 0 && i < n_values ? i : -1);
    return s < 0 || values[s] == kAbsent ? def : values[s];
  }
  // Parameter i as a count: def when absent or 0.
  std::int32_t CountParam(int i, std::int32_t def = 1) const {
    std::int32_t v = Param(i, 0);
    return v == 0 ? def : v;
  }
  bool HasSubParams() const { return has_sub; }
};

enum class StringKind { kAPC, kPM, kSOS };

class ParserHandler {
 public:
  virtual ~ParserHandler() = default;
  // A run of printable ASCII bytes (0x20-0x7E).
  virtual void PrintAscii(std::string_view run) = 0;
  // Decoded non-ASCII characters (invalid bytes arrive as U+FFFD).
  virtual void PrintRunes(const char32_t* runes, std::size_t n) = 0;
  // A C0 control (0x00-0x1F except ESC and CAN).
  virtual void Execute(unsigned char c) = 0;
  // A carriage return followed at once by a line feed, the end of nearly
  // every line of output: one call where a handler can take both at once.
  virtual void CarriageReturnLineFeed() {
    Execute(0x0D);
    Execute(0x0A);
  }
  virtual void EscDispatch(const Sequence& seq) = 0;
  virtual void CsiDispatch(const Sequence& seq) = 0;
  // The OSC payload; bel says whether it ended with BEL rather than ESC.
  virtual void OscDispatch(std::string_view data, bool bel) = 0;
  virtual void DcsDispatch(const Sequence& seq, std::string_view data) = 0;
  virtual void StringDispatch(StringKind kind, std::string_view data) = 0;
};

class Parser {
 public:
  explicit Parser(ParserHandler& handler) : handler_(handler) {}
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  void Feed(std::string_view data);

 private:
  // The string states come last: InString() is one comparison.
  enum class State : std::uint8_t {
    kGround,
    kEscape,
    kEscapeIntermediate,
    kCsiEntry,
    kCsiParam,
    kCsiIntermediate,
    kCsiIgnore,
    kDcsEntry,
    kDcsParam,
    kDcsIntermediate,
    kDcsPassthrough,
    kDcsIgnore,
    kOscString,
    kApcString,
    kPmString,
    kSosString,
  };
  bool InString() const { return state_ >= State::kDcsPassthrough; }

  std::size_t CompleteCsi(std::string_view data, std::size_t i);
  std::size_t DecodeRunes(std::string_view data, std::size_t i);
  bool CsiParamsBlock(const unsigned char* p, std::size_t& end, int& n_values, int& n_groups, bool& has_sub);
  void Byte(unsigned char b);
  void GroundByte(unsigned char b);
  void Utf8Byte(unsigned char b);
  void EmitRune(char32_t r);
  void FlushRunes();
  void Clear();
  void Collect(unsigned char b);
  void ParamByte(unsigned char b);
  void FinishParam();
  void StartString(State s, std::size_t cap);
  void StringByte(unsigned char b);
  void EndString(bool bel);

  ParserHandler& handler_;
  State state_ = State::kGround;
  Sequence seq_;
  std::int32_t cur_ = 0;      // the value being read
  bool param_open_ = false;   // a digit seen for the current value
  bool next_is_sub_ = false;  // the value being read follows a colon
  bool params_seen_ = false;  // any parameter byte since the sequence began
  bool string_esc_ = false;   // an ESC inside a string, waiting for its '\'
  bool string_overflow_ = false;
  std::size_t string_cap_ = 0;
  std::string string_;

  unsigned char utf8_[4];
  int utf8_len_ = 0;
  int utf8_need_ = 0;

  static constexpr std::size_t kRuneBuffer = 256;
  char32_t runes_[kRuneBuffer];
  std::size_t n_runes_ = 0;
};

}  // namespace vantel::term
