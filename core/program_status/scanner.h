// A byte scanner over a session's terminal output that finds status reports,
// window titles, prompt starts and terminal resets, and in strip mode cuts the
// status reports out. State carries across feeds; one thread feeds it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/program_status/program_status.h"

namespace vantel::program_status {

enum class EventKind : int {
  kStatus = 1,      // a status report with a valid state
  kQuery = 2,       // a status query
  kReset = 3,       // ESC c
  kPromptStart = 4,  // OSC 133;A
  kNotify = 5,      // a notify-only report
  kTitle = 6,       // OSC 0 or 2
};

struct Event {
  EventKind Kind;
  program_status::Report Report;  // kinds 1, 2 and 5
  std::string Title;              // kind 6: the raw title bytes

  bool operator==(const Event&) const = default;
};

enum class Mode : int { kObserve = 0, kStrip = 1 };

class Scanner {
 public:
  explicit Scanner(Mode mode) : mode_(mode) {}

  // What one feed gave; both views stay valid until the next Feed or Reset.
  // In observe mode Output is the caller's chunk itself.
  struct Fed {
    std::string_view Output;
    std::span<const Event> Events;
  };
  Fed Feed(std::string_view chunk);

  // Back to the ground state: drops the held sequence; keeps the mode.
  void Reset();

 private:
  enum class State : int { kGround = 0, kEscape = 1, kOsc = 2, kOscEscape = 3 };

  void Begin();
  void Release();
  void Pass(char c) {
    if (mode_ == Mode::kStrip) out_.push_back(c);
  }
  void AfterEscape(char c);
  void Store(char c);
  void Terminator();
  void Finish(std::size_t t);

  Mode mode_;
  State state_ = State::kGround;
  std::string seq_;
  bool holding_ = false;
  bool overflow_ = false;
  std::string out_;
  std::vector<Event> events_;
};

}  // namespace vantel::program_status

namespace vantel::program_status {

// Whether the bytes hold a shell-integration prompt-start mark (OSC 133;A),
// as a fresh scanner finds it.
bool SawPromptStart(std::string_view bytes);

}  // namespace vantel::program_status
