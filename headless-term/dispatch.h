// Internal: turns the parser's elements into the terminal's actions, with the
// parameter defaults of each control function.
#pragma once

#include "headless-term/parser.h"
#include "headless-term/terminal.h"

namespace vantel::term {

// A stretch of text, attribute changes, line ends, backspaces, cursor
// positions and line erases without hooks runs under one exclusive hold of
// the terminal's lock, taken at its first element and dropped before any
// other element and at the end of each write, so that dense output does not
// pay for the lock per sequence. Hooks and
// every other action still run without the hold.
class Terminal::Dispatcher final : public ParserHandler {
 public:
  explicit Dispatcher(Terminal& t) : t_(t), parser_(*this) {}
  void Feed(std::string_view data) {
    parser_.Feed(data);
    Release();
  }

  void PrintAscii(std::string_view run) override;
  void PrintRunes(const char32_t* runes, std::size_t n) override;
  void Execute(unsigned char c) override;
  void CarriageReturnLineFeed() override;
  void EscDispatch(const Sequence& seq) override;
  void CsiDispatch(const Sequence& seq) override;
  void OscDispatch(std::string_view data, bool bel) override;
  void DcsDispatch(const Sequence& seq, std::string_view data) override;
  void StringDispatch(StringKind kind, std::string_view data) override;

 private:
  void Sgr(const Sequence& seq);
  bool SgrCommon(const Sequence& seq);
  void CsiPrivate(const Sequence& seq);
  void Osc(int code, const std::vector<std::string_view>& params, std::string_view payload, bool bel);

  // The stretch also lets the screen put off the blank of a row that a
  // scroll brings in, which a full line of text then overwrites instead;
  // what is owed is blanked before the lock is let go.
  void Hold() {
    if (!held_) {
      t_.mu_.lock();
      held_ = true;
      deferring_ = t_.active_;
      deferring_->DeferBlanks(true);
    }
  }
  void Release() {
    if (held_) {
      deferring_->DeferBlanks(false);
      held_ = false;
      t_.mu_.unlock();
    }
  }

  Terminal& t_;
  Parser parser_;
  bool held_ = false;  // the terminal's lock, exclusively
  Buffer* deferring_ = nullptr;  // the screen active when the hold began
};

}  // namespace vantel::term
