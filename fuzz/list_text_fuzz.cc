// Fuzzes the text fitting the boxed lists and session rows draw with: random
// UTF-8 (valid or not), SGR runs and widths. A clipped text is never wider
// than asked, a fitted one is exactly as wide, an unclipped one comes back
// unchanged; a viewport placement always shows a window inside the body.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/internal/screen_text/cell_cut/cell_cut.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/harnesses/harness_row/harness_row.h"
#include "cli/internal/screen_text/list_frame/list_frame.h"
#include "cli/internal/sessions/session_row/session_row.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace {

namespace lf = vantel::list_frame;

// Text pieces that exercise the measures: wide, zero-width and invalid
// runes, colour runs, an unfinished sequence, other escapes.
const char* const kPieces[] = {
    "a", " ", "界", "é", "\xcc\x81", "\xe2\x80\x8b", "\xc3", "\xa9", "\xe4\xb8", "\xf0\x9f\x98\x80", "…",
    "\x1b[31m", "\x1b[0m", "\x1b[38;2;1;2;3m", "\x1b[", "\x1b[2", "\x1b]0;t\x07", "\x1b", "\t", "\x7f",
};

std::string Text(FuzzedDataProvider& in) {
  std::string out;
  const int n = in.ConsumeIntegralInRange(0, 24);
  for (int i = 0; i < n && in.remaining_bytes() > 0; ++i) {
    if (in.ConsumeBool()) {
      out += kPieces[in.ConsumeIntegralInRange<size_t>(0, std::size(kPieces) - 1)];
    } else {
      out += in.ConsumeRandomLengthString(8);
    }
  }
  return out;
}

// Names the failed property and its inputs before aborting.
#define Check(ok) CheckAt((ok), #ok, __LINE__)
std::string g_text;
int g_max = 0;
void CheckAt(bool ok, const char* what, int line) {
  if (ok) return;
  std::fprintf(stderr, "list_text_fuzz:%d: %s\ntext (%zu bytes):", line, what, g_text.size());
  for (unsigned char c : g_text) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\nwidth %d\n", g_max);
  abort();
}

void FuzzClipping(FuzzedDataProvider& in) {
  const std::string text = Text(in);
  const int max = in.ConsumeIntegralInRange(-3, 40);
  g_text = text;
  g_max = max;
  const int floor = std::max(max, 0);

  const std::string clip = lf::ClipVisible(text, max);
  Check(lf::VisibleWidth(clip) <= floor);
  if (lf::VisibleWidth(text) <= max) Check(clip == text);

  const std::string fit = lf::FitVisible(text, max);
  Check(lf::VisibleWidth(fit) == floor || (max < 0 && lf::VisibleWidth(fit) == 0));

  namespace hr = vantel::harness_row;
  const std::string hclip = hr::Clip(text, max);
  Check(vantel::text_width::String(hr::Plain(hclip)) <= floor);
  const std::string cut = hr::CutLeft(text, max);
  if (max > 0) Check(vantel::text_width::String(cut) <= max);
  const std::string tail = vantel::cell_cut::TailCells(text, floor);
  Check(vantel::text_width::String(tail) <= floor);
}

void FuzzPlace(FuzzedDataProvider& in) {
  lf::Viewport vp;
  vp.offset = in.ConsumeIntegralInRange(-5, 300);
  for (int round = 0; round < 4; ++round) {
    const int total = in.ConsumeIntegralInRange(0, 200);
    const int visible = in.ConsumeIntegralInRange(-2, 60);
    const int first = in.ConsumeIntegralInRange(-5, 210);
    const int last = in.ConsumeIntegralInRange(-5, 210);
    const lf::Placement p = vp.Place(total, visible, first, last);
    const int rows = std::max(visible, 1);
    Check(0 <= p.start && p.start <= p.end && p.end <= total);
    Check(p.above == p.start && p.below == total - p.end && vp.offset == p.start);
    Check(p.end - p.start <= rows);
    if (total > 0) Check(p.end > p.start);
    // Markers and lines fill no more than the body once it has room for both markers.
    if (rows >= 3) Check((p.above > 0) + (p.end - p.start) + (p.below > 0) <= rows);
  }
}

// Printable ASCII of at most n bytes.
std::string Ascii(FuzzedDataProvider& in, size_t n) {
  std::string out = in.ConsumeRandomLengthString(n);
  for (char& ch : out) ch = static_cast<char>(' ' + static_cast<unsigned char>(ch) % 95);
  return out;
}

void FuzzRows(FuzzedDataProvider& in) {
  namespace sr = vantel::session_row;
  sr::RowCells c;
  c.sid = Text(in);
  c.name = Text(in);
  c.status = Text(in);
  c.last_output = Text(in);
  c.created = Text(in);
  c.attn_icon = in.ConsumeRandomLengthString(6);
  c.opened_icon = in.ConsumeRandomLengthString(6);
  c.conn_mark = in.ConsumeRandomLengthString(6);
  c.conn_icon = in.ConsumeRandomLengthString(6);
  c.mine = in.ConsumeBool();
  c.local_id = Text(in);
  c.device = Text(in);
  c.via = in.PickValueInArray({"ssh", "local", "quillane", "relay", ""});
  c.size = Text(in);
  c.viewers = in.ConsumeIntegralInRange<int64_t>(-2, 1'000'000);
  c.pty_version = Text(in);
  c.older_holder = in.ConsumeBool();
  c.name_width = in.ConsumeIntegralInRange(-3, 130);
  const auto [l1, l2] = sr::Rows2(c);
  const sr::RowSegments s = sr::Segments(c);
  Check(l1 == s.columns + s.pty + s.self && l2 == s.left + s.route + s.tail);

  // Cells that fit their columns: the two lines line up cell for cell.
  const vantel::glyph::Set g = vantel::glyph::Now();
  sr::RowCells a;
  a.sid = Ascii(in, 10);
  a.name = Ascii(in, 80);
  a.status = Ascii(in, 11);
  a.last_output = Ascii(in, 9);
  a.created = Ascii(in, 9);
  a.attn_icon = in.PickValueInArray({g.Rest, g.Working, std::string()});
  a.opened_icon = in.PickValueInArray({g.TUI, g.Agent, std::string()});
  a.conn_mark = in.PickValueInArray({g.Watched, g.Handoff, std::string()});
  a.conn_icon = in.PickValueInArray({g.App, std::string()});
  a.local_id = Ascii(in, 10);
  a.device = Ascii(in, 80);
  a.via = c.via;
  a.viewers = c.viewers;
  a.size = Ascii(in, 9);
  a.name_width = c.name_width;
  const sr::RowSegments t = sr::Segments(a);
  const int cols = sr::RowWidthFor(a.name_width) - 10;  // without the pty cell
  Check(vantel::text_width::String(t.columns) == cols);
  Check(vantel::text_width::String(t.left + t.route + t.tail) == cols);
  Check(vantel::text_width::String(t.left) + 11 + 1 + 9 + 1 + 9 == cols);
  (void)sr::CapMiddle(c.device, c.name_width);
  (void)sr::NameWidthFor(c.name_width * 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  vantel::glyph::Use(vantel::glyph::For(in.ConsumeBool() ? vantel::glyph::ModeText : vantel::glyph::ModeEmoji));
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: FuzzClipping(in); break;
    case 1: FuzzPlace(in); break;
    default: FuzzRows(in); break;
  }
  return 0;
}
