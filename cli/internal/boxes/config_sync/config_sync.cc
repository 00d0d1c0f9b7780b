/*
 * Keeps a Config in memory in step with its file. The watcher thread compares file stamps and
 * posts to changed_; Refresh, on the caller's thread, takes that signal, reloads, and runs Save
 * again if the last attempt failed. Both leave their outcome in state_ and reason_, which
 * BannerLine turns into one coloured line. The watcher never touches those two fields, so they
 * need no lock.
 */
#include "cli/internal/boxes/config_sync/config_sync.h"

#include <utility>

#include "base/files.h"
#include "base/utf8.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::config_sync {

namespace {

constexpr std::string_view kYellow = "\x1b[38;2;255;215;70m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kAmber = "\x1b[38;2;245;200;120m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool Control(char32_t r) { return r < 32 || (r >= 127 && r <= 159); }

}  // namespace

Stamp StampOf(const std::string& path) {
  base::Result<base::FileInfo> st = base::Stat(path);
  if (!st.ok() || !st->exists) return {};
  return {.mod_nano = st->mtime_ns, .size = st->size, .inode = st->ino, .exists = true};
}

std::string ClipBanner(std::string_view text, int width) {
  std::string out;
  int used = 0;
  for (std::size_t i = 0; i < text.size();) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(text.substr(i));
    i += d.size;
    const char32_t r = Control(d.rune) ? U'?' : d.rune;
    const int w = text_width::Rune(r);
    const bool more = i < text.size();
    // The ellipsis needs a column, so a character that would fill the width is kept only if it is
    // the last: at width 3 "abc" stays and "abcd" becomes "ab…".
    if (used + w > width || (used + w == width && more)) {
      out += kEllipsis;
      break;
    }
    used += w;
    base::utf8::AppendRune(out, r);
  }
  return out;
}

ConfigSync::ConfigSync(std::string path, std::string env_user)
    : path_(std::move(path)), env_user_(std::move(env_user)) {}

// Destroying a std::thread that is still joinable would end the process.
ConfigSync::~ConfigSync() { Stop(); }

void ConfigSync::Start(base::Duration period) {
  if (!stop_.IsNil()) return;
  stop_ = base::Chan<int>(0);
  (void)changed_.TrySend(1);
  // The lambda holds copies and does not use this. Its first stamp is taken on the calling thread,
  // before Start returns, so a change made right afterwards is compared with it.
  watcher_ = std::thread([path = path_, changed = changed_, stop = stop_, period, last = StampOf(path_)]() mutable {
    for (;;) {
      // Nothing is ever sent on stop, so the wait ends when the period runs out or when Stop
      // closes the channel.
      base::ChanStatus status = base::ChanStatus::kOk;
      (void)stop.RecvFor(period, &status);
      if (status == base::ChanStatus::kClosed) return;
      const Stamp now = StampOf(path);
      if (now == last) continue;
      last = now;
      (void)changed.TrySend(1);  // a signal already waiting covers this one
    }
  });
}

void ConfigSync::Stop() {
  if (stop_.IsNil()) return;
  // Closing must come before join, which would otherwise wait forever; the nil channel then lets
  // Start run again.
  stop_.Close();
  watcher_.join();
  stop_ = base::Chan<int>::Nil();
}

base::Error ConfigSync::Save(client_config::Config& cfg) {
  state_ = Banner::kSaving;
  reason_.clear();
  if (paint) paint();
  base::Result<client_config::UpdateResult> saved = client_config::UpdateAt(path_, env_user_, cfg);
  if (!saved.ok()) {
    state_ = Banner::kNotSaved;
    reason_ = saved.error().Text();
    return saved.error();
  }
  state_ = Banner::kSaved;
  return {};
}

bool ConfigSync::Refresh(client_config::Config& cfg) {
  if (!changed_.TryRecv()) return false;
  // Taken before the reload, so that a touched file or Save's own write, which bring no new
  // content, cause no redraw.
  const std::string revision = cfg.Revision();
  const Banner before = state_;
  if (base::Error err = client_config::Reload(path_, env_user_, cfg)) {
    state_ = Banner::kNotSaved;
    reason_ = err.Text();
    return true;
  }
  // The reload comes first, so the repeated save starts from the file's new content; its error
  // shows in the banner.
  if (before == Banner::kNotSaved) {
    (void)Save(cfg);
    return true;
  }
  if (cfg.Revision() == revision) return false;
  state_ = Banner::kReloaded;
  reason_.clear();
  return true;
}

std::string ConfigSync::BannerLine(int width) const {
  const glyph::Set g = glyph::Now();
  std::string_view colour;
  std::string text;
  switch (state_) {
    case Banner::kSaving:
      colour = kYellow;
      text = " " + g.Warn + " config not saved";
      break;
    case Banner::kSaved:
      colour = kDim;
      text = " " + g.OK + " config saved";
      break;
    case Banner::kNotSaved:
      colour = kYellow;
      text = " " + g.Fail + " config not saved \xE2\x80\x94 " + reason_;
      break;
    case Banner::kReloaded:
      colour = kAmber;
      text = " " + g.Step + " config changed \xE2\x80\x94 reloaded";
      break;
    case Banner::kNone: return "";
  }
  const int cols = width <= 0 ? 80 : width;
  const int room = cols - 1 < 1 ? 1 : cols - 1;
  // Clipped before the colour codes are added, since ClipBanner would turn their escape character
  // into a question mark.
  return std::string(colour) + ClipBanner(text, room) + std::string(kReset);
}

}  // namespace vantel::config_sync
