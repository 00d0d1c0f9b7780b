// Cuts every resume report out of a stream of terminal output, so that a
// program inside a remote session can never reach the local hosting
// application with one. State carries across feeds; one thread feeds it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::program_resume {

class Scanner {
 public:
  struct Fed {
    std::string_view Output;              // the chunk without its reports
    std::span<const std::string> Bodies;  // bodies cut out, queries excluded
  };
  // The views stay valid until the next Feed or Reset.
  Fed Feed(std::string_view chunk);

  // Back to the ground state; returns the held bytes of a partly matched
  // introducer and drops any partial body.
  std::string Reset();

 private:
  enum class State : int {
    kGround = 0,
    kIntroducer = 1,
    kBody = 2,
    kBodyEscape = 3,
    kDiscard = 4,
    kDiscardEscape = 5,
  };

  void AfterEscape(char c);
  void EndBody(bool fits);

  State state_ = State::kGround;
  std::size_t prefix_ = 0;
  std::string body_;
  std::string out_;
  std::vector<std::string> bodies_;
};

}  // namespace vantel::program_resume
