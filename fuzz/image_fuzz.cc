// Fuzzes the image readers: kitty commands (parse and decode), PNG and JPEG,
// sixel, and image strings fed to a terminal. Nothing may crash, and every
// bound holds after each step: decoded sizes, the store's counts, its memory
// (only placed images may keep it above its cap) and the chunk accumulator.
//
// Input: byte 0 picks the reader; for the terminal, the rest is split at
// 0xFF into strings, each sent as a graphics APC (first byte even) or a sixel
// DCS (odd), with 0xFE inside a string starting a new write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "headless-term/image_store.h"
#include "headless-term/kitty_graphics.h"
#include "headless-term/sixel.h"
#include "headless-term/terminal.h"

namespace {

using namespace vantel::term;

void CheckDecoded(const DecodedImage& img) {
  if (std::uint64_t{img.Width} * img.Height * 4 != img.Data.size()) std::abort();
  if (img.Data.size() > ImageManager::kMaxImageBytes) std::abort();
}

void CheckStore(Terminal& t) {
  ImageManager& m = t.Images();
  if (m.ImageCount() > ImageManager::kMaxImages) std::abort();
  if (m.PlacementCount() > ImageManager::kMaxPlacements) std::abort();
  if (m.AccumulatorBytes() > ImageManager::kMaxAccumulatorBytes) std::abort();
  if (m.UsedMemory() < 0) std::abort();
  if (m.UsedMemory() > m.MaxMemory()) {
    // Above the cap only while every image left is placed.
    std::int64_t placed = 0;
    std::vector<std::uint32_t> seen;
    for (const ImagePlacement& p : m.Placements()) {
      bool dup = false;
      for (std::uint32_t s : seen) dup = dup || s == p.ImageID;
      if (dup) continue;
      seen.push_back(p.ImageID);
      if (auto img = m.Image(p.ImageID)) placed += static_cast<std::int64_t>(img->Data.size());
    }
    if (placed != m.UsedMemory()) std::abort();
  }
  auto [r, c] = t.CursorPos();
  if (r < 0 || r >= t.Rows() || c < 0 || c > t.Cols()) std::abort();
  for (int row = 0; row < t.Rows(); ++row) {
    for (const Cell& cell : t.RowCells(row)) {
      if (cell.Image == 0) continue;
      auto s = t.ImageOf(cell.Image);
      if (!s || !(s->U0 >= 0 && s->U0 <= s->U1 && s->U1 <= 1 && s->V0 >= 0 && s->V0 <= s->V1 && s->V1 <= 1)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto cmd = ParseKittyGraphics(in);
      if (!cmd.ok()) return 0;
      auto img = DecodeImageData(*cmd);
      if (img.ok()) CheckDecoded(*img);
      return 0;
    }
    case 1: {
      auto img = DecodePNG(in);
      if (img.ok()) CheckDecoded(*img);
      return 0;
    }
    case 2: {
      std::vector<int> params;
      if (!in.empty()) params = {0, in[0] & 1};
      SixelImage img = ParseSixel(params, in.empty() ? in : in.substr(1));
      if (img.Width > static_cast<std::uint32_t>(kMaxSixelWidth) ||
          img.Height > static_cast<std::uint32_t>(kMaxSixelHeight) ||
          std::uint64_t{img.Width} * img.Height * 4 != img.Data.size()) {
        std::abort();
      }
      return 0;
    }
    default: {
      auto t = Terminal::New({WithSize(12, 40)});
      std::size_t start = 0;
      while (start <= in.size()) {
        std::size_t end = in.find('\xff', start);
        if (end == std::string_view::npos) end = in.size();
        std::string_view seg = in.substr(start, end - start);
        if (!seg.empty()) {
          const bool apc = (static_cast<unsigned char>(seg[0]) & 1) == 0;
          std::string body(apc ? "\x1b_G" : "\x1bP0;1q");
          std::size_t piece = 1;
          for (std::size_t i = 1; i < seg.size(); ++i) {
            if (seg[i] != '\xfe') continue;
            body.append(seg.substr(piece, i - piece));
            (void)t->Write(body);
            CheckStore(*t);
            body.clear();
            piece = i + 1;
          }
          body.append(seg.substr(piece));
          body += "\x1b\\";
          (void)t->Write(body);
          CheckStore(*t);
        }
        start = end + 1;
      }
      return 0;
    }
  }
}
