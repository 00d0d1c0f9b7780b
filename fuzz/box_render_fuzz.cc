// Fuzzes the bottom-row renderers with random models: lines of any size and
// content (wide, zero-width and invalid runes, newlines, long words), the
// caret at any byte offset, any terminal size. Whenever the compose box fits,
// CaretPos lies on one of its input rows, and the emulator fed Render's bytes
// leaves its cursor exactly there; a box that does not fit gives (0, 0). The
// draft box and the prompt panel run over the same inputs and keep their
// rows inside the terminal.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/screen_text/prompt_panel/prompt_panel.h"
#include "headless-term/terminal.h"

namespace {

namespace cb = vantel::compose_box;
namespace pp = vantel::prompt_panel;

// Some pieces are incomplete UTF-8 on their own, so neighbouring picks can join into a valid rune
// or leave a broken one.
const char* const kPieces[] = {
    "a", " ", "  ", "\n", "界", "é", "\xcc\x81", "\xe2\x80\x8b", "\xc3", "\xa9", "\xe4\xb8", "\xf0\x9f\x98\x80",
    "…", "word", "averyveryverylongwordwithoutanyspaces", "\t", "\x7f", "❯", "─",
};

std::string Text(FuzzedDataProvider& in, int max_pieces) {
  std::string out;
  const int n = in.ConsumeIntegralInRange(0, max_pieces);
  // Once the input runs out, further picks would only repeat the lowest choice, so the loop stops
  // early.
  for (int i = 0; i < n && in.remaining_bytes() > 0; ++i) {
    if (in.ConsumeBool()) {
      const std::string piece = kPieces[in.ConsumeIntegralInRange<size_t>(0, std::size(kPieces) - 1)];
      // Repeats let a few input bytes build a long line: 40 pieces of the 37-byte word, 200 times
      // each, make 296,000 bytes.
      const int times = in.ConsumeIntegralInRange(1, 200);
      for (int k = 0; k < times; ++k) out += piece;
    } else {
      out += in.ConsumeRandomLengthString(16);
    }
  }
  return out;
}

// Short texts for labels and chips: no control bytes, as callers clean them.
std::string Label(FuzzedDataProvider& in) {
  static const char* const kLabelPieces[] = {"a", "界", "é", "…", " ", "/", "·", "0.4.7"};
  std::string out;
  const int n = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < n; ++i) out += kLabelPieces[in.ConsumeIntegralInRange<size_t>(0, std::size(kLabelPieces) - 1)];
  return out;
}

// A macro, so that the failed expression's text and the caller's line number reach the report.
#define Check(ok) CheckAt((ok), #ok, __LINE__)
const cb::Model* g_model = nullptr;
void CheckAt(bool ok, const char* what, int line) {
  if (ok) return;
  std::fprintf(stderr, "box_render_fuzz:%d: %s\n", line, what);
  if (g_model != nullptr) {
    std::fprintf(stderr, "width %d rows %d input rows %d cur %d line (%zu bytes):", g_model->Width, g_model->Rows,
                 g_model->InputRows, g_model->Cur, g_model->Line.size());
    // Hex keeps newlines and broken runes readable; the unsigned type stops high bytes being
    // sign-extended.
    for (unsigned char c : g_model->Line) std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n");
  }
  abort();
}

