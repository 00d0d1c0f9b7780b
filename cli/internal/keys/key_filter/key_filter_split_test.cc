// Every key decoder must give the same events however its input is split
// across reads. The one exception is inherent to the protocol: a read that
// ends in a lone Escape is the Escape key (a terminal sends a key's sequence
// in one write), so the splits right after a key's leading ESC are left out.
#include <gtest/gtest.h>

#include "cli/internal/keys/key_filter/key_filter.h"
#include "cli/internal/keys/key_filter/key_filter_testutil.h"

namespace vantel::key_filter {
namespace key_filter_split_test {
namespace {

using Events = std::vector<Event>;

// Runs of bytes joined, and consecutive line redraws reduced to the last:
// how many reads a run took is not an event of its own.
Events Normalize(const Events& in) {
  Events out;
  for (const Event& e : in) {
    if (!out.empty() && e.Kind == KindBytes && out.back().Kind == KindBytes) {
      out.back().Bytes += e.Bytes;
    } else if (!out.empty() && e.Kind == KindLine && out.back().Kind == KindLine) {
      out.back() = e;
    } else {
      out.push_back(e);
    }
  }
  return out;
}

struct Corpus {
  std::string name;
  void (*setup)(Filter&);
  std::vector<std::string> keys;
};

struct Outcome {
  Events events;
  std::string line;
  int64_t cur;
  bool inComposer;
  bool operator==(const Outcome&) const = default;
};

Outcome Run(const Corpus& c, const std::vector<std::string>& chunks) {
  Filter f;
  if (c.setup) c.setup(f);
  Events all = testutil::FeedChunks(f, chunks);
  return {Normalize(all), f.line(), f.cur(), f.InComposer()};
}

void CheckEverySplit(const Corpus& c) {
  std::string input;
  std::vector<bool> excluded(1, false);
  for (const std::string& k : c.keys) {
    const std::size_t start = input.size();
    input += k;
    excluded.resize(input.size() + 1, false);
    if (k.size() > 1 && k[0] == '\x1b') excluded[start + 1] = true;
  }
  const Outcome whole = Run(c, {input});
  for (std::size_t k = 1; k < input.size(); ++k) {
    if (excluded[k]) continue;
    const Outcome split = Run(c, {input.substr(0, k), input.substr(k)});
    EXPECT_EQ(split, whole) << c.name << ": split at " << k;
  }
}

TEST(Split, Passthrough) {
  CheckEverySplit({"passthrough", nullptr,
                   {"a", "b", "\x1b[A", "\x1bOB", "\x1b[99;5u", "\x1b[<0;10;5M", "\x1b[M !!", "\x1b[200~\x1b[201~",
                    "\x1b]2;t\x07", "\x1b]2;u\x1b\\", "\x1b[15~", "\x1b\x0b", "x", "\x1b[200~pasted\x1b[201~",
                    "\xc3\xa9", "\x1b[1;5A", "\x1b[27;5;13~", "\x1c"}});
}

TEST(Split, PassthroughWithMouseOn) {
  CheckEverySplit({"mouse on", [](Filter& f) { f.SetRemoteMouseOn(true); },
                   {"\x1b[<0;10;5M", "q", "\x1b[M !!", "\x1b[<0;10;5m"}});
}

TEST(Split, Composer) {
  CheckEverySplit({"composer", [](Filter& f) { f.ForceComposer(); },
                   {"h", "i", "\x1b[D", "\x1b[C", "\x1b[A", "\x1b[A", "\x01", "\x1b[3~", "\xc3\xa9",
                    "\x1b[200~x\ny\x1b[31m\x1b[201~", "\x1b[97;2u", "\x0b", "\x1a", "\x1b[1;5H", "\x1bOF", "\x1b[13;2u",
                    "\x1b]0;ignored\x07", "\r"}});
}

TEST(Split, ChordWithNotice) {
  CheckEverySplit({"chord", [](Filter& f) {
                     f.ForceComposer();
                     f.SetNotice(true);
                   },
                   {"a", "\x1d", "o", "b", "\x1d", "\x1b[111u", "\x1d", "z"}});
}

TEST(Split, DockedComposer) {
  CheckEverySplit({"docked", [](Filter& f) { f.SetDocked(true); },
                   {"ls", "\x1d", "\x1b[B", "\x1d", "\x1b[32;2u", "\r", "x"}});
}

TEST(Split, ReconnectBox) {
  CheckEverySplit({"reconnect", [](Filter& f) { f.SetCaptive(true); },
                   {"\x1b[C", "\x1bOD", "\r", "\x1b[13u", "\x1b[100;3u", "\x1b[H", "\x1b]2;x\x07", "\x1b[15~", "\n"}});
}

}  // namespace
}  // namespace key_filter_split_test
}  // namespace vantel::key_filter
