// Internal: turns the parser's elements into the terminal's actions, with the
// parameter defaults of each control function.
#pragma once

#include "headless-term/parser.h"
#include "headless-term/terminal.h"

namespace vantel::term {

class Terminal::Dispatcher final : public ParserHandler {
 public:
  explicit Dispatcher(Terminal& t) : t_(t), parser_(*this) {}
  void Feed(std::string_view data) { parser_.Feed(data); }

  void PrintAscii(std::string_view run) override;
  void PrintRunes(const char32_t* runes, std::size_t n) override;
  void Execute(unsigned char c) override;
  void EscDispatch(const Sequence& seq) override;
  void CsiDispatch(const Sequence& seq) override;
  void OscDispatch(std::string_view data, bool bel) override;
  void DcsDispatch(const Sequence& seq, std::string_view data) override;
  void StringDispatch(StringKind kind, std::string_view data) override;

 private:
  void Sgr(const Sequence& seq);
  void CsiPrivate(const Sequence& seq);
  void Osc(int code, const std::vector<std::string_view>& params, std::string_view payload, bool bel);

  Terminal& t_;
  Parser parser_;
};

}  // namespace vantel::term
