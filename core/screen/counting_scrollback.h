// The scrollback the model hands its emulator: it passes every call to the
// memory scrollback behind it and keeps a tally of the rows that scrolled off
// the top of the primary screen.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "headless-term/scrollback.h"

namespace vantel::screen {

class countingScrollback final : public term::WrapScrollbackProvider {
 public:
  explicit countingScrollback(std::shared_ptr<term::WrapScrollbackProvider> inner) : inner_(std::move(inner)) {}

  // The net rows scrolled into the scrollback; the inner scrollback dropping
  // its oldest lines does not lower it.
  std::uint64_t Rows() const { return rows_; }

  void Push(std::span<const term::Cell> line) override;
  void PushWrapped(std::span<const term::Cell> line, bool wrapped) override;
  std::optional<term::Line> Pop() override;
  std::optional<std::pair<term::Line, bool>> PopWrapped() override;
  int Len() const override { return inner_->Len(); }
  const term::Line* Line(int i) const override { return inner_->Line(i); }
  bool LineWrapped(int i) const override { return inner_->LineWrapped(i); }
  void Clear() override { inner_->Clear(); }
  // Unbounded, so that the emulator hands every scrolled-off row to us.
  std::int64_t MaxLines() const override { return INT64_MAX; }
  void SetMaxLines(std::int64_t n) override { inner_->SetMaxLines(n); }
  void ReplaceWrapped(std::vector<term::Line> lines, std::vector<bool> flags) override;

 private:
  void Lower(std::uint64_t n) { rows_ = n >= rows_ ? 0 : rows_ - n; }

  std::shared_ptr<term::WrapScrollbackProvider> inner_;
  std::uint64_t rows_ = 0;
};

}  // namespace vantel::screen
