#include "cli/cmd/vantel/first_open.h"

namespace vantel::cmd {
namespace {
std::atomic<int> g_cursor_row_at_open{0};
}  // namespace

void SetCursorRowAtOpen(int row) { g_cursor_row_at_open.store(row); }
int TakeCursorRowAtOpen() { return g_cursor_row_at_open.exchange(0); }
std::atomic<std::int32_t>& DividerArm() {
  static std::atomic<std::int32_t> arm{0};
  return arm;
}

void KeepFirstOpenLines(AttachSession&) {}
FirstOpenArm ArmFirstOpen(int, int, bool) { return {}; }
std::string FirstOpenScrollSeq(int, int) { return {}; }
std::string ScrollOffSeq(int, int) { return {}; }
std::string ShiftFirstOpen(FirstOpenFields&, std::uint8_t, std::string_view bytes, int, const cursor::Tracker*) {
  return std::string(bytes);
}
void NoteFullClear(FirstOpenFields&, std::uint8_t, std::string_view) {}
PaintMarginStep PaintMargin(FirstOpenFields&, int, int, const screen_grid::Grid&) { return {}; }
TrailingSplit SplitTrailingCSI(std::string_view bytes) { return {bytes, {}}; }
bool MarginBreaks(std::string_view, bool, int, int) { return false; }
MarginRow CsiMarginRow(std::string_view, char, bool, std::string_view, int) { return {}; }
std::string ShiftRows(std::string_view bytes, int) { return std::string(bytes); }
std::string ShiftCSI(std::string_view, char, int) { return {}; }
std::string ShiftParam(std::string_view p, int) { return std::string(p); }

}  // namespace vantel::cmd
