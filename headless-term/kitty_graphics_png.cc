// PNG and JPEG decoding for kitty graphics (format 100), through stb_image.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "base/format.h"
#include "headless-term/image_store.h"
#include "headless-term/kitty_graphics.h"

namespace vantel::term {

namespace {

struct StbFree {
  void operator()(void* p) const { stbi_image_free(p); }
};

// stb_image builds each huffman table of a JPEG from the 16 code counts of a
// DHT segment without checking that they add up to at most the 256 symbols
// its tables hold: a crafted image writes past them. Every DHT segment, in
// the headers and between the scans, is checked here first. Bytes past the
// end read as 0, as stb_image reads them.
bool JPEGTablesFit(std::string_view data) {
  auto at = [&](std::size_t i) -> unsigned { return i < data.size() ? static_cast<unsigned char>(data[i]) : 0u; };
  // The decoder takes any run of 0xFF fill bytes before the start marker,
  // so the walk does too: a table behind fill bytes is still built.
  if (at(0) != 0xFF) return true;  // not a JPEG
  std::size_t i = 1;
  while (i < data.size() && at(i) == 0xFF) ++i;
  if (at(i) != 0xD8) return true;  // no start marker: the decoder refuses it
  i += 1;
  bool in_scan = false;
  while (i + 1 < data.size()) {
    if (at(i) != 0xFF) {
      if (!in_scan) return true;  // not a marker: stb_image refuses it
      ++i;                        // entropy-coded data
      continue;
    }
    const unsigned marker = at(i + 1);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;  // a stuffed byte, or a marker without a length
      continue;
    }
    if (marker == 0xD9) return true;  // the end of the image
    const std::size_t len = at(i + 2) << 8 | at(i + 3);
    if (marker == 0xC4) {
      // The decoder reads a table's 17 head bytes while any of the
      // segment's length is left, even where they run past the segment (or
      // the data, as zeros), so the walk counts the same bytes.
      std::int64_t left = static_cast<std::int64_t>(len) - 2;
      std::size_t t = i + 4;
      while (left > 0) {
        unsigned n = 0;
        for (std::size_t k = 1; k <= 16; ++k) n += at(t + k);
        if (n > 256) return false;
        t += 17 + n;
        left -= 17 + static_cast<std::int64_t>(n);
      }
    }
    in_scan = marker == 0xDA;
    i += 2 + std::max<std::size_t>(len, 2);
  }
  return true;
}

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Walks the chunks of a PNG up to its IEND, calling fn(offset, length, type)
// for each; false when one runs past the data (the decoder grows its buffer
// to a chunk's declared length before it reads the chunk, so a few bytes
// declaring a 2 GiB chunk would cost 2 GiB, and such a PNG cannot be whole
// anyway). Data that is not a PNG walks no chunk and passes.
template <typename Fn>
bool WalkPngChunks(std::string_view data, Fn&& fn) {
  if (!data.starts_with(kPngSignature)) return true;
  auto be = [&](std::size_t at) {
    return std::size_t{static_cast<unsigned char>(data[at])} << 24 |
           std::size_t{static_cast<unsigned char>(data[at + 1])} << 16 |
           std::size_t{static_cast<unsigned char>(data[at + 2])} << 8 | static_cast<unsigned char>(data[at + 3]);
  };
  std::size_t i = kPngSignature.size();
  while (i < data.size()) {
    if (data.size() - i < 12) return false;
    const std::size_t len = be(i);
    if (len > data.size() - i - 12) return false;
    const std::string_view type = data.substr(i + 4, 4);
    fn(i, len, type);
    if (type == "IEND") return true;
    i += 12 + len;
  }
  return true;
}

// stb_image copies each IDAT chunk into its buffer, which it makes only at
// the first chunk that holds bytes: an empty IDAT before that one is copied
// to a null pointer. Empty IDAT chunks carry nothing, so a copy without them
// is decoded instead; empty when there is none.
std::string WithoutEmptyIDAT(std::string_view data) {
  std::string kept;
  bool dropped = false;
  std::size_t from = 0;  // the start of the bytes not yet copied
  (void)WalkPngChunks(data, [&](std::size_t at, std::size_t len, std::string_view type) {
    if (len != 0 || type != "IDAT") return;
    kept.append(data.substr(from, at - from));
    from = at + 12;
    dropped = true;
  });
  if (!dropped) return {};
  kept.append(data.substr(from));
  return kept;
}

base::Error Failed(const char* why) {
  return base::Error::New(base::Sprintf("failed to decode PNG: %s", why ? why : "unknown image format"));
}

}  // namespace

