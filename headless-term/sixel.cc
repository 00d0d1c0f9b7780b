/*
 * Decodes the data of a sixel string into RGBA pixels and puts the picture at the terminal's
 * cursor. SixelReceivedInternal passes the string to ParseSixel, which runs a new SixelParser over
 * it: Parse moves a pen and edits a palette, DrawSixel paints into rows that grow as needed, and
 * ToImage flattens them at the end. The terminal then stores the pixels, records a placement,
 * marks the covered cells and moves the cursor down.
 */
#include "headless-term/sixel.h"

#include <algorithm>
#include <climits>

#include "headless-term/terminal.h"

namespace vantel::term {

namespace {

// Holds the pen position, palette and painted pixels of a single picture. Parse does not reset
// them, so a new picture needs a new parser.
class SixelParser {
 public:
  SixelParser() { InitDefaultPalette(); }

  void InitDefaultPalette() {
    static constexpr std::uint8_t kBase[16][3] = {
        {0, 0, 0},     {0, 0, 205},   {205, 0, 0},   {205, 0, 205}, {0, 205, 0},   {0, 205, 205},
        {205, 205, 0}, {205, 205, 205}, {0, 0, 0},   {0, 0, 255},   {255, 0, 0},   {255, 0, 255},
        {0, 255, 0},   {0, 255, 255}, {255, 255, 0}, {255, 255, 255}};
    for (int i = 0; i < 16; ++i) palette_[i] = {kBase[i][0], kBase[i][1], kBase[i][2], 255};
    // Registers 16 to 255 form a grey ramp from 0 to 255; register 136, for example, gets 120 *
    // 255 / 239 = 128.
    for (int i = 16; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>((i - 16) * 255 / 239);
      palette_[i] = {v, v, v, 255};
    }
  }

  // Walks the data once with an index that number shares. Each branch consumes at least one byte,
  // so the loop ends on any input, and bytes with no meaning here are skipped.
  void Parse(std::string_view d) {
    std::size_t i = 0;
    auto number = [&]() -> std::int64_t {
      // Saturating: a long run of digits stays at the largest int.
      std::int64_t n = 0;
      while (i < d.size() && d[i] >= '0' && d[i] <= '9') {
        // Clamping at each digit keeps n * 10 + 9 well inside 64 bits. With no digit at all the
        // result is 0.
        n = std::min<std::int64_t>(n * 10 + (d[i] - '0'), INT_MAX);
        ++i;
      }
      return n;
    };
    while (i < d.size()) {
      const unsigned char b = static_cast<unsigned char>(d[i]);
      if (b >= 0x3F && b <= 0x7E) {
        DrawSixel(b, 1);
        ++i;
      } else if (b == '!') {
        ++i;
        const std::int64_t count = number();
        if (i < d.size()) {
          const unsigned char s = static_cast<unsigned char>(d[i]);
          ++i;
          if (s >= 0x3F && s <= 0x7E) DrawSixel(s, count);
        }
      } else if (b == '#') {
        ++i;
        const std::int64_t pc = number();
        if (i < d.size() && d[i] == ';') {
          std::int64_t v[4];
          int got = 0;
          while (got < 4 && i < d.size() && d[i] == ';') {
            ++i;
            v[got++] = number();
          }
          // A definition needs all four values. A shorter one such as "#5;2;1" leaves the palette
          // alone but still selects register 5 below.
          if (got == 4 && pc < 256) Define(static_cast<int>(pc), v[0], v[1], v[2], v[3]);
        }
        // A register above 255 leaves the current one selected, so current_ stays a valid palette
        // index.
        if (pc < 256) current_ = static_cast<int>(pc);
      } else if (b == '$') {
        x_ = 0;
        ++i;
      } else if (b == '-') {
        x_ = 0;
        y_ = std::min<std::int64_t>(y_ + 6, INT_MAX);
        ++i;
      } else if (b == '"') {
        ++i;
        // Skips the raster attributes up to the next command or sixel. The size they declare has
        // no effect, because the picture's size comes from the painted pixels.
        while (i < d.size()) {
          const unsigned char c = static_cast<unsigned char>(d[i]);
          if (c == '$' || c == '-' || c == '#' || c == '!' || (c >= 0x3F && c <= 0x7E)) break;
          ++i;
        }
      } else {
        ++i;
      }
    }
  }

