/*
 * Keeps decoded images, their placements and the pending chunked transmission behind one mutex,
 * and apart from that hands out table slots for cell slices. Both storing paths hash the bytes,
 * write the entry through PutLocked and then prune. The Locked helpers expect mu_ held; the mutex
 * is not recursive, so a method that locks it must not call another that does. used_memory_ has to
 * follow each insert, replacement and removal, since pruning decides by it. The slice table has no
 * lock of its own and leaves that to its caller.
 */
#include "headless-term/image_store.h"

#include <openssl/sha.h>

#include <algorithm>

namespace vantel::term {

namespace {

std::array<std::uint8_t, 32> Digest(const std::string& data) {
  std::array<std::uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

}  // namespace

ImageManager::ImageManager(std::int64_t max_memory)
    : max_memory_(max_memory), clock_([] { return std::chrono::steady_clock::now(); }) {}

std::uint32_t ImageManager::NextImageIDLocked() {
  // Ids wrap after the largest; 0 and ids in use are stepped past, so a new
  // image never overwrites a live one (at most kMaxImages ids are in use).
  std::uint32_t id = next_image_id_;
  do {
    ++id;
  } while (id == 0 || images_.contains(id));
  next_image_id_ = id;
  return id;
}

// Equal bytes give back the id already held, with its access time refreshed; width and height are
// not compared, so the first size stays. A new image that nothing places can be pruned before this
// returns, so the id does not promise that Image will find it.
std::uint32_t ImageManager::Store(std::uint32_t width, std::uint32_t height, std::string data) {
  std::lock_guard lock(mu_);
  auto hash = Digest(data);
  const std::string key = HashKey(hash);
  if (auto it = hash_to_id_.find(key); it != hash_to_id_.end()) {
    if (auto img = images_.find(it->second); img != images_.end()) {
      img->second.AccessedAt = clock_();
      return it->second;
    }
  }
  const std::uint32_t id = NextImageIDLocked();
  PutLocked(id, width, height, std::move(data), hash);
  hash_to_id_[key] = id;
  PruneLocked();
  return id;
}

void ImageManager::PutLocked(std::uint32_t id, std::uint32_t width, std::uint32_t height, std::string data,
                             const std::array<std::uint8_t, 32>& hash) {
  ImageData& img = images_[id];
  img.ID = id;
  img.Width = width;
  img.Height = height;
  // The size is read before the move, as a moved-from string's size is not specified. On a
  // replacement the caller must already have taken the old bytes out, or they would count twice.
  used_memory_ += static_cast<std::int64_t>(data.size());
  img.Data = std::move(data);
  img.Hash = hash;
  img.CreatedAt = img.AccessedAt = clock_();
}

void ImageManager::StoreWithID(std::uint32_t id, std::uint32_t width, std::uint32_t height, std::string data) {
  std::lock_guard lock(mu_);
  auto hash = Digest(data);
  if (auto it = images_.find(id); it != images_.end()) {
    used_memory_ -= static_cast<std::int64_t>(it->second.Data.size());
    auto h = hash_to_id_.find(HashKey(it->second.Hash));
    // Equal bytes can be held under two ids, and the hash then points at the later one. Replacing
    // the earlier image must leave that link alone, so it is cut only when it names this id.
    if (h != hash_to_id_.end() && h->second == id) hash_to_id_.erase(h);
  }
  PutLocked(id, width, height, std::move(data), hash);
  hash_to_id_[HashKey(hash)] = id;
  // NextImageIDLocked increments before it tries an id: after storing id 5 the counter is 6, and
  // the next new image gets 7 if that is free.
  if (id >= next_image_id_) next_image_id_ = id + 1;  // wraps to 0 after the largest id
  PruneLocked();
}

std::optional<ImageData> ImageManager::Image(std::uint32_t id) {
  std::lock_guard lock(mu_);
  auto it = images_.find(id);
  if (it == images_.end()) return std::nullopt;
  it->second.AccessedAt = clock_();
  return it->second;
}

std::uint32_t ImageManager::Place(ImagePlacement& placement) {
  std::lock_guard lock(mu_);
  std::uint32_t id = next_placement_id_;
  do {
    ++id;
  } while (id == 0 || placements_.contains(id));
  next_placement_id_ = id;
  placement.ID = id;
  // A program that keeps placing images does not grow the store: the oldest
  // placement goes first.
  while (placements_.size() >= kMaxPlacements && !placement_order_.empty()) {
    // The front may be an id removed earlier; erasing it does nothing, and the loop goes on until
    // a live placement has gone.
    placements_.erase(placement_order_.front());
    placement_order_.pop_front();
  }
  placements_[id] = placement;
  placement_order_.push_back(id);
  // Other removals leave their ids in the queue. Filtering it only past twice the live count plus
  // 64 bounds its length without a scan on each call: with 10 placements it happens at 85 entries.
  if (placement_order_.size() > 2 * placements_.size() + 64) {
    std::erase_if(placement_order_, [this](std::uint32_t p) { return !placements_.contains(p); });
  }
  return id;
}

void ImageManager::MovePlacement(std::uint32_t id, std::int64_t row) {
  std::lock_guard lock(mu_);
  if (auto it = placements_.find(id); it != placements_.end()) it->second.Row = row;
}

template <class Pred>
void ImageManager::RemovePlacementsIfLocked(Pred pred) {
  std::erase_if(placements_, [&](const auto& kv) { return pred(kv.second); });
}

void ImageManager::RemovePlacementsForImage(std::uint32_t image_id) {
  std::lock_guard lock(mu_);
  RemovePlacementsIfLocked([&](const ImagePlacement& p) { return p.ImageID == image_id; });
}

void ImageManager::RemoveImageLocked(std::uint32_t id) {
  auto it = images_.find(id);
  if (it == images_.end()) return;
  used_memory_ -= static_cast<std::int64_t>(it->second.Data.size());
  auto h = hash_to_id_.find(HashKey(it->second.Hash));
  if (h != hash_to_id_.end() && h->second == id) hash_to_id_.erase(h);
  images_.erase(it);
}

void ImageManager::DeleteImage(std::uint32_t id) {
  std::lock_guard lock(mu_);
  RemoveImageLocked(id);
  RemovePlacementsIfLocked([&](const ImagePlacement& p) { return p.ImageID == id; });
}

void ImageManager::Clear() {
  std::lock_guard lock(mu_);
  images_.clear();
  placements_.clear();
  placement_order_.clear();
  hash_to_id_.clear();
  used_memory_ = 0;
  accumulator_.Bytes.clear();
  accumulator_.Bytes.shrink_to_fit();
}

void ImageManager::ClearPlacements() {
  std::lock_guard lock(mu_);
  placements_.clear();
  placement_order_.clear();
}

void ImageManager::DeletePlacementsByPosition(std::int64_t row, std::int64_t col) {
  std::lock_guard lock(mu_);
  RemovePlacementsIfLocked([&](const ImagePlacement& p) {
    // Both ranges are half open: Row 3 with Rows 4 covers rows 3 to 6.
    return row >= p.Row && row < p.Row + p.Rows && col >= p.Col && col < p.Col + p.Cols;
  });
}

void ImageManager::DeletePlacementsByZIndex(std::int32_t z) {
  std::lock_guard lock(mu_);
  RemovePlacementsIfLocked([&](const ImagePlacement& p) { return p.ZIndex == z; });
}

void ImageManager::DeletePlacementsInRow(std::int64_t row) {
  std::lock_guard lock(mu_);
  RemovePlacementsIfLocked([&](const ImagePlacement& p) { return row >= p.Row && row < p.Row + p.Rows; });
}

void ImageManager::DeletePlacementsInColumn(std::int64_t col) {
  std::lock_guard lock(mu_);
  RemovePlacementsIfLocked([&](const ImagePlacement& p) { return col >= p.Col && col < p.Col + p.Cols; });
}

void ImageManager::DeletePlacementsBelow(std::int64_t row) {
  std::lock_guard lock(mu_);
  // Tests where the placement ends, not where it starts. For row 5, Row 3 with Rows 4 gives 7 > 5
  // and goes; Row 0 with Rows 5 gives 5 > 5 and stays.
  RemovePlacementsIfLocked([&](const ImagePlacement& p) { return p.Row + p.Rows > row; });
}

void ImageManager::DeletePlacementsAbove(std::int64_t row) {
  std::lock_guard lock(mu_);
  RemovePlacementsIfLocked([&](const ImagePlacement& p) { return p.Row <= row; });
}

// Removes unplaced images, least recently accessed first, until both limits hold. Placed images
// are not candidates, so usage can stay above the cap while placements hold it there.
void ImageManager::PruneLocked() {
  if (used_memory_ <= max_memory_ && images_.size() <= kMaxImages) return;
  std::unordered_map<std::uint32_t, bool> placed;
  for (const auto& [id, p] : placements_) placed[p.ImageID] = true;
  struct Candidate {
    std::uint32_t id;
    std::chrono::steady_clock::time_point time;
  };
  std::vector<Candidate> candidates;
  for (const auto& [id, img] : images_) {
    if (!placed.contains(id)) candidates.push_back({id, img.AccessedAt});
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.time < b.time; });
  for (const Candidate& c : candidates) {
    if (used_memory_ <= max_memory_ && images_.size() <= kMaxImages) break;
    RemoveImageLocked(c.id);
  }
}

// fn must not call a method that locks mu_, since the same thread already holds it.
void ImageManager::WithAccumulator(const std::function<void(ImageAccumulator&)>& fn) {
  std::lock_guard lock(mu_);
  fn(accumulator_);
}

std::size_t ImageManager::ImageCount() const {
  std::lock_guard lock(mu_);
  return images_.size();
}

std::size_t ImageManager::PlacementCount() const {
  std::lock_guard lock(mu_);
  return placements_.size();
}

std::int64_t ImageManager::UsedMemory() const {
  std::lock_guard lock(mu_);
  return used_memory_;
}

std::size_t ImageManager::AccumulatorBytes() const {
  std::lock_guard lock(mu_);
  return accumulator_.Bytes.size();
}

std::optional<ImagePlacement> ImageManager::Placement(std::uint32_t id) const {
  std::lock_guard lock(mu_);
  auto it = placements_.find(id);
  if (it == placements_.end()) return std::nullopt;
  return it->second;
}

std::vector<ImagePlacement> ImageManager::Placements() const {
  std::lock_guard lock(mu_);
  std::vector<ImagePlacement> out;
  for (const auto& [id, p] : placements_) out.push_back(p);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
  return out;
}

// --- cell slices -----------------------------------------------------------------

ImageSliceTable::ImageSliceTable() : entries_(1), live_(1, false) {}

// Takes a freed slot first, then grows the table; collect runs only when neither is possible. It
// must flag each slot a cell still holds, because unflagged ones are given to other slices.
// Returns 0 when the sweep frees nothing.
ImageRef ImageSliceTable::Add(const CellImage& slice, const std::function<void(std::vector<bool>& used)>& collect) {
  if (free_.empty() && entries_.size() >= kMaxEntries) {
    std::vector<bool> used(entries_.size(), false);
    collect(used);
    for (std::size_t i = 1; i < entries_.size(); ++i) {
      if (live_[i] && !used[i]) {
        live_[i] = false;
        free_.push_back(static_cast<ImageRef>(i));
      }
    }
  }
  ImageRef ref;
  if (!free_.empty()) {
    ref = free_.back();
    free_.pop_back();
  } else if (entries_.size() < kMaxEntries) {
    ref = static_cast<ImageRef>(entries_.size());
    entries_.emplace_back();
    live_.push_back(false);
  } else {
    return 0;
  }
  entries_[ref] = slice;
  live_[ref] = true;
  return ref;
}

// The pointer goes into entries_, which a later Add may reallocate or overwrite, so it must not be
// kept across one.
const CellImage* ImageSliceTable::Get(ImageRef ref) const {
  if (ref == 0 || ref >= entries_.size() || !live_[ref]) return nullptr;
  return &entries_[ref];
}

}  // namespace vantel::term
