// The `/harness` picker inside an attach: a modal full-screen view on the
// alternate screen, run on the attach's key loop, reading its keys from the
// attach's shared key stream. Every round paints the picker and waits for a
// key byte or the 10 s tick that lists the harnesses again; a read pages a
// harness's output until q, Esc or Ctrl+C. A pick closes the picker and
// hands its harness to the attach (the source's post), which shows it in
// place of the session.
//
// The daemon calls (list, end, read) block the key loop for their duration.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/duration.h"
#include "base/result.h"
#include "cli/app/harness_picker/harness_picker.h"
#include "cli/app/session/composer_fields.h"
#include "cli/internal/harnesses/harness_client/harness_client.h"
#include "cli/internal/history/history_pager/history_pager.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::harness_picker {

// The picker's refresh, and the environment seam through which
// whole-process tests shorten it (milliseconds).
inline constexpr base::Duration kTickPeriod = std::chrono::seconds(10);
inline constexpr const char* kTickEnv = "VANTEL_TEST_HARNESS_PICKER_MS";

// Where the picker reads its keys, draws and tells time.
struct PickerIO {
  base::Chan<std::string> keys = base::Chan<std::string>::Nil();  // the key stream's chunks; closed at its end
  std::string* pending = nullptr;  // its bytes not used yet, shared with the next reader
  std::function<void(std::string_view)> write;  // one frame, in one write
  std::function<std::pair<int, int>()> size;    // columns, rows
  base::Clock* clock = nullptr;                 // DefaultClock() when null
  base::Duration tick = kTickPeriod;
};

// A key byte, a tick, or the end of the keys (alive false).
struct KeyOrTick {
  unsigned char byte = 0;
  bool alive = true;
  bool tick = false;
  friend bool operator==(const KeyOrTick&, const KeyOrTick&) = default;
};
// The first pending byte; with none pending, whichever comes first of a
// chunk (kept as the pending bytes) and a tick.
KeyOrTick NextKeyOrTick(std::string& pending, const base::Chan<std::string>& keys,
                        const base::Chan<base::Time>& ticks);

// The lines for one write: the cursor hidden and homed, then each line on
// its own row, the row erased first.
std::string PaintPickerLines(const std::vector<std::string>& lines);
// The picker's frame at the terminal's size, in one write.
void PaintHarnessPicker(const HarnessPicker& p, PickerIO& io);
// The read pager's screen (at least 4 lines): the title, a blank, the
// pager's rows, a rule and the status line, for PaintPickerLines.
std::vector<std::string> ReadPagerLines(const history_pager::Pager& pager, std::string_view title,
                                        std::string_view status, int width, int height);
std::string PaintReadPager(const history_pager::Pager& pager, std::string_view title, std::string_view status,
                           int width, int height);
// The harness's last 10000 lines raw, paged until the keys end, a bare Esc,
// q or Ctrl+C; a failed read is the flash. Ticks wait meanwhile.
void ReadHarness(HarnessPicker& p, const harness_client::Client& client, const std::string& key, PickerIO& io);

// The attach's harness client, or why there is none.
using ClientResult = base::Result<std::shared_ptr<const harness_client::Client>>;
// Lists every harness and loads the answer at the clock's now.
void Relist(HarnessPicker& p, const ClientResult& client, std::string_view daemon_version, base::Clock& clock);
// Rounds until a close, a pick or the end of the keys: the outcome (kClose,
// kWatch or kViewOnly). The ticker runs for the loop's life.
Step HarnessPickerLoop(HarnessPicker& p, const ClientResult& client, std::string_view daemon_version, PickerIO& io);

// The title's and footer's texts for the attach's route: the connected
// relay route's gateway, else the relay-free route's identity, else "this
// gateway".
Chrome HarnessPickerChrome(attach::AttachSession& s);

// What the attach hands the picker.
struct HarnessPickerSource {
  // Makes the attach's harness client.
  std::function<ClientResult()> client;
  // The ref of the harness shown in place of the session now; empty: none.
  std::string shown;
  // Asks the attach to show a harness in place of the session (view: only
  // watching); called after the picker has given the screen back.
  std::function<void(const std::string& ref, bool view)> post;
};

// `/harness` with no argument: the whole picker, then a pick posted.
// Answers no action and no feedback.
session::Composed RunHarnessPicker(attach::AttachSession& s, const HarnessPickerSource& src);

}  // namespace vantel::app::harness_picker
