// Makes sure the pinned font (cli/internal/config/font_pin) is there for the
// user's terminal: one attempt decides whether it may run at all (never in
// CI, as root, over ssh, or when turned off) and whether it ran recently
// enough, looks for the font, and otherwise downloads the pinned files over
// HTTPS, checks each against its digest, installs them all at once into the
// user's font folder and refreshes the font cache. The outcome is kept in a
// marker file (font_install.json), which also makes each notice show once.
// Every outside effect goes through Deps.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/https.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/internal/config/font_pin/font_pin.h"

namespace vantel::font_install {

// Runs a program with its arguments under ctx; its standard output, or an
// error for a failed start or a non-zero exit.
using Runner = std::function<base::Result<std::string>(const base::Context& ctx, const std::string& program,
                                                       const std::vector<std::string>& args)>;

struct Deps {
  std::string os;  // "darwin" selects the macOS folders
  int euid = -1;
  std::string home;
  std::function<std::string(const std::string&)> getenv;
  bool font_install = true;                  // the configuration's switch
  std::optional<base::https::Client> client;  // default: NewHTTPSClient()
  font_pin::Pin pin;
  std::function<base::Time()> now;
  std::function<base::Result<std::string>(const std::string&)> look_path;
  Runner run;
  std::function<base::Error(const std::string&, const std::string&)> rename;  // default: base::Rename
  std::string marker_path;
  std::string system_fonts;          // default: /Library/Fonts
  base::Duration deadline{};         // of a whole attempt; default 90 s
  base::Duration request_timeout{};  // of one download; default 30 s
};

enum class Outcome { kSkipped = 0, kPresent = 1, kInstalled = 2, kFailed = 3 };

struct Result {
  Outcome outcome = Outcome::kSkipped;
  std::string notice;  // to show the user; empty: none
  base::Error err;     // the marker's preparation or saving, or the cancellation
  std::string reason;  // why an attempt failed
};

// The errors behind the reasons.
extern const base::Error& kNotHttps;          // "font_install: not https"
extern const base::Error& kTooManyRedirects;  // "font_install: too many redirects"
extern const base::Error& kBodyTooLarge;      // "font_install: body too large"
extern const base::Error& kDigestDiffers;     // "font_install: sha256 differs from the pin"

// The notices.
inline constexpr char kInstalledNotice[] =
    "font: JetBrainsMono Nerd Font Mono installed \xE2\x80\x94 select it in your terminal's font settings";
inline constexpr char kPresentNotice[] =
    "font: JetBrainsMono Nerd Font Mono \xE2\x80\x94 select it in your terminal's font settings";

// A file body is read to at most this many bytes.
inline constexpr std::size_t kMaxBody = std::size_t(64) << 20;

// Runs one attempt on a thread of its own; its result goes on the returned
// queue (capacity 1), which is closed after it.
base::Chan<Result> Start(const base::Context& ctx, Deps deps);

// One attempt.
Result Run(const base::Context& ctx, Deps deps);

// Records in the marker that r's notice was shown (nothing for no notice).
base::Error MarkShown(const Result& r, Deps deps);

// The production Runner: the program killed when ctx ends.
base::Result<std::string> RunCommand(const base::Context& ctx, const std::string& program,
                                     const std::vector<std::string>& args);

// A client that follows a redirect only to an https address and at most
// four of them.
base::https::Client NewHTTPSClient();

}  // namespace vantel::font_install
