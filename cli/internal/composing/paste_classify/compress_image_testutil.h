// Images made and measured for the tests and the benchmark of CompressImage.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace vantel::paste_classify::testutil {

// A w×h RGBA gradient; alpha 255 everywhere unless holes, then a transparent
// square in the middle.
inline std::vector<unsigned char> Gradient(int w, int h, bool holes) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4];
      p[0] = static_cast<unsigned char>(x * 255 / w);
      p[1] = static_cast<unsigned char>(y * 255 / h);
      p[2] = static_cast<unsigned char>((x ^ y) & 0xff);
      // The bounds are strict, so 300x200 gets a hole at x 101..199 and y 67..132, while an image
      // with a side of 4 or less gets none.
      const bool hole = holes && x > w / 3 && x < 2 * w / 3 && y > h / 3 && y < 2 * h / 3;
      p[3] = hole ? 0 : 255;
    }
  }
  return px;
}

// Packs tight RGBA rows into a PNG in two passes: the first, with no buffer, only reports the size
// needed, and the second writes into a string of that size. The final resize follows the count the
// second pass reports.
inline std::string EncodePNG(int w, int h, const std::vector<unsigned char>& px) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

inline std::string EncodeJPEG(int w, int h, const std::vector<unsigned char>& px) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0 the library allocates the output itself; it belongs to the
  // caller, hence the copy and the free below.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 4;
  // Must be set before jpeg_set_defaults, which chooses the file's color space from it. The fourth
  // byte of each pixel is ignored, so alpha is lost.
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(px.data()) + static_cast<std::size_t>(c.next_scanline) * static_cast<std::size_t>(w) * 4;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<const char*>(buf), size);
  std::free(buf);
  return out;
}

// kind uses the same words as the expected extensions, so tests can compare the two directly;
// bytes of neither format give "" and 0x0.
struct Size {
  std::string kind;  // "png", "jpg" or ""
  int w = 0;
  int h = 0;
};

// Reads the dimensions from the bytes themselves.
inline Size Measure(const std::string& b) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  // Only the header is read here, so a PNG with a broken or missing body still gets its size.
  if (png_image_begin_read_from_memory(&img, b.data(), b.size())) {
    Size s{"png", static_cast<int>(img.width), static_cast<int>(img.height)};
    png_image_free(&img);
    return s;
  }
  // JPEG data opens with FF D8; the casts matter because char may be signed and would then never
  // equal 0xff.
  if (b.size() > 2 && static_cast<unsigned char>(b[0]) == 0xff && static_cast<unsigned char>(b[1]) == 0xd8) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(b.data()), static_cast<unsigned long>(b.size()));
    jpeg_read_header(&d, TRUE);
    Size s{"jpg", static_cast<int>(d.image_width), static_cast<int>(d.image_height)};
    jpeg_destroy_decompress(&d);
    return s;
  }
  return {};
}

// A PNG whose header claims w×h over a tiny body: enough for the header
// check, nothing a decoder could finish.
inline std::string PNGHeaderOnly(int w, int h) {
  std::string b = EncodePNG(1, 1, std::vector<unsigned char>(4, 255));
  // PNG integers are big-endian: 8000 is 0x1F40 and is stored as 00 00 1F 40.
  auto put32 = [&](std::size_t at, uint32_t v) {
    b[at] = static_cast<char>(v >> 24);
    b[at + 1] = static_cast<char>(v >> 16);
    b[at + 2] = static_cast<char>(v >> 8);
    b[at + 3] = static_cast<char>(v);
  };
  // IHDR data starts at 16: width, height; then fix the chunk's CRC.
  put32(16, static_cast<uint32_t>(w));
  put32(20, static_cast<uint32_t>(h));
  // The CRC covers the chunk's type and its 13 data bytes, 17 from offset 12, and is stored right
  // after them at 29. With the old value left in place libpng would reject the header.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(b.data() + 12), 17);
  put32(29, static_cast<uint32_t>(crc));
  return b;
}

}  // namespace vantel::paste_classify::testutil