  // The size reaches to the furthest painted pixel, not to the pen, so trailing blank sixels add
  // no width.
  SixelImage ToImage(bool transparent) const {
    SixelImage img;
    img.Transparent = transparent;
    // max_x_ and max_y_ are 0 both for an untouched picture and for one with a single pixel at the
    // origin; any_ tells them apart.
    if (!any_) return img;
    img.Width = static_cast<std::uint32_t>(max_x_ + 1);
    img.Height = static_cast<std::uint32_t>(max_y_ + 1);
    const std::size_t w = img.Width;
    img.Data.resize(w * img.Height * 4);
    // Register 0 is read after the whole string, so redefining it late recolours the background,
    // while painted pixels keep the colour they were drawn with.
    const RGBA bg = transparent ? RGBA{0, 0, 0, 0} : palette_[0];
    for (std::size_t p = 0; p < w * img.Height; ++p) Put(img.Data, p, bg);
    for (std::size_t y = 0; y < rows_.size() && y < img.Height; ++y) {
      const std::vector<std::uint32_t>& row = rows_[y];
      for (std::size_t x = 0; x < row.size() && x < w; ++x) {
        if (row[x] != 0) Put(img.Data, y * w + x, Unpack(row[x]));
      }
    }
    return img;
  }

 private:
  // Red goes in the lowest byte: {0, 0, 205, 255} becomes 0xFFCD0000.
  static std::uint32_t Pack(RGBA c) {
    return std::uint32_t{c.R} | std::uint32_t{c.G} << 8 | std::uint32_t{c.B} << 16 | std::uint32_t{c.A} << 24;
  }
  static RGBA Unpack(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
  }
  static void Put(std::string& data, std::size_t p, RGBA c) {
    data[4 * p] = static_cast<char>(c.R);
    data[4 * p + 1] = static_cast<char>(c.G);
    data[4 * p + 2] = static_cast<char>(c.B);
    data[4 * p + 3] = static_cast<char>(c.A);
  }

  void Define(int pc, std::int64_t pu, std::int64_t px, std::int64_t py, std::int64_t pz) {
    if (pu == 1) {
      palette_[pc] = HlsToRGB(px, py, pz);
      return;
    }
    // Percentages scale to bytes with truncation: 50 gives 127, and 200 gives 510, whose low byte
    // is 254.
    palette_[pc] = {static_cast<std::uint8_t>(px * 255 / 100), static_cast<std::uint8_t>(py * 255 / 100),
                    static_cast<std::uint8_t>(pz * 255 / 100), 255};
  }

  void DrawSixel(unsigned char b, std::int64_t n) {
    if (n < 1) n = 1;
    // The six bits are one column of pixels with the lowest bit on top: '@' is 1, the top pixel,
    // and '~' is 63, all six.
    const unsigned bits = b - 63u;
    // Repeats stop at the raster's edge; the position still advances.
    const std::int64_t drawn = std::min<std::int64_t>(n, std::max<std::int64_t>(0, kMaxSixelWidth - x_));
    if (bits != 0 && drawn > 0) {
      // Palette alpha is always 255, so a packed 0 marks an unset pixel.
      const std::uint32_t colour = Pack(palette_[current_]);
      for (int bit = 0; bit < 6; ++bit) {
        if (!(bits & (1u << bit))) continue;
        const std::int64_t y = y_ + bit;
        // Lower bits lie higher up, so nothing after this one can fit either. A band starting at y
        // 4092 paints its first four rows only.
        if (y >= kMaxSixelHeight) break;
        auto& row = Row(static_cast<std::size_t>(y));
        const std::size_t end = static_cast<std::size_t>(x_ + drawn);
        // Columns the pen passed over are filled with 0, which ToImage reads as unset.
        if (row.size() < end) row.resize(end, 0);
        std::fill(row.begin() + x_, row.begin() + static_cast<std::ptrdiff_t>(end), colour);
        any_ = true;
        max_x_ = std::max<std::int64_t>(max_x_, x_ + drawn - 1);
        max_y_ = std::max<std::int64_t>(max_y_, y);
      }
    }
    x_ = std::min<std::int64_t>(x_ + n, INT_MAX);
  }