void FuzzComposeBox(FuzzedDataProvider& in) {
  cb::Model m;
  m.Width = in.ConsumeIntegralInRange(-3, 240);
  m.Rows = in.ConsumeIntegralInRange(-3, 80);
  m.InputRows = in.ConsumeIntegralInRange(-2, 12);
  m.TextGlyphs = in.ConsumeBool();
  m.Status = Label(in);
  m.Name = Label(in);
  m.Clock = Label(in);
  m.Route = Label(in);
  m.ClientVersion = Label(in);
  m.PtyVersion = Label(in);
  if (in.ConsumeBool()) m.Target = {Label(in) + "/" + Label(in), in.ConsumeBool(), in.ConsumeIntegral<int8_t>(), Label(in)};
  m.Line = Text(in, 40);
  // The offset may fall inside a rune or up to four bytes outside the line: 10 bytes allow -4 to
  // 14.
  m.Cur = in.ConsumeIntegralInRange<int>(-4, static_cast<int>(m.Line.size()) + 4);
  g_model = &m;

  const cb::Model before = m;
  const std::string out = cb::Render(m);
  const int reserved = cb::Reserved(m);
  const auto [row, col] = cb::CaretPos(m);
  Check(m.Line == before.Line && m.Cur == before.Cur);
  if (reserved == 0) {
    Check(row == 0 && col == 0);
  } else {
    // With Rows 24, reserved 6 and InputRows 2, the caret may be on row 22 or 23; with InputRows 0
    // and the same reserve, only on 23.
    const int first_input = m.Rows - reserved + 4 + (m.InputRows <= 0 ? 1 : 0);
    Check(row >= first_input && row <= m.Rows - 1);
    // Width 80 allows columns 1 to 77. Below width 4 the upper limit would drop under 1, so only
    // the lower one is checked.
    Check(col >= 1 && (m.Width < 4 || col <= m.Width - 3));
    if (m.Width > 0 && m.Width <= 240 && m.Rows <= 80) {
      auto t = vantel::term::Terminal::New({vantel::term::WithSize(m.Rows, m.Width)});
      (void)t->Write(out);
      const auto [trow, tcol] = t->CursorPos();
      // The emulator counts from 0 and CaretPos from 1. On a very narrow terminal col may pass the
      // last column, where the cursor stops: width 2 and col 3 expect tcol 1.
      Check(trow + 1 == row && tcol + 1 == std::min(col, m.Width));
    }
  }

  cb::DraftBox d;
  d.model = m;
  // One draft rune per byte, not per rune, keeps Draft as long as Line, so Cur has the same range
  // in both.
  for (const char c : m.Line) d.Draft.push_back(static_cast<unsigned char>(c) < 0x80 ? c : U'界');
  d.DraftCur = m.Cur;
  d.Phase = static_cast<cb::DraftPhase>(in.ConsumeIntegralInRange(0, 2));
  d.Writer = Label(in);
  const std::string draft = cb::RenderDraft(d);
  // Only the terminal size decides this: at width 1 and 3 rows the draft must still paint
  // something, whatever reserved was.
  Check(draft.empty() == (m.Width <= 0 || m.Rows < 3));
}

class Band : public pp::Band {
 public:
  // The width must not be negative, as the cast would turn it into a huge length.
  std::string Render(int width) const override { return std::string(static_cast<std::size_t>(width), '='); }
};

void FuzzPromptPanel(FuzzedDataProvider& in) {
  pp::Model m;
  m.Title = Text(in, 6);
  m.Spinner = in.ConsumeBool() ? "⠋" : "";
  m.Right = Label(in);
  m.ShortRight = Label(in);
  m.RightDim = in.ConsumeBool();
  const int body = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < body; ++i) m.Body.push_back(Text(in, 4));
  const int options = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < options; ++i) m.Options.push_back({Label(in), Text(in, 3)});
  // Reaches past both ends of the options, including when there are none.
  m.Selected = in.ConsumeIntegralInRange(-2, 9);
  m.Hint = Text(in, 3);
  m.ShortHint = Label(in);
  m.Width = in.ConsumeIntegralInRange(-3, 240);
  m.Bottom = in.ConsumeIntegralInRange(-3, 80);
  // Roughly one input in eight gets a band, as does one whose bytes have run out, since the draw
  // then gives 0.
  if (in.ConsumeIntegralInRange(0, 7) == 0) m.band = std::make_shared<Band>();
  // An earlier compose run leaves this pointing at a model that has since been destroyed, so it
  // must be cleared before the first Check here.
  g_model = nullptr;

  const std::string out = pp::Paint(m);
  const int reserved = pp::Reserved(m);
  const int rows = pp::Rows(m);
  // Rows may exceed the reserve by one at most: a reserve of 5 allows 5 or 6.
  Check(reserved >= 0 && rows >= reserved && rows <= 1 + reserved);
  Check(rows == 0 || m.Bottom >= rows);
  if (!m.band) Check(pp::Render(m).empty() == (reserved == 0));
  if (m.band) {
    Check(out.empty() == (reserved == 0));
  } else {
    // Without a band, Paint must write something even with nothing reserved, as long as Bottom is
    // positive: reserve 0 with Bottom 10 is not empty.
    Check(out.empty() == (reserved == 0 && m.Bottom <= 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every draw depends on those before it, so adding or reordering one changes what saved inputs
  // mean.
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    FuzzComposeBox(in);
  } else {
    FuzzPromptPanel(in);
  }
  return 0;
}
