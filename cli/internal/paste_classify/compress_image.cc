// CompressImage: PNG through libpng's simplified API, JPEG through libjpeg
// (turbo) with its RGBA extension, and a separable Catmull-Rom resampler of
// our own. Every failure hands the caller's bytes back unchanged.
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "cli/internal/paste_classify/paste_classify.h"

namespace vantel::paste_classify {
namespace {

// Non-premultiplied 8-bit RGBA, rows packed.
struct RGBA {
  int w = 0;
  int h = 0;
  std::vector<unsigned char> px;
};

// --- PNG ----------------------------------------------------------------------

bool pngHeader(const std::string& in, int* w, int* h) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, in.data(), in.size())) return false;
  *w = static_cast<int>(img.width);
  *h = static_cast<int>(img.height);
  png_image_free(&img);
  return true;
}

bool pngDecode(const std::string& in, RGBA* out) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, in.data(), in.size())) return false;
  img.format = PNG_FORMAT_RGBA;
  out->w = static_cast<int>(img.width);
  out->h = static_cast<int>(img.height);
  out->px.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out->px.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  return true;
}

bool pngEncode(const RGBA& im, std::string* out) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(im.w);
  img.height = static_cast<png_uint_32>(im.h);
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, im.px.data(), 0, nullptr)) return false;
  out->resize(size);
  if (!png_image_write_to_memory(&img, out->data(), &size, 0, im.px.data(), 0, nullptr)) return false;
  out->resize(size);
  return true;
}

// --- JPEG ---------------------------------------------------------------------

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to the frame that set the jump buffer. The frames below hold
// no object with a destructor between setjmp and the jump.
struct JpegErr {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpegFail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErr*>(c->err)->jump, 1); }
void jpegQuiet(j_common_ptr, int) {}

bool jpegHeader(const std::string& in, int* w, int* h) {
  jpeg_decompress_struct d;
  JpegErr err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.emit_message = jpegQuiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned long>(in.size()));
  jpeg_read_header(&d, TRUE);
  *w = static_cast<int>(d.image_width);
  *h = static_cast<int>(d.image_height);
  jpeg_destroy_decompress(&d);
  return true;
}

bool jpegDecodeInto(const std::string& in, unsigned char* px, int w, int h) {
  jpeg_decompress_struct d;
  JpegErr err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.emit_message = jpegQuiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned long>(in.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&d);
  if (static_cast<int>(d.output_width) != w || static_cast<int>(d.output_height) != h ||
      d.output_components != 4) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = px + static_cast<std::size_t>(d.output_scanline) * static_cast<std::size_t>(w) * 4;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

bool jpegDecode(const std::string& in, RGBA* out) {
  int w = 0, h = 0;
  if (!jpegHeader(in, &w, &h) || w <= 0 || h <= 0) return false;
  out->w = w;
  out->h = h;
  out->px.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
  return jpegDecodeInto(in, out->px.data(), w, h);
}

bool jpegEncodeInto(const RGBA& im, unsigned char** buf, unsigned long* size) {
  jpeg_compress_struct c;
  JpegErr err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.emit_message = jpegQuiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, buf, size);
  c.image_width = static_cast<JDIMENSION>(im.w);
  c.image_height = static_cast<JDIMENSION>(im.h);
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(im.px.data()) +
                   static_cast<std::size_t>(c.next_scanline) * static_cast<std::size_t>(im.w) * 4;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

bool jpegEncode(const RGBA& im, std::string* out) {
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  const bool ok = jpegEncodeInto(im, &buf, &size);
  if (ok && buf != nullptr) out->assign(reinterpret_cast<const char*>(buf), size);
  std::free(buf);
  return ok && !out->empty();
}

// --- resampling ---------------------------------------------------------------

double catmullRom(double t) {
  t = std::fabs(t);
  if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
  if (t < 2) return ((-0.5 * t + 2.5) * t - 4) * t + 2;
  return 0;
}

// For each destination index, the first source index and its weights
// (normalised); the kernel widens by the scale when shrinking.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> w;
  int width = 0;  // taps per destination index
};

Taps makeTaps(int src, int dst) {
  Taps t;
  const double scale = static_cast<double>(src) / dst;
  const double support = 2 * std::max(1.0, scale);
  t.width = static_cast<int>(std::ceil(support * 2)) + 1;
  t.first.resize(static_cast<std::size_t>(dst));
  t.count.resize(static_cast<std::size_t>(dst));
  t.w.assign(static_cast<std::size_t>(dst) * static_cast<std::size_t>(t.width), 0.0f);
  const double kscale = std::max(1.0, scale);
  for (int i = 0; i < dst; ++i) {
    const double center = (i + 0.5) * scale;
    int lo = static_cast<int>(std::floor(center - support));
    int hi = static_cast<int>(std::ceil(center + support));
    lo = std::max(lo, 0);
    hi = std::min(hi, src);
    double sum = 0;
    int n = 0;
    float* w = &t.w[static_cast<std::size_t>(i) * static_cast<std::size_t>(t.width)];
    for (int j = lo; j < hi && n < t.width; ++j, ++n) {
      const double v = catmullRom((j + 0.5 - center) / kscale);
      w[n] = static_cast<float>(v);
      sum += v;
    }
    if (sum != 0) {
      for (int k = 0; k < n; ++k) w[k] = static_cast<float>(w[k] / sum);
    }
    t.first[static_cast<std::size_t>(i)] = lo;
    t.count[static_cast<std::size_t>(i)] = n;
  }
  return t;
}

