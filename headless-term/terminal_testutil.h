// Helpers shared by the emulator's tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "headless-term/terminal.h"

namespace vantel::term::testutil {

struct Fixture {
  std::shared_ptr<MemoryScrollback> scrollback = std::make_shared<MemoryScrollback>(2000);
  base::StringWriter replies;
  std::unique_ptr<Terminal> t;

  explicit Fixture(int rows = 24, int cols = 80, std::vector<Option> extra = {}) {
    std::vector<Option> opts{WithSize(rows, cols), WithScrollback(scrollback), WithPtyWriter(&replies)};
    for (Option& o : extra) opts.push_back(std::move(o));
    t = Terminal::New(opts);
  }
  Terminal& operator*() { return *t; }
  Terminal* operator->() { return t.get(); }
  void Feed(std::string_view bytes) { (void)t->Write(bytes); }
  std::string Row(int r) const { return t->LineContent(r); }
  std::pair<int, int> Cursor() const { return t->CursorPos(); }
  std::string TakeReplies() {
    std::string s = replies.data();
    replies = base::StringWriter();
    return s;
  }
};

}  // namespace vantel::term::testutil
