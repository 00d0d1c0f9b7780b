// The compose process's state, shared by its files (run loop and requests,
// drawing, paste uploads). Everything here is touched by the run loop only,
// except what the upload task posts on upEvents.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/conn.h"
#include "base/error.h"
#include "base/json.h"
#include "cli/verbs/ctl/ctl_compose.h"
#include "cli/internal/sessions/attach_ui/attach_ui.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/composing/compose_suggest/compose_suggest.h"
#include "cli/internal/keys/key_filter/key_filter.h"

namespace vantel::verbs::ctl {

// "the attach has gone": a request could not be made or answered.
extern const base::Error& kErrAttachGone;

// What the run loop is asked to do after a handler.
struct ComposeStop {
  bool stop = false;
  int code = 0;
};

// The one running paste upload.
struct ComposeUpload {
  std::shared_ptr<base::Conn> conn;
  std::string ref;  // the tag as put into the line
  std::string tag;  // its kind word: "file" or "text"
  std::int64_t start = 0;
  bool cancelled = false;
  base::Chan<std::monostate> abandon{0};
  base::Chan<std::monostate> done{0};
};

struct ComposeUploadEvent {
  std::shared_ptr<ComposeUpload> up;
  std::optional<attach_ui::UIProgress> progress;
  std::string ref;
  base::Error err;
};

// The resolution of a paste: the new line and caret, feedback, and the tag
// that stands for an upload (empty: none).
struct ComposePasteResolution {
  std::string line;
  std::int64_t caret = 0;
  std::string feedback;
  std::string tag;
  std::int64_t tag_start = 0;
  std::int64_t tag_len = 0;
};

class Composer {
 public:
  Composer(ComposeDeps d, std::string path);
  int run();

  // The model of the box at a terminal size (public for the tests).
  compose_box::Model model(int cols, int rows) const;

 private:
  friend struct ComposerTestPeer;
  // requests
  base::Error call(std::string_view verb, const base::json::Raw& payload, auto& reply);
  base::Error refresh();
  void note(const base::Error& err);
  bool start();
  void leave();
  int finish(int code);
  ComposeStop onTick();
  ComposeStop onKeys(const std::string& chunk);
  void ping();
  ComposeStop apply(const key_filter::Event& ev);
  void saveDraft(const std::string& line);
  void edit(const std::string& line, std::int64_t caret);
  void setLine(const std::string& line, std::int64_t caret);
  void recall(int step);
  void complete(const std::string& line);
  ComposeStop enter(const std::string& line);
  ComposeStop slash(const std::string& line, int kind);
  void keepLine(const std::string& line, const std::string& feedback);
  ComposeStop lockKey();
  // drawing and trell
  void draw();
  void write(std::string_view bytes);
  void resizeLayer(int cols);
  base::Result<std::string> hostCall(const std::string& method, const std::string& payload_json);
  base::Result<std::string> windowID();
  ComposeStop closeWindow(const std::string& line);
  // pastes
  void paste(const key_filter::Event& ev);
  void pastePath(std::int64_t start, const key_filter::Event& ev);
  std::pair<std::string, ComposePasteResolution> resolveComposePaste(const key_filter::Event& ev);
  void startUpload(const std::string& file, const ComposePasteResolution& res);
  ComposeStop onUpload(const ComposeUploadEvent& ev);
  void relocatePlaceholder(const std::string& line);
  void dropPlaceholder(ComposeUpload& up, const base::Error& err);
  void fillPlaceholder(ComposeUpload& up, const std::string& ref);
  void abandonUpload();
  void cancelUpload();

  ComposeDeps d_;
  std::string path_;
  key_filter::Filter f_;
  attach_ui::UIInfo info_;
  bool have_info_ = false;
  std::vector<std::string> hist_;
  std::string line_;
  std::int64_t cur_ = 0;
  int hist_idx_ = -1;
  std::string hist_draft_;
  compose_suggest::TabState tab_;
  std::string feedback_;
  std::string status_;
  std::int64_t spin_ = 0;
  std::optional<base::SteadyTime> last_ping_;
  int rows_ = 4;
  std::pair<int, int> painted_{0, 0};
  bool gone_ = false;
  bool exit_now_ = false;
  std::shared_ptr<ComposeUpload> up_;
  base::Chan<ComposeUploadEvent> up_events_{16};
  bool left_ = false;
  std::function<void()> restore_;
};

// The texts of the gone screen and the box switch's failure.
inline constexpr std::string_view kComposeGoneScreen = "\x1b[H\x1b[2Jsession ended — any key closes";

}  // namespace vantel::verbs::ctl
