// acp_render: prints an ACP transcript fixture as the attach's live view
// draws it, so a change to the drawing can be looked at in a terminal.
//
//   acp_render FILE WIDTH [ROWS] [--text] [--keys] [--now RFC3339]
//
// ROWS 0 (the default) prints every line. --text draws the plain-text style;
// --keys draws as when the view takes keys; --now sets the time the drawing
// is for (default: now).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.h"
#include "base/timefmt.h"
#include "cli/app/harness_acp/harness_acp_model.h"
#include "cli/app/harness_acp/harness_acp_render.h"
#include "cli/internal/screen_text/glyph/glyph.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: acp_render FILE WIDTH [ROWS] [--text] [--keys] [--now RFC3339]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantel;
  std::string file, now_text;
  int width = -1, rows = 0, numbers = 0;
  bool text = false, keys = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--text") {
      text = true;
    } else if (a == "--keys") {
      keys = true;
    } else if (a == "--now" && i + 1 < argc) {
      now_text = argv[++i];
    } else if (file.empty()) {
      file = a;
    } else if (numbers++ == 0) {
      width = std::atoi(a.c_str());
    } else {
      rows = std::atoi(a.c_str());
    }
  }
  if (file.empty() || width <= 0) return Usage();
  auto bytes = base::ReadFile(file);
  if (!bytes.ok()) {
    std::fprintf(stderr, "acp_render: %s\n", bytes.error().Text().c_str());
    return 1;
  }
  app::harness_acp::Model m("agent");
  m.Feed(*bytes);
  base::Time now = base::Time::Now();
  if (!now_text.empty()) {
    auto t = base::ParseRFC3339(now_text);
    if (!t.ok()) return Usage();
    now = *t;
  }
  const app::harness_acp::Glyphs style =
      text ? app::harness_acp::TextStyle() : app::harness_acp::EmojiStyle(glyph::For(glyph::ModeEmoji));
  for (const std::string& line : app::harness_acp::Render(m, width, rows, keys, now, style)) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}
