#include "cli/app/harness_picker/harness_picker.h"

#include <algorithm>

#include "base/utf8.h"
#include "cli/app/harness_picker/harness_picker_style.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::app::harness_picker {
namespace {

using style::kCtrlC;
using style::kEsc;

bool IsEnter(unsigned char b) { return b == '\r' || b == '\n'; }

}  // namespace

int HarnessPicker::RowIndex(const std::vector<harness_row::Row>& rows, std::string_view key) {
  if (key.empty()) return -1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].Ref() == key) return static_cast<int>(i);
  }
  return -1;
}

void HarnessPicker::Load(const std::vector<protocol::HarnessInfo>& list, const base::Error& err,
                         std::string_view daemon_version, int64_t now) {
  if (err) {
    rows.clear();
    infos.clear();
    cursor.clear();
    confirm.reset();
    notice = harness_text::PickerNoticeFor(err, daemon_version);
    return;
  }
  harness_text::PickerRows got = harness_text::HarnessPickerRows(list, shown, now);
  rows = std::move(got.rows);
  infos = std::move(got.infos);
  notice = {rows.empty() ? harness_text::kNoticeEmpty : harness_text::kNoticeNone, ""};
  if (confirm && infos.find(confirm->key) == infos.end()) {
    flash = "! " + confirm->key + " left the list — nothing was ended";
    confirm.reset();
  }
  PlaceCursor();
}

std::vector<harness_row::Row> HarnessPicker::Visible() const {
  if (query.empty()) return rows;
  return harness_row::Filter(rows, query);
}

void HarnessPicker::PlaceCursor() {
  const std::vector<harness_row::Row> vis = Visible();
  if (RowIndex(vis, cursor) >= 0) return;
  cursor.clear();
  if (vis.empty()) return;
  auto pick = std::find_if(vis.begin(), vis.end(), [](const harness_row::Row& r) { return r.shown; });
  if (pick == vis.end()) pick = std::find_if(vis.begin(), vis.end(), [](const harness_row::Row& r) { return r.needs_you; });
  if (pick == vis.end()) pick = vis.begin();
  cursor = pick->Ref();
}

void HarnessPicker::Move(int delta) {
  const std::vector<harness_row::Row> vis = Visible();
  if (vis.empty()) return;
  const int last = static_cast<int>(vis.size()) - 1;
  const int next = std::clamp(RowIndex(vis, cursor) + delta, 0, last);
  cursor = vis[static_cast<std::size_t>(next)].Ref();
}

Step HarnessPicker::Act(int outcome) const {
  if (RowIndex(Visible(), cursor) < 0) return {};
  return {outcome, cursor};
}

Step HarnessPicker::Feed(unsigned char b, const BareEsc& bare) {
  flash.clear();
  if (confirm) return FeedConfirm(b, bare);
  if (b == kEsc && !arrows.InSequence() && !arrows.Pasting() && bare()) {
    if (!filtering) return {kClose, ""};
    filtering = false;
    query.clear();
    PlaceCursor();
    return {};
  }
  switch (arrows.Feed(b)) {
    case key_parse::ArrowUp:
      Move(-1);
      return {};
    case key_parse::ArrowDown:
      Move(1);
      return {};
    case key_parse::ArrowPlain:
      break;
    default:
      return {};
  }
  if (b == kCtrlC) return {kClose, ""};
  if (rows.empty()) return {};
  return filtering ? SearchKey(b) : VerbKey(b);
}

Step HarnessPicker::VerbKey(unsigned char b) {
  if (IsEnter(b)) return Act(kWatch);
  switch (b) {
    case 'v':
      return Act(kViewOnly);
    case 'r':
      return Act(kRead);
    case 'e':
      if (RowIndex(Visible(), cursor) >= 0) {
        Confirm c;
        c.panel.count = 2;
        c.panel.selected = 0;  // "n keep it"
        c.key = cursor;
        confirm = std::move(c);
      }
      return {};
    case 'j':
      Move(1);
      return {};
    case 'k':
      Move(-1);
      return {};
    case '/':
      filtering = true;
      return {};
    default:
      return {};
  }
}

Step HarnessPicker::SearchKey(unsigned char b) {
  if (b == 8 || b == 127) {
    if (!query.empty()) query.resize(query.size() - base::utf8::DecodeLastRune(query).size);
    PlaceCursor();
    return {};
  }
  if (IsEnter(b)) return Act(kWatch);
  if ((b >= 0x20 && b <= 0x7e) || b >= 0x80) {
    query += static_cast<char>(b);
    PlaceCursor();
  }
  return {};
}

Step HarnessPicker::FeedConfirm(unsigned char b, const BareEsc& bare) {
  if (IsEnter(b) && confirm->panel.idle()) {
    const bool end = confirm->panel.selected == 1;
    std::string key = std::move(confirm->key);
    confirm.reset();
    return end ? Step{kEnd, std::move(key)} : Step{};
  }
  const panels::PanelStep step = confirm->panel.feed(b, bare);
  if (!step.done) return {};
  std::string key = std::move(confirm->key);
  confirm.reset();
  return step.answer == panels::kPanelYes ? Step{kEnd, std::move(key)} : Step{};
}

std::string HarnessPicker::RefOf(const std::string& key) const {
  const auto it = infos.find(key);
  if (it == infos.end() || it->second.harness.empty()) return key;
  return it->second.harness;
}

void HarnessPicker::EndHarness(const harness_client::Client& client, const std::string& key,
                               std::string_view daemon_version, int64_t now) {
  if (base::Error err = client.End(RefOf(key))) {
    flash = "! end: " + display_text::Clean(err.Text());
    return;
  }
  base::Result<std::vector<protocol::HarnessInfo>> list = client.List("");
  if (list.ok()) {
    Load(*list, {}, daemon_version, now);
  } else {
    Load({}, list.error(), daemon_version, now);
  }
}

}  // namespace vantel::app::harness_picker
