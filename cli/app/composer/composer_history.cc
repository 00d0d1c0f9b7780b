#include "cli/app/composer/composer_history.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/internal/composing/compose_suggest/compose_suggest.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::app::composer {
using session::HistoryFields;
using attach::AttachSession;

namespace {

void KeepNewest(std::vector<std::string>& lines) {
  if (lines.size() > kCmdHistoryMax) lines.erase(lines.begin(), lines.end() - kCmdHistoryMax);
}

// Puts text into the key filter's line (caret at its end) while the filter
// edits the composer.
void PutFilterLine(AttachSession& s, std::string_view text) {
  std::lock_guard lk(s.keys.filterMu);
  if (s.keys.filter.InComposer()) s.keys.filter.SetLine(text);
}

int EndOf(std::string_view text) { return static_cast<int>(text.size()); }

}  // namespace

void setCmdHistory(AttachSession& s, std::vector<std::string> lines) {
  KeepNewest(lines);
  std::lock_guard lk(s.history.cmdMu);
  s.history.cmd_history = std::move(lines);
}

void recordCmd(AttachSession& s, std::string_view line) {
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (base::strings::TrimSpace(line).empty()) return;
  std::lock_guard lk(s.history.cmdMu);
  s.history.cmd_history.emplace_back(line);
  KeepNewest(s.history.cmd_history);
}

std::vector<std::string> cmdHistorySnapshot(AttachSession& s) {
  std::lock_guard lk(s.history.cmdMu);
  return s.history.cmd_history;
}

std::vector<std::string> cmdHistoryRecentFirst(AttachSession& s) {
  std::vector<std::string> out = cmdHistorySnapshot(s);
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<std::string> recallSnapshot(AttachSession& s) {
  local_session::Session* ls = s.args.ls.get();
  if (ls == nullptr) return cmdHistoryRecentFirst(s);
  base::Result<std::vector<std::string>> kept = ls->History();
  if (!kept.ok()) return cmdHistoryRecentFirst(s);
  std::vector<std::string> lines = std::move(*kept);
  if (lines.empty()) {
    // The record's file starts from what the daemon remembers.
    const std::vector<std::string> known = cmdHistorySnapshot(s);
    for (const std::string& l : known) (void)ls->AppendHistory(l);
    base::Result<std::vector<std::string>> again = ls->History();
    lines = again.ok() && !again->empty() ? std::move(*again) : known;
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

std::string enterComposer(AttachSession& s) {
  HistoryFields& h = s.history;
  h.hist_idx = -1;
  h.hist_cache = recallSnapshot(s);
  std::string draft;
  if (s.args.ls) {
    base::Result<std::string> d = s.args.ls->Draft();
    if (d.ok()) draft = std::move(*d);
  }
  h.hist_in_progress = draft;
  if (!draft.empty()) PutFilterLine(s, draft);
  return draft;
}

void resetRecall(AttachSession& s) {
  HistoryFields& h = s.history;
  h.hist_idx = -1;
  h.hist_cache = recallSnapshot(s);
  h.hist_in_progress.clear();
}

void recallHistory(AttachSession& s, int step) {
  HistoryFields& h = s.history;
  if (h.hist_cache.empty()) return;
  // Leaving the line in progress: what was typed since the composer opened
  // is what Down past the newest entry brings back.
  if (h.hist_idx < 0) h.hist_in_progress = composerState(s).line;
  const int last = static_cast<int>(h.hist_cache.size()) - 1;
  h.hist_idx = std::clamp(h.hist_idx + step, -1, last);
  // The daemon seeds the list: a recalled line must not write escapes.
  const std::string text =
      h.hist_idx < 0 ? h.hist_in_progress : display_text::Clean(h.hist_cache[static_cast<std::size_t>(h.hist_idx)]);
  PutFilterLine(s, text);
  setComposer(s, true, text, EndOf(text));
  drawComposerLineRecall(s, text, h.hist_idx, static_cast<int>(h.hist_cache.size()));
}

std::string recallStatus(const AttachSession& s) {
  const HistoryFields& h = s.history;
  if (h.hist_idx < 0 || h.hist_cache.empty()) return {};
  return base::Sprintf("(%d/%d) History", h.hist_idx + 1, static_cast<int>(h.hist_cache.size()));
}

bool completeComposerLine(AttachSession& s, const std::string& line) {
  HistoryFields& h = s.history;
  const compose_suggest::TabResult r =
      compose_suggest::Tab(line, {.base = h.tab_base, .active = h.tab_active, .index = h.tab_idx});
  h.tab_base = r.state.base;
  h.tab_active = r.state.active;
  h.tab_idx = r.state.index;
  if (!r.changed) return false;
  PutFilterLine(s, r.line);
  h.hist_idx = -1;
  h.hist_in_progress = r.line;
  (void)saveDraft(s, r.line);
  setComposer(s, true, r.line, EndOf(r.line));
  drawComposerLine(s, r.line);
  return true;
}

}  // namespace vantel::app::composer
