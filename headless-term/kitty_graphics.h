// The kitty graphics protocol: APC strings beginning with G, parsed into a
// command whose image data is decoded and carried out on the image store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantel::term {

struct KittyCommand {
  char Action = 'T';
  char Transmission = 'd';
  std::uint32_t Format = 32;
  char Compression = 0;
  std::uint32_t ImageID = 0;
  std::uint32_t ImageNumber = 0;
  std::uint32_t PlacementID = 0;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint32_t Size = 0;
  std::uint32_t Offset = 0;
  bool More = false;
  std::uint32_t SrcX = 0, SrcY = 0, SrcW = 0, SrcH = 0;
  std::uint32_t Cols = 0, Rows = 0;
  std::uint32_t CellOffsetX = 0, CellOffsetY = 0;
  std::int32_t ZIndex = 0;
  bool DoNotMoveCursor = false;
  char Delete = 0;
  std::uint32_t Quiet = 0;
  std::string Payload;  // base64-decoded
};

struct DecodedImage {
  std::string Data;  // RGBA
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
};

base::Result<KittyCommand> ParseKittyGraphics(std::string_view body);
// Decodes the command's payload into RGBA pixels. An image whose pixels
// would exceed ImageManager::kMaxImageBytes is refused from its declared
// size, before anything is allocated for it.
base::Result<DecodedImage> DecodeImageData(const KittyCommand& cmd);
// PNG, or by content JPEG; pixels alpha-premultiplied.
base::Result<DecodedImage> DecodePNG(std::string_view data);
// Inflates a zlib stream (header and end required), refusing output beyond limit.
base::Result<std::string> Inflate(std::string_view data, std::size_t limit);
std::string FormatKittyResponse(std::uint32_t image_id, std::string_view message, bool is_error);

}  // namespace vantel::term
