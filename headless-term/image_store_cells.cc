// The terminal's side of the image store: writing a placement's slices into
// the cells it covers.
#include <algorithm>

#include "headless-term/terminal.h"

namespace vantel::term {

// Returns a copy, because the pointer from Get holds only while mu_ keeps the table from changing.
std::optional<CellImage> Terminal::ImageOf(ImageRef ref) const {
  std::shared_lock lock(mu_);
  const CellImage* s = slices_.Get(ref);
  if (!s) return std::nullopt;
  return *s;
}

// Takes mu_ itself, so it must be called before the exclusive lock is taken, as KittyDisplay does.
// Callers divide by the result, so sizes that are not positive are replaced by 10 x 20.
std::pair<int, int> Terminal::ImageCellSize() {
  std::shared_lock lock(mu_);
  if (size_provider_) {
    auto [w, h] = size_provider_->CellSizePixels();
    if (w > 0 && h > 0) return {w, h};
  }
  return {10, 20};
}

void Terminal::CollectImageSlices(std::vector<bool>& used) const {
  MarkReferenced(used, [](const term::Cell& c) -> std::size_t { return c.Image; });
}

void Terminal::AssignImageToCellsLocked(ImagePlacement& p, std::uint32_t image_width, std::uint32_t image_height,
                                        int cell_width, int cell_height) {
  const std::int64_t bottom = scroll_bottom_;
  const std::int64_t top = scroll_top_;
  if (p.Row + p.Rows > bottom) {
    // Scrolling more than the region holds only blanks it again.
    const std::int64_t n = std::min<std::int64_t>(p.Row + p.Rows - bottom, bottom - top);
    if (n > 0) ScrollActiveRegionUp(static_cast<int>(n));
    p.Row = std::max(bottom - p.Rows, top);
    images_.MovePlacement(p.ID, p.Row);
  }
  const std::uint32_t sw = p.SrcW != 0 ? p.SrcW : image_width;
  const std::uint32_t sh = p.SrcH != 0 ? p.SrcH : image_height;
  CellImage slice;
  slice.PlacementID = p.ID;
  slice.ImageID = p.ImageID;
  slice.ScaleX = sw == 0 ? 0.0f : static_cast<float>(p.Cols * cell_width) / static_cast<float>(sw);
  slice.ScaleY = sh == 0 ? 0.0f : static_cast<float>(p.Rows * cell_height) / static_cast<float>(sh);
  slice.ZIndex = p.ZIndex;
  // Only the cells on the screen are visited, however large the placement.
  const std::int64_t r0 = std::max<std::int64_t>(0, -p.Row);
  const std::int64_t r1 = std::min<std::int64_t>(p.Rows, std::int64_t{active_->Rows()} - p.Row);
  // Counted from the placement's own corner, so one starting at column -2 begins with c = 2 and
  // its fractions stay those of the whole placement.
  const std::int64_t c0 = std::max<std::int64_t>(0, -p.Col);
  const std::int64_t c1 = std::min<std::int64_t>(p.Cols, std::int64_t{cols_} - p.Col);
  if (r0 >= r1 || c0 >= c1) return;
  active_->NoteImages();
  const float cols = static_cast<float>(p.Cols);
  const float rows = static_cast<float>(p.Rows);
  for (std::int64_t r = r0; r < r1; ++r) {
    std::span<term::Cell> cells = active_->RowCells(static_cast<int>(p.Row + r));
    for (std::int64_t c = c0; c < c1; ++c) {
      const std::size_t col = static_cast<std::size_t>(p.Col + c);
      if (col >= cells.size()) break;
      slice.U0 = static_cast<float>(c) / cols;
      slice.V0 = static_cast<float>(r) / rows;
      slice.U1 = std::min(1.0f, static_cast<float>(c + 1) / cols);
      slice.V1 = std::min(1.0f, static_cast<float>(r + 1) / rows);
      term::Cell& cell = cells[col];
      cell.Char = kImageCellChar;
      // The ref is in the cell before the next Add, so a sweep in the middle of a placement finds
      // the slices already written. A 0 leaves the cell with the image character and no slice.
      cell.Image = slices_.Add(slice, [this](std::vector<bool>& used) { CollectImageSlices(used); });
      cell.Flags |= CellFlagDirty;
    }
  }
  active_->MarkChanged();
}

}  // namespace vantel::term
