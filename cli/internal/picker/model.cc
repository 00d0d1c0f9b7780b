#include "cli/internal/picker/picker.h"

namespace vantel::picker {

std::string Entry::EntryName() const { return {}; }
Palette DefaultPalette() { return {}; }
Model::Model(std::vector<Entry> entries, std::string bound_id, std::string bound_sid)
    : entries_(std::move(entries)), bound_id_(std::move(bound_id)), bound_sid_(std::move(bound_sid)) {}
std::vector<int> Model::Visible() const { return {}; }
std::vector<harness_row::Row> Model::VisibleHarnesses() const { return {}; }
int Model::LastRow() const { return 0; }
bool Model::OnHarness() { return false; }
int Model::SelectedEntryIndex() const { return -1; }
std::pair<Entry, bool> Model::Selected() { return {}; }
std::pair<harness_row::Row, bool> Model::SelectedHarness() { return {}; }
bool Model::IsCurrent(const Entry&) const { return false; }
void Model::ClampCursor() {}
void Model::Up() {}
void Model::Down() {}
bool Model::SelectEntry(const Entry&) { return false; }
bool Model::SelectCurrent() { return false; }
bool Model::SelectHarness(std::string_view) { return false; }
void Model::NextTab() {}
void Model::PrevTab() {}
void Model::TypeSearch(std::string_view) {}
void Model::BackspaceSearch() {}
void Model::ClearSearch() {}
int Model::TabCount(Tab) const { return 0; }
void Model::RemoveSelected() {}
void Model::RemoveSid(std::string_view) {}
void Model::MarkStopped(std::string_view) {}
void Model::MarkPurged(std::string_view) {}
void Model::DropSelectedRecord() {}
void Model::Repin(const std::function<bool(const Entry&)>&) {}
void Model::SetQuota(protocol::HarnessQuotaResponse, bool) {}
void Model::QuotaFailed(std::string, bool) {}
bool Model::QuotaCanRefresh() const { return false; }
bool Model::StartQuotaRefresh() { return false; }
bool Model::OpenQuotaDetail() { return false; }
std::pair<protocol::HarnessQuota, bool> Model::SelectedQuota() const { return {}; }
void SortEntries(std::vector<Entry>&) {}
std::vector<Entry> PartitionEntriesByState(std::vector<Entry> entries) { return entries; }
std::string RemoteState(const protocol::SessionInfo&) { return {}; }
int EntrySectionRank(const Entry&) { return 3; }
std::string SectionIcon(int) { return {}; }
std::string SectionLabel(int) { return {}; }
std::string Ago(int64_t, int64_t) { return {}; }
void Render(const std::function<void(std::string_view)>&, Model&, int64_t, std::string_view, const Palette&) {}
std::pair<std::string, std::vector<ListedRow>> Listing(const std::vector<Entry>&, Tab, int64_t, std::string_view,
                                                       std::string_view, const Palette&, std::string_view, int) {
  return {};
}

}  // namespace vantel::picker
