/*
 * Runs the full-screen harness picker over the keys, screen, size and clock of a PickerIO. A run
 * lists the harnesses, takes the alternate screen, then alternates between painting and waiting
 * for a key byte or a tick until a step closes it. Key chunks go into one shared pending string
 * and readers take bytes from its front, so what the picker, the read pager or the attach leaves
 * there is the next reader's first byte. The loop serves reads and ends itself and hands closes
 * and picks to its caller. A pick is posted once the screen has been given back.
 */
#include "cli/app/harness_picker/harness_picker_run.h"

#include <algorithm>

#include "base/env_period.h"
#include "base/format.h"
#include "base/select.h"
#include "base/timer.h"
#include "cli/app/attach/attach_keys.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/app/attach_ends/attach_verdict.h"
#include "cli/app/dock/dock.h"
#include "cli/app/harness_picker/harness_picker_style.h"
#include "cli/app/history/history_pager_ui.h"
#include "cli/app/picker/picker_actions.h"
#include "cli/app/picker/picker_keys.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/harnesses/harness_text/harness_text.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::app::harness_picker {
namespace {

using style::kDim;
using style::kEsc;
using style::kReset;
// A read pages this many of the harness's last lines.
constexpr int64_t kReadLines = 10000;

base::Clock& ClockOf(PickerIO& io) { return io.clock != nullptr ? *io.clock : base::DefaultClock(); }

// The next key byte, waiting for one; none at the end of the keys.
std::optional<unsigned char> NextByte(PickerIO& io) {
  std::string& pending = *io.pending;
  while (pending.empty()) {
    std::optional<std::string> chunk = io.keys.Recv();
    // The end is reported with pending empty, so bytes received before the channel closed are
    // still served.
    if (!chunk) return std::nullopt;
    pending += *chunk;
  }
  // The cast keeps bytes from 0x80 up, such as those of UTF-8 text, at 128 to 255 where char is
  // signed.
  const unsigned char b = static_cast<unsigned char>(pending.front());
  pending.erase(0, 1);
  return b;
}

}  // namespace

// Pending bytes are served before either channel is looked at, so a tick cannot split a chunk
// already taken in: with "y" pending and a tick waiting, 'y' is returned and the tick stays in its
// channel.
KeyOrTick NextKeyOrTick(std::string& pending, const base::Chan<std::string>& keys,
                        const base::Chan<base::Time>& ticks) {
  while (pending.empty()) {
    bool ended = false;
    bool tick = false;
    base::Select sel;
    sel.OnRecv(keys, [&](std::optional<std::string> chunk) {
      if (!chunk) {
        ended = true;
      } else {
        // An empty chunk sets neither flag and leaves pending empty, so the loop waits again.
        pending += *chunk;
      }
    });
    sel.OnRecv(ticks, [&](std::optional<base::Time> t) { tick = t.has_value(); });
    sel.Wait();
    if (ended) return {.alive = false};
    if (tick) return {.tick = true};
  }
  const unsigned char b = static_cast<unsigned char>(pending.front());
  pending.erase(0, 1);
  return {.byte = b};
}

std::string PaintPickerLines(const std::vector<std::string>& lines) {
  // An estimate that avoids regrowing: the opening sequence takes 9 bytes, and the position and
  // erase before row 12 take 11, both under the 16 set aside.
  std::size_t size = 16;
  for (const std::string& l : lines) size += l.size() + 16;
  std::string out;
  out.reserve(size);
  out += "\x1b[?25l\x1b[H";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Terminal rows count from 1, so index 0 goes to row 1. Placing each row by its number needs
    // no newline, which on the bottom row would scroll the screen.
    out += base::Sprintf("\x1b[%d;1H\x1b[2K", static_cast<int>(i) + 1);
    out += lines[i];
  }
  return out;
}

void PaintHarnessPicker(const HarnessPicker& p, PickerIO& io) {
  const auto [cols, rows] = io.size();
  io.write(PaintPickerLines(p.Frame(cols, rows)));
}

std::vector<std::string> ReadPagerLines(const history_pager::Pager& pager, std::string_view title,
                                        std::string_view status, int width, int height) {
  // Four lines are the title, the blank, the rule and the status. Height 6 leaves room for 2 pager
  // rows; height 1 is raised to 4 and leaves none, which also keeps the unsigned room below from
  // wrapping.
  const int lines = std::max(height, 4);
  std::vector<std::string> out = {std::string(title), ""};
  const std::size_t room = static_cast<std::size_t>(lines - 4);
  for (std::string_view row : pager.View()) {
    if (out.size() - 2 >= room) break;
    out.emplace_back(row);
  }
  // Pads a short page with empty rows so that the rule and the status land on the last two lines.
  // The loop above stops at lines - 2 entries, so nothing is cut here.
  out.resize(static_cast<std::size_t>(lines - 2));
  out.push_back(RuleLine(width));
  out.emplace_back(status);
  return out;
}