  std::vector<std::uint32_t>& Row(std::size_t y) {
    if (rows_.size() <= y) rows_.resize(y + 1);
    return rows_[y];
  }

  std::array<RGBA, 256> palette_{};
  int current_ = 0;
  // The pen may stand beyond the raster; DrawSixel does the bounding when it paints.
  std::int64_t x_ = 0, y_ = 0;
  std::int64_t max_x_ = 0, max_y_ = 0;
  bool any_ = false;
  std::vector<std::vector<std::uint32_t>> rows_;
};

}  // namespace

RGBA HlsToRGB(std::int64_t hue, std::int64_t lightness, std::int64_t saturation) {
  if (saturation == 0) {
    const auto v = static_cast<std::uint8_t>(lightness * 255 / 100);
    return {v, v, v, 255};
  }
  // Hue 0 is blue here, while the formula below has red at 0, hence the shift by two thirds of a
  // turn. Hue 120 becomes a full turn, wraps to 0 and gives red.
  double f = static_cast<double>(hue) / 360.0 + 2.0 / 3.0;
  if (f >= 1) f -= 1;
  const double l = static_cast<double>(lightness) / 100.0;
  const double s = static_cast<double>(saturation) / 100.0;
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  auto g = [&](double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
  };
  // Out-of-range values go through 64 bits and keep their low 8 bits.
  auto byte = [](double v) {
    const double x = v * 255;
    // Converting a double outside the 64-bit range is undefined, so such a value gives 0. Written
    // as a negation, the test catches NaN too.
    if (!(x > -9.2e18 && x < 9.2e18)) return std::uint8_t{0};
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(x) & 0xFF);
  };
  return {byte(g(f + 1.0 / 3)), byte(g(f)), byte(g(f - 1.0 / 3)), 255};
}

SixelImage ParseSixel(const std::vector<int>& params, std::string_view data) {
  SixelParser parser;
  parser.Parse(data);
  return parser.ToImage(params.size() >= 2 && params[1] == 1);
}

void Terminal::SixelReceivedInternal(const ParamGroups& groups, std::string_view data) {
  if (!sixel_enabled_) return;
  std::vector<int> params;
  for (const auto& g : groups) {
    if (!g.empty()) params.push_back(g[0]);
  }
  SixelImage img = ParseSixel(params, data);
  // Returning before the store leaves the image list and the cursor as they were when nothing was
  // painted.
  if (img.Width == 0 || img.Height == 0) return;
  const std::uint32_t w = img.Width, h = img.Height;
  const std::uint32_t id = images_.Store(w, h, std::move(img.Data));
  const auto [cw, ch] = ImageCellSize();
  ImagePlacement p;
  p.ImageID = id;
  // Rounds up, so a partly covered cell counts: with cells 10 pixels wide, 25 pixels take 3
  // columns.
  p.Cols = (std::int64_t{w} + cw - 1) / cw;
  p.Rows = (std::int64_t{h} + ch - 1) / ch;
  p.SrcW = w;
  p.SrcH = h;
  {
    // The shared lock ends with this block. Asking for the exclusive lock below while still
    // holding it would deadlock.
    std::shared_lock lock(mu_);
    p.Row = cursor_.Row;
    p.Col = cursor_.Col;
  }
  images_.Place(p);
  std::unique_lock lock(mu_);
  AssignImageToCellsLocked(p, w, h, cw, ch);
  // The cursor goes to the row below the picture, or stays on the last row, and keeps its column.
  cursor_.Row = static_cast<int>(std::min<std::int64_t>(p.Row + p.Rows, rows_ - 1));
}

}  // namespace vantel::term
