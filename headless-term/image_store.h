// The image store: decoded images (RGBA pixels) deduplicated by content and
// held under a memory cap, their placements on the screen in whole cells, and
// the table of cell slices that screen cells refer to.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "headless-term/cell.h"

namespace vantel::term {

// One decoded image held by the store.
struct ImageData {
  std::uint32_t ID = 0;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::string Data;  // 4 bytes a pixel: red, green, blue, alpha; rows top to bottom
  std::array<std::uint8_t, 32> Hash{};
  std::chrono::steady_clock::time_point CreatedAt;
  std::chrono::steady_clock::time_point AccessedAt;
};

// Where an image is shown: its top-left cell and its size in cells. Sizes
// come from the remote program, so they are kept in 64 bits.
struct ImagePlacement {
  std::uint32_t ID = 0;
  std::uint32_t ImageID = 0;
  std::int64_t Row = 0;
  std::int64_t Col = 0;
  std::int64_t Cols = 0;
  std::int64_t Rows = 0;
  std::uint32_t SrcX = 0;
  std::uint32_t SrcY = 0;
  std::uint32_t SrcW = 0;
  std::uint32_t SrcH = 0;
  std::int32_t ZIndex = 0;
  std::uint32_t OffsetX = 0;
  std::uint32_t OffsetY = 0;
};

// The part of a placement one cell shows.
struct CellImage {
  std::uint32_t PlacementID = 0;
  std::uint32_t ImageID = 0;
  float U0 = 0, V0 = 0, U1 = 0, V1 = 0;
  float ScaleX = 0, ScaleY = 0;
  std::int32_t ZIndex = 0;
  bool operator==(const CellImage&) const = default;
};

// The pending chunked kitty transmission.
struct ImageAccumulator {
  std::string Bytes;
  std::uint32_t ID = 0;
  bool More = false;
  std::uint32_t Format = 0;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  char Compression = 0;
  // Set when the transmission outgrew its cap: its remaining chunks are
  // dropped until the one that ends it.
  bool Dropped = false;
};

class ImageManager {
 public:
  static constexpr std::int64_t kDefaultMaxMemory = 320ll * 1024 * 1024;
  static constexpr std::size_t kMaxPlacements = 4096;
  static constexpr std::size_t kMaxImages = 4096;
  // One decoded image, and the bytes a chunked transmission may gather.
  static constexpr std::uint64_t kMaxImageBytes = 64ull * 1024 * 1024;
  static constexpr std::size_t kMaxAccumulatorBytes = 64u * 1024 * 1024;

  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit ImageManager(std::int64_t max_memory = kDefaultMaxMemory);

  std::uint32_t Store(std::uint32_t width, std::uint32_t height, std::string data);
  void StoreWithID(std::uint32_t id, std::uint32_t width, std::uint32_t height, std::string data);
  // The image (its access time refreshed), or none.
  std::optional<ImageData> Image(std::uint32_t id);
  // Stores the placement under a new id, written into it; returns the id.
  std::uint32_t Place(ImagePlacement& placement);
  // Moves a stored placement to a new top row (after the screen scrolled).
  void MovePlacement(std::uint32_t id, std::int64_t row);
  void RemovePlacementsForImage(std::uint32_t image_id);
  void DeleteImage(std::uint32_t id);
  void Clear();
  void ClearPlacements();
  void DeletePlacementsByPosition(std::int64_t row, std::int64_t col);
  void DeletePlacementsByZIndex(std::int32_t z);
  void DeletePlacementsInRow(std::int64_t row);
  void DeletePlacementsInColumn(std::int64_t col);
  void DeletePlacementsBelow(std::int64_t row);
  void DeletePlacementsAbove(std::int64_t row);

  // Runs fn on the accumulator with the store's lock held.
  void WithAccumulator(const std::function<void(ImageAccumulator&)>& fn);

  // State, for tests and checks.
  std::size_t ImageCount() const;
  std::size_t PlacementCount() const;
  std::int64_t UsedMemory() const;
  std::int64_t MaxMemory() const { return max_memory_; }
  std::size_t AccumulatorBytes() const;
  std::optional<ImagePlacement> Placement(std::uint32_t id) const;
  std::vector<ImagePlacement> Placements() const;

  // Replaces the clock for tests; the returned value restores it.
  void SetClockForTest(Clock clock) { clock_ = std::move(clock); }

 private:
  std::string HashKey(const std::array<std::uint8_t, 32>& h) const { return std::string(h.begin(), h.end()); }
  std::uint32_t NextImageIDLocked();
  // Sets image id to data (counting its bytes in) with its hash, made and
  // touched now.
  void PutLocked(std::uint32_t id, std::uint32_t width, std::uint32_t height, std::string data,
                 const std::array<std::uint8_t, 32>& hash);
  void RemoveImageLocked(std::uint32_t id);
  void PruneLocked();
  template <class Pred>
  void RemovePlacementsIfLocked(Pred pred);

  mutable std::mutex mu_;
  std::unordered_map<std::uint32_t, ImageData> images_;
  std::unordered_map<std::uint32_t, ImagePlacement> placements_;
  std::deque<std::uint32_t> placement_order_;  // oldest first; may hold removed ids
  std::unordered_map<std::string, std::uint32_t> hash_to_id_;
  std::uint32_t next_image_id_ = 0;
  std::uint32_t next_placement_id_ = 0;
  std::int64_t max_memory_;
  std::int64_t used_memory_ = 0;
  ImageAccumulator accumulator_;
  Clock clock_;
};

// The cell slices that cells refer to by index (Cell::Image). The table is
// bounded: when it is full the terminal marks the entries still referred to
// and the rest are reused; a slice that still does not fit is not recorded.
class ImageSliceTable {
 public:
  static constexpr std::size_t kMaxEntries = 1u << 18;

  ImageSliceTable();
  ImageRef Add(const CellImage& slice, const std::function<void(std::vector<bool>& used)>& collect);
  const CellImage* Get(ImageRef ref) const;
  std::size_t Size() const { return entries_.size() - 1 - free_.size(); }

 private:
  std::vector<CellImage> entries_;  // entry 0 is "none"
  std::vector<bool> live_;
  std::vector<ImageRef> free_;
};

}  // namespace vantel::term