unsigned char clamp8(float v) {
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return static_cast<unsigned char>(v + 0.5f);
}

// Resamples in premultiplied space, so transparent pixels lend no colour to
// their neighbours, and gives a non-premultiplied image back.
RGBA shrink(const RGBA& src, int dw, int dh) {
  const Taps tx = makeTaps(src.w, dw);
  const Taps ty = makeTaps(src.h, dh);
  // Horizontal pass: src.h rows of dw premultiplied pixels.
  std::vector<float> mid(static_cast<std::size_t>(dw) * static_cast<std::size_t>(src.h) * 4);
  for (int y = 0; y < src.h; ++y) {
    const unsigned char* row = &src.px[static_cast<std::size_t>(y) * static_cast<std::size_t>(src.w) * 4];
    float* out = &mid[static_cast<std::size_t>(y) * static_cast<std::size_t>(dw) * 4];
    for (int x = 0; x < dw; ++x) {
      const float* w = &tx.w[static_cast<std::size_t>(x) * static_cast<std::size_t>(tx.width)];
      const unsigned char* p = row + static_cast<std::size_t>(tx.first[static_cast<std::size_t>(x)]) * 4;
      float r = 0, g = 0, b = 0, a = 0;
      for (int k = 0; k < tx.count[static_cast<std::size_t>(x)]; ++k, p += 4) {
        const float al = p[3] * (1.0f / 255.0f) * w[k];
        r += p[0] * al;
        g += p[1] * al;
        b += p[2] * al;
        a += p[3] * w[k];
      }
      out[0] = r;
      out[1] = g;
      out[2] = b;
      out[3] = a;
      out += 4;
    }
  }
  RGBA dst;
  dst.w = dw;
  dst.h = dh;
  dst.px.resize(static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh) * 4);
  std::vector<float> acc(static_cast<std::size_t>(dw) * 4);
  for (int y = 0; y < dh; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = &ty.w[static_cast<std::size_t>(y) * static_cast<std::size_t>(ty.width)];
    const int first = ty.first[static_cast<std::size_t>(y)];
    for (int k = 0; k < ty.count[static_cast<std::size_t>(y)]; ++k) {
      const float* row = &mid[static_cast<std::size_t>(first + k) * static_cast<std::size_t>(dw) * 4];
      const float wk = w[k];
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += row[i] * wk;
    }
    unsigned char* out = &dst.px[static_cast<std::size_t>(y) * static_cast<std::size_t>(dw) * 4];
    for (int x = 0; x < dw; ++x) {
      const float* a4 = &acc[static_cast<std::size_t>(x) * 4];
      const unsigned char al = clamp8(a4[3]);
      out[3] = al;
      if (al == 0) {
        out[0] = out[1] = out[2] = 0;
      } else {
        const float k = 255.0f / (a4[3] > 255 ? 255.0f : a4[3]);
        out[0] = clamp8(a4[0] * k);
        out[1] = clamp8(a4[1] * k);
        out[2] = clamp8(a4[2] * k);
      }
      out += 4;
    }
  }
  return dst;
}

bool opaque(const RGBA& im) {
  for (std::size_t i = 3; i < im.px.size(); i += 4) {
    if (im.px[i] != 255) return false;
  }
  return true;
}

bool withinPixelBound(int w, int h) {
  return w > 0 && h > 0 && static_cast<int64_t>(w) * static_cast<int64_t>(h) <= kMaxPixels;
}

}  // namespace

Image CompressImage(std::string bytes, std::string ext) {
  const bool png = ext == "png";
  const bool jpg = ext == "jpg" || ext == "jpeg";
  if (!png && !jpg) return {std::move(bytes), std::move(ext)};
  int w = 0, h = 0;
  const bool header = png ? pngHeader(bytes, &w, &h) : jpegHeader(bytes, &w, &h);
  if (!header || !withinPixelBound(w, h)) return {std::move(bytes), std::move(ext)};
  RGBA im;
  if (!(png ? pngDecode(bytes, &im) : jpegDecode(bytes, &im))) return {std::move(bytes), std::move(ext)};

  const bool wasOpaque = opaque(im);
  bool shrunk = false;
  const int longer = std::max(im.w, im.h);
  if (longer > kShrinkEdge) {
    const int dw = std::max(1, static_cast<int>(static_cast<int64_t>(im.w) * kShrinkEdge / longer));
    const int dh = std::max(1, static_cast<int>(static_cast<int64_t>(im.h) * kShrinkEdge / longer));
    im = shrink(im, dw, dh);
    shrunk = true;
  }
  const bool toJpeg = jpg || wasOpaque;
  if (!shrunk && !(png && toJpeg)) return {std::move(bytes), std::move(ext)};
  std::string out;
  if (!(toJpeg ? jpegEncode(im, &out) : pngEncode(im, &out))) return {std::move(bytes), std::move(ext)};
  return {std::move(out), toJpeg ? "jpg" : "png"};
}

}  // namespace vantel::paste_classify