std::string PaintReadPager(const history_pager::Pager& pager, std::string_view title, std::string_view status,
                           int width, int height) {
  return PaintPickerLines(ReadPagerLines(pager, title, status, width, height));
}

void ReadHarness(HarnessPicker& p, const harness_client::Client& client, const std::string& key, PickerIO& io) {
  // The read comes before any painting, so on a failure the picker is still on the screen and the
  // loop's next paint shows the flash.
  base::Result<protocol::HarnessReadResponse> read = client.Read(p.RefOf(key), kReadLines, /*raw=*/true);
  if (!read.ok()) {
    p.flash = "! read: " + display_text::Clean(read.error().Text());
    return;
  }
  auto [cols, rows] = io.size();
  // The 4 rows taken off are the ones ReadPagerLines keeps for itself; the pager gets at least 1
  // row even on a terminal too low to show it.
  history_pager::Pager pager =
      history_pager::Pager::NewFromRaw(history::pagerRawBytes(read->raw), cols, std::max(rows - 4, 1));
  // The title and status are made once and stay as they were at the start of the read. A key
  // missing from infos gets the status line of a default HarnessInfo.
  const auto info = p.infos.find(key);
  const std::string title = ReadTitle(key);
  const std::string status =
      std::string(kDim) + "  " +
      harness_text::HarnessStatusLine(info == p.infos.end() ? protocol::HarnessInfo{} : info->second) +
      std::string(kReset);
  io.write(PaintReadPager(pager, title, status, cols, rows));
  key_parse::ArrowReader arrows;
  arrows.HasPageKeys = true;
  for (;;) {
    const std::optional<unsigned char> b = NextByte(io);
    if (!b) return;
    // Asked before Feed takes the byte: this Esc is already off pending, so what is left there
    // tells a lone Esc from the start of a sequence such as Page Down's.
    if (*b == kEsc && picker::IsBareEsc(arrows, *io.pending)) return;
    const key_parse::ArrowResult kind = arrows.Feed(*b);
    bool changed = false;
    // The size is looked at after each key because nothing else wakes this loop, so a resized
    // terminal is redrawn at the next key, whatever that key does.
    if (const auto [c, r] = io.size(); c != cols || r != rows) {
      cols = c;
      rows = r;
      pager.Resize(cols, std::max(rows - 4, 1));
      changed = true;
    }
    // The legend offers the page keys, which the plain pager's map leaves out.
    if (kind == key_parse::ArrowPageUp || kind == key_parse::ArrowPageDown) {
      if (kind == key_parse::ArrowPageUp) {
        pager.PageUp();
      } else {
        pager.PageDown();
      }
      changed = true;
    } else {
      const history::KeyOutcome k = history::pagerKey(pager, kind, *b);
      if (k.quit) return;
      // Keeps a change made by the resize above even when the key itself changed nothing.
      changed = changed || k.changed;
    }
    if (changed) io.write(PaintReadPager(pager, title, status, cols, rows));
  }
}

// The client is made once per run, so when it could not be made, each tick loads the same error
// again rather than trying anew.
void Relist(HarnessPicker& p, const ClientResult& client, std::string_view daemon_version, base::Clock& clock) {
  if (!client.ok()) {
    p.Load({}, client.error(), daemon_version, clock.Now().Unix());
    return;
  }
  base::Result<std::vector<protocol::HarnessInfo>> list = (*client)->List("");
  // Read after List returns, so a slow call does not make the loaded time older than the answer.
  const int64_t now = clock.Now().Unix();
  if (list.ok()) {
    p.Load(*list, {}, daemon_version, now);
  } else {
    p.Load({}, list.error(), daemon_version, now);
  }
}

Step HarnessPickerLoop(HarnessPicker& p, const ClientResult& client, std::string_view daemon_version, PickerIO& io) {
  base::Clock& clock = ClockOf(io);
  base::Ticker ticker(io.tick, clock);  // stopped by its destructor on every way out
  // Runs when Feed calls it, by which time NextKeyOrTick has taken the current byte off pending
  // and only the bytes after it remain.
  const BareEsc bare = [&p, &io] { return picker::IsBareEsc(p.arrows, *io.pending); };
  for (;;) {
    // Painting at the top of each round also brings the picker back after a read and shows a flash
    // set by the round before.
    PaintHarnessPicker(p, io);
    const KeyOrTick k = NextKeyOrTick(*io.pending, io.keys, ticker.C());
    if (k.tick) {
      Relist(p, client, daemon_version, clock);
      continue;
    }
    // The empty key goes with kClose, so the end of the keys posts nothing, just like a close by
    // hand.
    if (!k.alive) return {kClose, ""};
    Step step = p.Feed(k.byte, bare);
    switch (step.outcome) {
      case kClose:
      case kWatch:
      case kViewOnly:
        return step;
      case kRead:
        if (client.ok()) ReadHarness(p, **client, step.key, io);
        break;
      case kEnd:
        // No Relist follows: EndHarness lists again itself, which is why it takes the version and
        // the time.
        if (client.ok()) p.EndHarness(**client, step.key, daemon_version, clock.Now().Unix());
        break;
      default:
        break;
    }
  }
}