base::Result<DecodedImage> DecodePNG(std::string_view data) {
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return Failed("image data too large");
  if (!WalkPngChunks(data, [](std::size_t, std::size_t, std::string_view) {})) {
    return Failed("a chunk runs past the data");
  }
  const std::string trimmed = WithoutEmptyIDAT(data);
  if (!trimmed.empty()) data = trimmed;
  const auto* in = reinterpret_cast<const stbi_uc*>(data.data());
  const int len = static_cast<int>(data.size());
  int w = 0, h = 0, comp = 0;
  // A PNG's header is read here, so a size the decoder would refuse for its
  // own reasons is still answered as too large.
  if (data.size() >= 24 && data.starts_with(kPngSignature) && data.substr(12, 4) == "IHDR") {
    auto be = [&](int at) {
      return std::uint64_t{in[at]} << 24 | std::uint64_t{in[at + 1]} << 16 | std::uint64_t{in[at + 2]} << 8 | in[at + 3];
    };
    const std::uint64_t pw = be(16), ph = be(20);
    if (pw * ph * 4 > ImageManager::kMaxImageBytes) {
      return base::Error::New(base::Sprintf("image too large: %d x %d", pw, ph));
    }
  }
  if (!JPEGTablesFit(data)) return Failed("bad DHT header");
  if (!stbi_info_from_memory(in, len, &w, &h, &comp)) return Failed(stbi_failure_reason());
  // The declared size is refused before any pixel is allocated.
  const std::uint64_t bytes = std::uint64_t(static_cast<unsigned>(w)) * static_cast<unsigned>(h) * 4;
  if (w <= 0 || h <= 0 || bytes > ImageManager::kMaxImageBytes) {
    return base::Error::New(base::Sprintf("image too large: %d x %d", w, h));
  }
  DecodedImage img;
  img.Width = static_cast<std::uint32_t>(w);
  img.Height = static_cast<std::uint32_t>(h);
  img.Data.resize(static_cast<std::size_t>(bytes));
  const std::size_t pixels = static_cast<std::size_t>(bytes / 4);
  auto* out = reinterpret_cast<unsigned char*>(img.Data.data());
  // Pixels are alpha-premultiplied: each channel scaled by alpha in 16 bits,
  // then its high 8 bits kept.
  if (stbi_is_16_bit_from_memory(in, len)) {
    std::unique_ptr<stbi_us, StbFree> px(stbi_load_16_from_memory(in, len, &w, &h, &comp, 4));
    if (!px) return Failed(stbi_failure_reason());
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint32_t a = px.get()[4 * i + 3];
      for (int k = 0; k < 3; ++k) out[4 * i + k] = static_cast<unsigned char>((px.get()[4 * i + k] * a / 0xFFFF) >> 8);
      out[4 * i + 3] = static_cast<unsigned char>(a >> 8);
    }
    return img;
  }
  std::unique_ptr<stbi_uc, StbFree> px(stbi_load_from_memory(in, len, &w, &h, &comp, 4));
  if (!px) return Failed(stbi_failure_reason());
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t a = px.get()[4 * i + 3];
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t c = px.get()[4 * i + k] * 0x101u;
      out[4 * i + k] = static_cast<unsigned char>((c * a / 0xFF) >> 8);
    }
    out[4 * i + 3] = static_cast<unsigned char>(a);
  }
  return img;
}

}  // namespace vantel::term
