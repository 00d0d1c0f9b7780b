#include "cli/internal/boxes/relays_view/relays_screen.h"

#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "cli/internal/routes/quillane_matrix/gateway_name.h"
#include "cli/internal/boxes/relay_pref/list_view.h"
#include "cli/internal/terminal/term_session/full_screen.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/boxes/relays_view/relays_table.h"

namespace vantel::relays_view {
namespace {

constexpr unsigned char kEsc = 27;
constexpr unsigned char kCtrlC = 3;

}  // namespace

int RelaysUI::clamp(int row) const { return selector->clampCursorTo(row); }

void RelaysUI::render() {
  const relay_pref::ListView view = selector->uiSnapshot();
  const std::string note = message.empty() ? selector->stalePickNote() : message;
  (void)relay_pref::RenderList(out != nullptr ? *out : verb_kit::Stdout(), view, cursor, note);
}

bool RelaysUI::handleKey(unsigned char key) {
  switch (key) {
    case '\r':
    case '\n':
    case 'q':
      return true;
    case 'k':
      cursor = clamp(cursor - 1);
      message.clear();
      return false;
    case 'j':
      cursor = clamp(cursor + 1);
      message.clear();
      return false;
    case 'K':
    case '+':
      cursor = selector->moveRow(cursor, true);
      message.clear();
      return false;
    case 'J':
    case '-':
      cursor = selector->moveRow(cursor, false);
      message.clear();
      return false;
    case 's': {
      base::Error err = selector->uiToggleSkipRow(cursor);
      message = err ? err.Text() : std::string();
      return false;
    }
    case 'i': {
      const relay_select::DialTarget pinned = selector->uiPin(cursor);
      message = pinned.relay.empty() ? std::string() : "pinned " + (pinned.pick.empty() ? pinned.relay : pinned.pick);
      return false;
    }
    case 'a':
    case 'p':
      if (key == 'a') selector->uiClearPin();
      message = base::Sprintf("probing %d relay(s)…", selector->relayCount());
      render();
      message = selector->probeNow();
      return false;
    default:
      return false;
  }
}

bool RelaysUI::feedKeys(key_parse::ArrowReader& reader, std::string_view bytes) {
  for (unsigned char b : bytes) {
    switch (reader.Feed(b)) {
      case key_parse::ArrowUp:
        (void)handleKey('k');
        render();
        break;
      case key_parse::ArrowDown:
        (void)handleKey('j');
        render();
        break;
      case key_parse::ArrowPlain:
        if (handleKey(b)) {
          if (b == '\r' || b == '\n') (void)selector->uiPin(cursor);
          return true;
        }
        render();
        break;
      default:  // inside a sequence, left and right
        break;
    }
  }
  return false;
}

void RelaysUI::readKeys() {
  key_parse::ArrowReader reader;
  char buf[16];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (n == 1 && (static_cast<unsigned char>(buf[0]) == kEsc || static_cast<unsigned char>(buf[0]) == kCtrlC)) return;
    if (feedKeys(reader, std::string_view(buf, static_cast<std::size_t>(n)))) return;
  }
}

int RunRelaysREPL(const std::shared_ptr<relay_select::Selector>& selector) {
  selector->refresh();
  RelaysUI ui{.selector = selector,
              .cursor = selector->activeRow(),
              .message = base::Sprintf("gateway %s (%s)", selector->displayLabel(),
                                       quillane_matrix::ShortGatewayKey(selector->gateway()))};
  base::Error raw = term_session::RunFullScreen([&] {
    ui.render();
    ui.readKeys();
  });
  if (raw) RenderRelaysTable(verb_kit::Stdout(), selector->cliSnapshot());
  return 0;
}

}  // namespace vantel::relays_view