Chrome HarnessPickerChrome(attach::AttachSession& s) {
  Chrome c;
  // A selector without a connected route does not settle the matter: the code falls through to the
  // relay-free route and then to the plain name.
  if (const std::shared_ptr<relay_select::Selector> sel = relay_select::Current()) {
    const relay_select::RouteTag tag = sel->routeTagConnected(false);
    if (tag.found) {
      c.name = display_text::Clean(attach::gatewayLabel(tag.gateway, tag.gateway_name, ""));
      c.route_line = display_text::Clean(picker::RouteLineFor(picker::RouteTag{.relay_label = tag.address,
                                                                               .gateway_key = tag.gateway,
                                                                               .gateway_name = tag.gateway_name,
                                                                               .gateway_set = true}));
      if (const relay_select::FooterLine f = sel->footerLine(sel->now()); f.found) {
        c.latency = display_text::Clean(f.latency);
      }
      return c;
    }
  }
  if (const std::shared_ptr<route::Route> r = route::relayFreeRoute()) {
    // The user comes from the attach's own metadata when it has any, and from the current
    // authentication when that is missing or empty.
    std::string user = s.args.ls ? s.args.ls->meta().User : std::string();
    if (user.empty()) user = s.auth.authNow().user;
    c.name = display_text::Clean(attach::RouteIdentity(*r, user, s.cfg));
    // Any other kind of route leaves route_text empty and shows through the name alone.
    if (r->kind() == route::Kind::kLocal) {
      c.route_text = "local";
    } else if (r->kind() == route::Kind::kSSH) {
      c.route_text = "ssh://" + display_text::Clean(r->Name());
    }
    return c;
  }
  c.name = "this gateway";
  return c;
}

session::Composed RunHarnessPicker(attach::AttachSession& s, const HarnessPickerSource& src) {
  // A source without a client function becomes a failed result, so the picker still opens and
  // shows the error as its notice.
  const ClientResult client = src.client ? src.client() : ClientResult(base::Error::New("no harness client"));
  const std::string version = s.stream.daemon.Version();
  HarnessPicker p;
  p.chrome = HarnessPickerChrome(s);
  p.shown = src.shown;
  PickerIO io{.keys = attach::KeysChunksOf(s),
              .pending = &attach::KeysSourceOf(s).Pending(),
              .write = [&s](std::string_view bytes) { history::writeFrame(s, bytes); },
              .size =
                  [&s] {
                    // Each dimension falls back on its own: a size of 0 columns and 50 rows
                    // becomes 80 by 50.
                    const session::WireSize size = attach::LocalTerminalSize(s);
                    return std::pair<int, int>{size.cols > 0 ? size.cols : 80, size.rows > 0 ? size.rows : 24};
                  },
              .tick = base::PeriodFromEnv(kTickEnv, kTickPeriod)};
  // Listed before the screen is taken, so the attach's screen stays up during the call and the
  // first frame already has its rows or its notice.
  Relist(p, client, version, ClockOf(io));

  s.pager_open.store(true);
  dock::yieldDockRegion(s);
  // Switches to the alternate screen, which leaves the attach's normal screen untouched until
  // 1049l brings it back.
  history::writeFrame(s, "\x1b[?1049h\x1b[?25l");
  const Step out = HarnessPickerLoop(p, client, version, io);
  // Clears pager_open and gives the screen back; the box closes after it.
  attach_ends::LeaveModalScreen(s, "\x1b[?1049l\x1b[?25h", /*restore=*/false);
  attach::closeBoxDiscard(s, /*repaint=*/true, /*discard=*/false);
  // Runs after the screen is back and the box closed, so whatever post draws does not land on the
  // alternate screen. A close posts nothing, and post itself may be unset.
  if ((out.outcome == kWatch || out.outcome == kViewOnly) && src.post) {
    src.post(p.RefOf(out.key), out.outcome == kViewOnly);
  }
  return {};
}

}  // namespace vantel::app::harness_picker
