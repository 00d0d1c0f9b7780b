#include "cli/app/view_core/view_band.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/app/view_mode/view_pane.h"
#include "cli/internal/screen_text/mode_band/mode_band.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::app::view_mode {
using view_core::ViewBandInfo;
using view_core::ViewPane;

namespace view_band_test {
namespace {

base::Time At(std::string_view text) { return *base::ParseRFC3339(text); }

protocol::ModeFrame Record(std::string writer, std::string input_at) {
  protocol::ModeFrame m;
  m.mode = "view";
  m.writer = base::json::Raw(std::move(writer));
  m.writer_input_at = std::move(input_at);
  return m;
}

TEST(ViewBand, WriterTypedWithin) {
  const base::Time now = At("2026-01-02T10:00:10Z");
  struct Case {
    std::string at;
    bool typing;
  };
  const Case cases[] = {
      {"2026-01-02T10:00:09Z", true},            // one second back
      {"2026-01-02T10:00:07Z", true},            // exactly the window
      {"2026-01-02T10:00:06Z", false},           // four seconds back
      {"2026-01-02T10:00:09.250+00:00", true},   // a fraction and an offset
      {"2026-01-02T11:00:09+01:00", true},       // the same instant in another zone
      {"2026-01-02T10:05:00Z", true},            // the future counts as within
      {"", false},
      {"yesterday", false},
      {"2026-01-02 10:00:09", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view_core::WriterTypedWithin(Record(R"({"device":"lap"})", c.at), view_core::kTypingWindow, now),
              c.typing)
        << c.at;
  }
}

TEST(ViewBand, WriterFacts) {
  const base::Time now = At("2026-01-02T10:00:10Z");
  struct Case {
    std::string name;
    std::optional<protocol::ModeFrame> record;
    write_gate::Writer gate;
    ViewBandInfo want;
  };
  write_gate::Writer laptop;
  laptop.device = "laptop";
  laptop.kind = "tui";
  const Case cases[] = {
      {"gate writer", std::nullopt, laptop, {"laptop (tui)", "", false, false, false}},
      {"gate without writer", std::nullopt, {}, {"another device", "", false, true, false}},
      {"record writing", Record(R"({"device":"phone","kind":"app","mode":"write","label":"ignored"})",
                                "2026-01-02T10:00:09Z"),
       laptop, {"phone (app)", "write mode", true, false, false}},
      {"record auto", Record(R"({"device":"phone","mode":"auto write"})", ""), laptop,
       {"phone", "auto write", false, false, false}},
      {"record no mode", Record(R"({"device":"phone"})", "2026-01-02T10:00:01Z"), laptop,
       {"phone", "", false, false, false}},
      {"record nobody", Record("null", ""), laptop, {"", "", false, true, false}},
      {"record empty", Record("", ""), laptop, {"", "", false, true, false}},
      // Outside text is cleaned by the label.
      {"record unsafe", Record(R"({"device":"ph\u001b[2Jone"})", ""), laptop, {"ph?[2Jone", "", false, false, false}},
  };
  for (const Case& c : cases) {
    const ViewBandInfo got = view_core::ViewBandFrom(c.record ? &*c.record : nullptr, c.gate, false, now);
    EXPECT_EQ(got, c.want) << c.name << ": " << got.device << "|" << got.mode;
  }
  EXPECT_TRUE(view_core::ViewBandFrom(nullptr, laptop, true, now).hop);
}

struct TagCase {
  std::string name;
  ViewPane pane;
  int width;
  std::vector<std::string> shows;  // texts the plain row holds
  std::vector<view_core::BarItem> bar;
};

ViewPane Pane(ViewBandInfo band, view_core::ViewChat chat = {}) {
  ViewPane p;
  p.band = std::move(band);
  p.chat = chat;
  return p;
}

int Col(const std::string& plain, std::string_view text) {
  return 1 + text_width::String(std::string_view(plain).substr(0, plain.find(text)));
}

TEST(ViewBand, RowAndBar) {
  const ViewBandInfo writing{"laptop (tui)", "write mode", true, false, false};
  std::vector<TagCase> cases;
  cases.push_back({"busy writer", Pane(writing, {false, 3, 2}), 100,
                   {"laptop (tui)", "write mode", "typing", "2 messages", "💬 3", "/chat open · ⏎ take"}, {}});
  cases.push_back({"nobody", Pane({"", "", false, true, false}), 80, {"nobody writes", "⏎ write"}, {}});
  cases.push_back({"hop", Pane({"laptop (tui)", "", false, false, true}), 80, {"hold to take"}, {}});
  ViewPane scrolled = Pane(writing);
  scrolled.is_scrolled = true;
  cases.push_back({"scrolled", scrolled, 100, {"scrolled · tap or g to follow"}, {}});
  ViewPane history = Pane(writing);
  history.in_history = true;
  history.is_scrolled = true;
  cases.push_back({"history", history, 100, {"history · tap or g to follow"}, {}});
  cases.push_back({"chat open", Pane(writing, {true, 3, 0}), 100, {"type to chat · ⏎ take"}, {}});
  cases.push_back({"one message", Pane(writing, {false, 0, 1}), 100, {"1 message", "⏎ take"}, {}});
  ViewPane harness = Pane(writing);
  harness.harness = "codex\x1b[1m";
  cases.push_back({"harness", harness, 100, {"harness codex?[1m"}, {}});
  ViewPane fallback = Pane({"", "", false, false, false});
  fallback.writer = "desk (tui)";
  cases.push_back({"gate label", fallback, 80, {"desk (tui)", "⏎ take"}, {}});
  for (TagCase& c : cases) {
    const auto [row, bar] = c.pane.Tag(c.width);
    const std::string plain = view_core::StripSGR(row);
    EXPECT_EQ(text_width::String(plain), c.width) << c.name;
    for (const std::string& s : c.shows) EXPECT_NE(plain.find(s), std::string::npos) << c.name << ": " << s;
    // Every stretch named in the table is tappable where it stands.
    std::vector<view_core::BarItem> want;
    auto add = [&](std::string_view text, view_core::BarKey key) {
      if (plain.find(text) == std::string::npos) return;
      const int from = Col(plain, text);
      want.push_back({from, from + text_width::String(text) - 1, key});
    };
    add("/chat open", view_core::BarKey::kOpenChat);
    add("tap or g to follow", view_core::BarKey::kFollow);
    add("⏎ take", view_core::BarKey::kTake);
    add("⏎ write", view_core::BarKey::kTake);
    add("hold to take", view_core::BarKey::kTake);
    EXPECT_FALSE(want.empty()) << c.name;
    EXPECT_EQ(bar, want) << c.name;
  }
}

TEST(ViewBand, NarrowAndLostRowsHaveNoBar) {
  ViewPane p = Pane({"laptop (tui)", "write mode", false, false, false});
  // Too narrow for the keys: dropped first, nothing tappable.
  EXPECT_TRUE(p.Tag(45).second.empty());
  EXPECT_NE(view_core::StripSGR(p.Tag(45).first).find("laptop (tui) · write mode"), std::string::npos);
  EXPECT_TRUE(p.Tag(15).second.empty());
  p.lost = mode_band::LostBand("phone (ios)", "write mode");
  const auto [row, bar] = p.Tag(100);
  EXPECT_EQ(row, mode_band::LostBand("phone (ios)", "write mode").Render(100));
  EXPECT_TRUE(bar.empty());
}

TEST(ViewBand, BarItemsTable) {
  struct Case {
    std::string plain;
    int first, width;
    std::vector<view_core::BarItem> want;
  };
  const Case cases[] = {
      {"ab ⏎ take", 1, 20, {{4, 9, view_core::BarKey::kTake}}},
      // Cut at the width: a shortened stretch.
      {"ab ⏎ take", 1, 6, {{4, 6, view_core::BarKey::kTake}}},
      // Starting past the width: none.
      {"abcdefg ⏎ take", 1, 5, {}},
      // Widths in cells, not bytes.
      {"中文 /chat open · ⏎ take", 1, 40, {{6, 15, view_core::BarKey::kOpenChat}, {19, 24, view_core::BarKey::kTake}}},
      {"x tap or g to follow", 3, 40, {{5, 22, view_core::BarKey::kFollow}}},
      {"nothing here", 1, 40, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(view_core::BarItems(c.plain, c.first, c.width), c.want) << c.plain;
}

TEST(ViewBand, StripSGR) {
  EXPECT_EQ(view_core::StripSGR("\x1b[0;1;48;2;1;2;3ma\x1b[0mb\x1b[2Kc\x1b[m"), "ab\x1b[2Kc");
}

}  // namespace
}  // namespace view_band_test
}  // namespace vantel::app::view_mode
