// A bracketed paste into the attach's composer once it ends: a file path
// after /upload or /download stays a plain path; anything else is resolved
// by the shared paste rules (paste_rules::resolvePaste) over the attach's
// operations, which only register the upload: it starts on a thread of its
// own after the line was drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/app/composer/upload_ctl.h"
#include "cli/internal/composing/paste_rules/paste_resolve.h"

namespace vantel::key_filter {
struct Event;
}
namespace vantel::client_config {
class Config;
}

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::composer {

using paste_rules::kAsyncUploadDefault;
using paste_rules::kPasteTextMaxBytes;
using paste_rules::kPasteTextMaxLines;
using paste_rules::PasteIO;
using paste_rules::PasteResolution;
using paste_rules::resolvePaste;
using paste_rules::refSplice;
using paste_rules::pasteFailFeedback;
using paste_rules::asyncMaxFor;

// A job's cancel signal is bound when the upload starts.
using BoundPasteJob = std::function<base::Error(const session::CancelSignal& cancel)>;
struct PendingPaste {
  BoundPasteJob job;
};

// The attach's operations: the uploads refuse while disconnected or busy,
// and otherwise fill the slot.
PasteIO newPasteIO(const std::shared_ptr<attach::AttachSession>& s, bool connected, bool busy,
                   const std::shared_ptr<PendingPaste>& slot, const client_config::Config& cfg);

// On the key loop: the key filter's paste-complete event.
void handlePasteComplete(attach::AttachSession& s, const key_filter::Event& e);
// After /upload or /download: the paste replaced by the plain path it names.
void insertPathPaste(attach::AttachSession& s, int start, const key_filter::Event& e);
// Records the tag, locks sending, shows the transfer, and runs the job.
void startPasteUpload(attach::AttachSession& s, BoundPasteJob job, int caret, const std::string& line,
                      const std::string& tag, int start, int len);
// After an edit while an upload runs: the tag is followed to where it now
// stands; a deleted tag leaves the old start.
void relocatePlaceholder(attach::AttachSession& s, std::string_view line);

}  // namespace vantel::app::composer
