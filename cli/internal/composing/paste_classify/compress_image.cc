// CompressImage: PNG through libpng's simplified API, JPEG through libjpeg
// (turbo) with its RGBA extension, and a separable Catmull-Rom resampler of
// our own. Every failure hands the caller's bytes back unchanged.
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "cli/internal/composing/paste_classify/paste_classify.h"

namespace vantel::paste_classify {
namespace {

// Bytes left uninitialised until written: zero-filling tens of megabytes
// only to overwrite them costs as much as the decode.
class Bytes {
 public:
  void resize(std::size_t n) {
    p_.reset(new unsigned char[n]);
    n_ = n;
  }
  unsigned char* data() { return p_.get(); }
  const unsigned char* data() const { return p_.get(); }
  std::size_t size() const { return n_; }
  unsigned char& operator[](std::size_t i) { return p_[i]; }
  const unsigned char& operator[](std::size_t i) const { return p_[i]; }

 private:
  std::unique_ptr<unsigned char[]> p_;
  std::size_t n_ = 0;
};

// Non-premultiplied 8-bit RGBA, rows packed.
struct RGBA {
  int w = 0;
  int h = 0;
  Bytes px;
};

// --- PNG ----------------------------------------------------------------------

// Starts reading in: the image's header is in img.
bool pngBegin(const std::string& in, png_image* img) {
  std::memset(img, 0, sizeof *img);
  img->version = PNG_IMAGE_VERSION;
  return png_image_begin_read_from_memory(img, in.data(), in.size()) != 0;
}

bool pngHeader(const std::string& in, int* w, int* h) {
  png_image img;
  if (!pngBegin(in, &img)) return false;
  *w = static_cast<int>(img.width);
  *h = static_cast<int>(img.height);
  png_image_free(&img);
  return true;
}

bool pngDecode(const std::string& in, RGBA* out) {
  png_image img;
  if (!pngBegin(in, &img)) return false;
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

// The error manager that jumps back instead of ending the process, and
// says nothing on the way.
jpeg_error_mgr* jpegErrors(JpegErr* err) {
  jpeg_error_mgr* m = jpeg_std_error(&err->mgr);
  m->error_exit = jpegFail;
  m->emit_message = jpegQuiet;
  return m;
}

// Reads in's header into *w and *h; with px, decodes the *w x *h image
// into it as RGBA instead.
bool jpegRead(const std::string& in, int* w, int* h, unsigned char* px) {
  jpeg_decompress_struct d;
  JpegErr err;
  d.err = jpegErrors(&err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned long>(in.size()));
  jpeg_read_header(&d, TRUE);
  if (px == nullptr) {
    *w = static_cast<int>(d.image_width);
    *h = static_cast<int>(d.image_height);
    jpeg_destroy_decompress(&d);
    return true;
  }
  d.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&d);
  if (static_cast<int>(d.output_width) != *w || static_cast<int>(d.output_height) != *h ||
      d.output_components != 4) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = px + static_cast<std::size_t>(d.output_scanline) * static_cast<std::size_t>(*w) * 4;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

bool jpegHeader(const std::string& in, int* w, int* h) { return jpegRead(in, w, h, nullptr); }

bool jpegDecode(const std::string& in, RGBA* out) {
  int w = 0, h = 0;
  if (!jpegHeader(in, &w, &h) || w <= 0 || h <= 0) return false;
  out->w = w;
  out->h = h;
  out->px.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  return jpegRead(in, &w, &h, out->px.data());
}

bool jpegEncodeInto(const RGBA& im, unsigned char** buf, unsigned long* size) {
  jpeg_compress_struct c;
  JpegErr err;
  c.err = jpegErrors(&err);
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
// their neighbours, and gives a non-premultiplied image back. Output rows go
// in bands; each band filters horizontally only the source rows it needs,
// into a buffer its thread reuses, so no whole intermediate image exists.
RGBA shrink(const RGBA& src, int dw, int dh) {
  const Taps tx = makeTaps(src.w, dw);
  const Taps ty = makeTaps(src.h, dh);
  RGBA dst;
  dst.w = dw;
  dst.h = dh;
  dst.px.resize(static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh) * 4);
  const std::size_t midRow = static_cast<std::size_t>(dw) * 4;

  auto horizontal = [&](int y, std::vector<float>& pre, float* out) {
    const unsigned char* row = &src.px[static_cast<std::size_t>(y) * static_cast<std::size_t>(src.w) * 4];
    for (std::size_t i = 0; i < pre.size(); i += 4) {
      const float al = row[i + 3] * (1.0f / 255.0f);
      pre[i] = row[i] * al;
      pre[i + 1] = row[i + 1] * al;
      pre[i + 2] = row[i + 2] * al;
      pre[i + 3] = row[i + 3];
    }
    for (int x = 0; x < dw; ++x) {
      const float* w = &tx.w[static_cast<std::size_t>(x) * static_cast<std::size_t>(tx.width)];
      const float* p = &pre[static_cast<std::size_t>(tx.first[static_cast<std::size_t>(x)]) * 4];
      float r = 0, g = 0, b = 0, a = 0;
      const int n = tx.count[static_cast<std::size_t>(x)];
      for (int k = 0; k < n; ++k, p += 4) {
        r += p[0] * w[k];
        g += p[1] * w[k];
        b += p[2] * w[k];
        a += p[3] * w[k];
      }
      out[0] = r;
      out[1] = g;
      out[2] = b;
      out[3] = a;
      out += 4;
    }
  };

  constexpr int kBand = 32;
  const int bands = (dh + kBand - 1) / kBand;
  std::atomic<int> next{0};
  auto worker = [&] {
    std::vector<float> pre(static_cast<std::size_t>(src.w) * 4);
    std::vector<float> mid;
    std::vector<float> acc(midRow);
    for (int band = next.fetch_add(1); band < bands; band = next.fetch_add(1)) {
      const int y0 = band * kBand, y1 = std::min(dh, y0 + kBand);
      const int lo = ty.first[static_cast<std::size_t>(y0)];
      int hi = lo;
      for (int y = y0; y < y1; ++y) {
        hi = std::max(hi, ty.first[static_cast<std::size_t>(y)] + ty.count[static_cast<std::size_t>(y)]);
      }
      mid.resize(static_cast<std::size_t>(hi - lo) * midRow);
      for (int sy = lo; sy < hi; ++sy) horizontal(sy, pre, &mid[static_cast<std::size_t>(sy - lo) * midRow]);
      for (int y = y0; y < y1; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = &ty.w[static_cast<std::size_t>(y) * static_cast<std::size_t>(ty.width)];
        const int first = ty.first[static_cast<std::size_t>(y)];
        for (int k = 0; k < ty.count[static_cast<std::size_t>(y)]; ++k) {
          const float* row = &mid[static_cast<std::size_t>(first + k - lo) * midRow];
          const float wk = w[k];
          for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += row[i] * wk;
        }
        unsigned char* out = &dst.px[static_cast<std::size_t>(y) * midRow];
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
    }
  };
  const unsigned hw = std::thread::hardware_concurrency();
  const int threads = std::clamp(static_cast<int>(hw == 0 ? 1 : hw), 1, 4);
  std::vector<std::thread> ts;
  for (int i = 1; i < threads && i < bands; ++i) ts.emplace_back(worker);
  worker();
  for (std::thread& t : ts) t.join();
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
