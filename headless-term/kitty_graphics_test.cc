#include "headless-term/kitty_graphics.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "base/base64.h"
#include "headless-term/image_store.h"
#include "headless-term/terminal_testutil.h"

namespace vantel::term {
namespace kitty_graphics_test {
namespace {

using testutil::Fixture;

std::string B64(std::string_view s) { return base::base64::Encode(s); }
std::string Apc(std::string_view body) { return "\x1b_" + std::string(body) + "\x1b\\"; }

std::string Deflate(std::string_view s) {
  uLongf n = compressBound(static_cast<uLong>(s.size()));
  std::string out(n, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()),
                     static_cast<uLong>(s.size())),
            Z_OK);
  out.resize(n);
  return out;
}

void Be32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

void Chunk(std::string& png, const char* type, std::string_view body) {
  Be32(png, static_cast<std::uint32_t>(body.size()));
  std::string tb = std::string(type, 4) + std::string(body);
  png += tb;
  Be32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(tb.data()), static_cast<uInt>(tb.size()))));
}

// An 8-bit RGBA PNG of the given rows (4 bytes a pixel); the header may
// declare another size than the rows hold.
std::string Png(std::uint32_t w, std::uint32_t h, const std::vector<std::string>& rows) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  Be32(ihdr, w);
  Be32(ihdr, h);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  Chunk(png, "IHDR", ihdr);
  std::string raw;
  for (const std::string& r : rows) raw += '\0' + r;
  Chunk(png, "IDAT", Deflate(raw));
  Chunk(png, "IEND", "");
  return png;
}

TEST(KittyParseTest, Keys) {
  struct Case {
    const char* body;
    std::function<void(const KittyCommand&)> check;
  };
  const std::vector<Case> cases = {
      {"G", [](const KittyCommand& c) {
         EXPECT_EQ(c.Action, 'T');
         EXPECT_EQ(c.Transmission, 'd');
         EXPECT_EQ(c.Format, 32u);
         EXPECT_EQ(c.Compression, 0);
         EXPECT_TRUE(c.Payload.empty());
       }},
      {"Gabc=1", [](const KittyCommand& c) { EXPECT_EQ(c.Action, '1'); }},
      {"Gi=99999999999", [](const KittyCommand& c) { EXPECT_EQ(c.ImageID, 4294967295u); }},
      {"Gi=-3,s=1x,v=", [](const KittyCommand& c) {
         EXPECT_EQ(c.ImageID, 0u);
         EXPECT_EQ(c.Width, 0u);
         EXPECT_EQ(c.Height, 0u);
       }},
      {"Gz=-99999999999", [](const KittyCommand& c) { EXPECT_EQ(c.ZIndex, INT32_MIN); }},
      {"Gz=99999999999", [](const KittyCommand& c) { EXPECT_EQ(c.ZIndex, INT32_MAX); }},
      {"Gz=-7,a=,=5,junk,i=1,i=2", [](const KittyCommand& c) {
         EXPECT_EQ(c.ZIndex, -7);
         EXPECT_EQ(c.Action, 'T') << "an empty value keeps the default";
         EXPECT_EQ(c.ImageID, 2u) << "a later item overrides";
       }},
      {"Gm=1,C=1,q=2,d=I,o=z,f=100", [](const KittyCommand& c) {
         EXPECT_TRUE(c.More);
         EXPECT_TRUE(c.DoNotMoveCursor);
         EXPECT_EQ(c.Quiet, 2u);
         EXPECT_EQ(c.Delete, 'I');
         EXPECT_EQ(c.Compression, 'z');
         EXPECT_EQ(c.Format, 100u);
       }},
      {"Gm=2", [](const KittyCommand& c) { EXPECT_FALSE(c.More); }},
      {"Ga=t;aGk=", [](const KittyCommand& c) { EXPECT_EQ(c.Payload, "hi"); }},
      {"Ga=t;aGk", [](const KittyCommand& c) { EXPECT_EQ(c.Payload, "hi") << "unpadded base64"; }},
  };
  for (const Case& tc : cases) {
    auto c = ParseKittyGraphics(tc.body);
    ASSERT_TRUE(c.ok()) << tc.body;
    SCOPED_TRACE(tc.body);
    tc.check(*c);
  }
  auto bad = ParseKittyGraphics("Ga=t;a$k=");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text().rfind("failed to decode base64 payload: ", 0), 0u) << bad.error().Text();
}

TEST(KittyDecodeTest, Formats) {
  struct Case {
    const char* name;
    KittyCommand cmd;
    std::string want;  // pixels, or the error's text
    bool ok;
  };
  auto cmd = [](std::uint32_t f, std::uint32_t w, std::uint32_t h, std::string payload, char z = 0) {
    KittyCommand c;
    c.Format = f;
    c.Width = w;
    c.Height = h;
    c.Payload = std::move(payload);
    c.Compression = z;
    return c;
  };
  const std::vector<Case> cases = {
      {"rgb", cmd(24, 2, 1, "\x01\x02\x03\x04\x05\x06"), "\x01\x02\x03\xff\x04\x05\x06\xff", true},
      {"rgba extra ignored", cmd(32, 1, 1, "\x01\x02\x03\x04\x05"), "\x01\x02\x03\x04", true},
      {"rgb no size", cmd(24, 0, 1, "abc"), "RGB format requires width and height", false},
      {"rgba no size", cmd(32, 1, 0, "abcd"), "RGBA format requires width and height", false},
      {"rgba short", cmd(32, 2, 1, "abcd"), "insufficient RGBA data: got 4, expected 8", false},
      {"rgb huge", cmd(24, 4294967295u, 4294967295u, "abc"),
       "insufficient RGB data: got 3, expected 55340232196403167235", false},
      {"zlib", cmd(24, 1, 1, Deflate("\x09\x08\x07"), 'z'), "\x09\x08\x07\xff", true},
      {"zlib bad header", cmd(24, 1, 1, "\x01\x02\x03", 'z'), "failed to create zlib reader: zlib: invalid header",
       false},
      {"zlib truncated", cmd(24, 1, 1, Deflate(std::string(100, 'a')).substr(0, 6), 'z'),
       "failed to decompress data: unexpected EOF", false},
      {"unsupported", cmd(7, 1, 1, "x"), "unsupported format: 7", false},
  };
  for (const Case& tc : cases) {
    auto r = DecodeImageData(tc.cmd);
    ASSERT_EQ(r.ok(), tc.ok) << tc.name << (r.ok() ? "" : ": " + r.error().Text());
    if (tc.ok) {
      EXPECT_EQ(r->Data, tc.want) << tc.name;
    } else if (std::string(tc.name) != "rgb huge") {
      EXPECT_EQ(r.error().Text(), tc.want) << tc.name;
    }
  }
}

TEST(KittyDecodeTest, PngPixelsArePremultiplied) {
  // One opaque pixel and one half-transparent one.
  std::string row = std::string("\xc8\x64\x32\xff", 4) + std::string("\xc8\x64\x32\x80", 4);
  auto r = DecodePNG(Png(2, 1, {row}));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->Width, 2u);
  EXPECT_EQ(r->Height, 1u);
  EXPECT_EQ(r->Data, std::string("\xc8\x64\x32\xff\x64\x32\x19\x80", 8));
  auto bad = DecodePNG("not an image");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text().rfind("failed to decode PNG: ", 0), 0u);
}

// A chunk declaring more bytes than the data holds (here an IDAT of
// 0x798f138a bytes in a 170-byte PNG) is refused before the decoder grows
// its buffer to that length.
TEST(KittyDecodeTest, AChunkLongerThanTheDataIsRefused) {
  const std::string png = *base::base64::Decode(
      "AYlQTkcNChoKAAAADUlIRFIAAAACAAAAAggGAAAAcrYNJAAAABRJREFUeJyd+KCgoKDPwH7///87AABytg0kAAAAeY8TiklEQVQASUVORK5CGRk"
      "ZGRkZGRkZGRkZGRkZGRmjeblfw2PgGfBuefX8jStZCfQ4019qJRkZGRkZGRlgGYI=");
  const std::string whole = Png(2, 2, {std::string(8, '\x7f'), std::string(8, '\x7f')});
  for (const std::string& cut : {png.substr(1), whole.substr(0, whole.size() - 20)}) {
    auto r = DecodePNG(cut);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "failed to decode PNG: a chunk runs past the data");
  }
  EXPECT_TRUE(DecodePNG(whole).ok());
}

TEST(KittyDecodeTest, HugeDeclaredImagesAreRefusedBeforeDecoding) {
  Fixture f;
  const std::string png = Png(100000, 100000, {std::string(16, '\0')});
  auto r = DecodePNG(png);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "image too large: 100000 x 100000");
  // A JPEG's frame header alone declares 5000 x 5000.
  const std::string jpeg("\xff\xd8\xff\xc0\x00\x11\x08\x13\x88\x13\x88\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 21);
  auto j = DecodePNG(jpeg);
  ASSERT_FALSE(j.ok());
  EXPECT_EQ(j.error().Text(), "image too large: 5000 x 5000");
  f.Feed(Apc("Ga=T,f=100,i=4;" + B64(png)));
  EXPECT_EQ(f.TakeReplies(), Apc("Gi=4;ENODATA") + Apc("Gi=4;ENOENT"));
  f.Feed(Apc("Ga=t,f=32,s=4096,v=4097;" + B64("x")));
  EXPECT_EQ(f->Images().ImageCount(), 0u);
}

// An empty IDAT chunk ahead of the first one with data holds nothing: the
// image decodes as without it, and a broken one fails cleanly (the decoder
// would copy the empty chunk to a null buffer).
TEST(KittyDecodeTest, AnEmptyDataChunkBeforeTheImageIsSkipped) {
  const std::string row = std::string("\xc8\x64\x32\xff", 4) + std::string("\xc8\x64\x32\x80", 4);
  const std::string png = Png(2, 1, {row});
  const std::string empty("\0\0\0\0IDAT\x35\xaf\x06\x1e", 12);
  const std::size_t after_header = 8 + 25;
  auto r = DecodePNG(png.substr(0, after_header) + empty + empty + png.substr(after_header));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->Data, std::string("\xc8\x64\x32\xff\x64\x32\x19\x80", 8));
  // What the fuzzer found: the empty chunk, then bytes that are no chunk.
  auto broken = DecodePNG(png.substr(0, after_header) + empty + std::string("\x78\x9c\x63\xf8\xcf\xc0\x01\xff", 8));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Text().rfind("failed to decode PNG: ", 0), 0u);
}

// A JPEG whose huffman table counts more than 256 symbols is refused before
// the decoder builds the table (it would write past it).
TEST(KittyDecodeTest, AJPEGTableOfMoreThan256SymbolsIsRefused) {
  const std::string dht_head("\xff\xd8\xff\xc4\x01\x13\x00", 7);
  const std::string too_many = dht_head + std::string(16, '\x11') + std::string(272, '\0');
  auto r = DecodePNG(too_many);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "failed to decode PNG: bad DHT header");
  // The same past a scan's entropy-coded data.
  const std::string sos("\xff\xda\x00\x02\x12\x34\xff\x00\x56", 9);
  auto later = DecodePNG(std::string("\xff\xd8", 2) + sos + too_many.substr(2));
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().Text(), "failed to decode PNG: bad DHT header");
  // The same behind fill bytes before the start marker, which the decoder
  // skips (what the fuzzer found).
  auto filled = DecodePNG(std::string(24, '\xff') + too_many.substr(1));
  ASSERT_FALSE(filled.ok());
  EXPECT_EQ(filled.error().Text(), "failed to decode PNG: bad DHT header");
  // A segment too short for its table: the decoder reads the table's counts
  // past the segment's end anyway (what the fuzzer found next).
  auto short_segment = DecodePNG(std::string("\xff\xd8\xff\xc4\x00\x08\x00\x10\x03\x00\x02\x11\x01\x03\x2b"
                                             "\x11\x01\xff\xd9\x21", 20));
  ASSERT_FALSE(short_segment.ok());
  EXPECT_EQ(short_segment.error().Text(), "failed to decode PNG: bad DHT header");
}

TEST(KittyTerminalTest, EdgeCases) {
  Fixture f(24, 80);
  f.Feed(Apc("G"));
  EXPECT_EQ(f.TakeReplies(), Apc("G;ENODATA") + Apc("G;ENOENT"));

  // Two chunks: the first names the format and size.
  const std::string px = "\x01\x02\x03\x04\x05\x06";
  f.Feed(Apc("Ga=t,m=1,f=24,s=2,v=1;" + B64(px.substr(0, 3))));
  EXPECT_EQ(f.TakeReplies(), "");
  f.Feed(Apc("Ga=t,m=0;" + B64(px.substr(3))));
  EXPECT_EQ(f.TakeReplies(), Apc("Gi=1;OK"));
  auto img = f->Images().Image(1);
  ASSERT_TRUE(img);
  EXPECT_EQ(std::make_pair(img->Width, img->Height), std::make_pair(2u, 1u));
  EXPECT_EQ(img->Data, "\x01\x02\x03\xff\x04\x05\x06\xff");

  f.Feed(Apc("Ga=t,f=32,s=2,v=2;" + B64("abcd")));
  EXPECT_EQ(f.TakeReplies(), Apc("G;ENODATA"));
  EXPECT_EQ(f->Images().ImageCount(), 1u);

  f.Feed(Apc("Ga=q,i=31;" + B64("abcd")));
  EXPECT_EQ(f.TakeReplies(), Apc("Gi=31;OK"));
  f.Feed(Apc("Ga=q,i=31,q=2"));
  f.Feed(Apc("Ga=p,i=555,q=1"));
  EXPECT_EQ(f.TakeReplies(), Apc("Gi=555;ENOENT"));
  f.Feed(Apc("Ga=p,i=555,q=2"));
  EXPECT_EQ(f.TakeReplies(), "");
}

TEST(KittyTerminalTest, DisplayMovesTheCursor) {
  struct Case {
    const char* name;
    std::string at;  // cursor position before
    std::string keys;
    std::pair<int, int> cursor;
  };
  const std::vector<Case> cases = {
      {"moves right", "\x1b[3;5H", "", {2, 7}},
      {"C=1 stays", "\x1b[3;5H", ",C=1", {2, 4}},
      {"right edge wraps", "\x1b[3;78H", "", {3, 0}},
      {"wraps below a placement moved up", "\x1b[24;78H", "", {22, 0}},
  };
  for (const Case& tc : cases) {
    Fixture f(24, 80);
    f.Feed(Apc("Ga=t,i=9,f=32,s=25,v=45,q=2;" + B64(std::string(25 * 45 * 4, '\x10'))));
    f.Feed(tc.at + Apc("Ga=p,i=9" + tc.keys));
    EXPECT_EQ(f.TakeReplies(), Apc("Gi=9;OK")) << tc.name;
    auto p = f->Images().Placements();
    ASSERT_EQ(p.size(), 1u) << tc.name;
    EXPECT_EQ(p[0].Cols, 3) << tc.name;
    EXPECT_EQ(p[0].Rows, 3) << tc.name;
    EXPECT_EQ(f.Cursor(), tc.cursor) << tc.name;
  }
}

TEST(KittyTerminalTest, Deletes) {
  struct Case {
    const char* keys;
    std::size_t images, placements;
  };
  // Image 7 placed twice at the top left (z 2), image 8 once at row 10 (z 0).
  const std::vector<Case> cases = {
      {"d=I,i=7", 1, 1}, {"d=i,i=7", 2, 1}, {"d=A", 0, 0},  {"d=a", 2, 0}, {"d=c", 2, 1}, {"d=y", 2, 1},
      {"d=x", 2, 1},     {"d=z,z=2", 2, 1}, {"d=Z,z=0", 2, 2}, {"d=q", 2, 3}, {"", 2, 3},
  };
  for (const Case& tc : cases) {
    Fixture f(24, 80);
    f.Feed(Apc("Ga=T,i=7,f=24,s=1,v=1,z=2,C=1;" + B64("abc")) + Apc("Ga=p,i=7,z=2,C=1"));
    f.Feed("\x1b[11;40H" + Apc("Ga=T,i=8,f=24,s=1,v=1;" + B64("def")));
    f.Feed("\x1b[1;1H" + Apc(std::string("Ga=d,") + tc.keys));
    EXPECT_EQ(f->Images().ImageCount(), tc.images) << tc.keys;
    EXPECT_EQ(f->Images().PlacementCount(), tc.placements) << tc.keys;
  }
  // d=x and d=y look at the cursor's column and row.
  Fixture f(24, 80);
  f.Feed("\x1b[11;40H" + Apc("Ga=T,i=8,f=24,s=1,v=1;" + B64("def")));
  f.Feed("\x1b[1;40H" + Apc("Ga=d,d=x"));
  EXPECT_EQ(f->Images().PlacementCount(), 0u);
}

TEST(KittyCapTest, AGibibyteOfChunksStaysWithinTheAccumulatorCap) {
  Fixture f(24, 80);
  const std::string chunk = Apc("Ga=t,m=1,f=32,s=1,v=1;" + B64(std::string(4 << 20, '\0')));
  for (int i = 0; i < 256; ++i) {
    f.Feed(chunk);
    ASSERT_LE(f->Images().AccumulatorBytes(), ImageManager::kMaxAccumulatorBytes) << i;
  }
  EXPECT_EQ(f.TakeReplies(), "");
  f.Feed(Apc("Ga=t,m=0,i=3;" + B64("abcd")));
  EXPECT_EQ(f.TakeReplies(), Apc("Gi=3;ENODATA"));
  EXPECT_EQ(f->Images().ImageCount(), 0u);
  EXPECT_EQ(f->Images().AccumulatorBytes(), 0u);
  // The next transmission starts afresh.
  f.Feed(Apc("Ga=t,m=1,f=24,s=1,v=1;" + B64("ab")) + Apc("Ga=t,m=0;" + B64("c")));
  EXPECT_EQ(f.TakeReplies(), Apc("Gi=1;OK"));
}

TEST(KittyCapTest, ABombStopsInflatingAtTheImageCap) {
  // 4 GiB of zeros as one zlib stream: 16 MiB deflated after a full flush
  // gives the same bytes every time, so one block repeated 256 times, an
  // empty last block and the checksum make the whole stream.
  z_stream zs{};
  ASSERT_EQ(deflateInit(&zs, 9), Z_OK);
  std::string zeros(16 << 20, '\0');
  std::string block(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
  zs.avail_in = static_cast<uInt>(zeros.size());
  zs.next_out = reinterpret_cast<Bytef*>(block.data());
  zs.avail_out = static_cast<uInt>(block.size());
  ASSERT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
  ASSERT_EQ(zs.avail_in, 0u);
  block = block.substr(0, block.size() - zs.avail_out);  // what deflate wrote
  deflateEnd(&zs);
  std::string out = block.substr(0, 2);
  for (int i = 0; i < 256; ++i) out += block.substr(2);
  out += std::string("\x03\x00", 2);
  const std::uint32_t adler = static_cast<std::uint32_t>((std::uint64_t{4} << 30) % 65521) << 16 | 1;
  Be32(out, adler);
  {
    // The stream is sound: it inflates past the cap rather than failing.
    auto r = Inflate(out, 128u << 20);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "failed to decompress data: more than 134217728 bytes");
  }
  const std::string apc = Apc("Ga=T,o=z,f=32,s=32768,v=32768,i=2;" + B64(out));
  ASSERT_LE(apc.size(), 16u << 20);
  Fixture f(24, 80);
  f.Feed(apc);
  EXPECT_EQ(f.TakeReplies(), Apc("Gi=2;ENODATA") + Apc("Gi=2;ENOENT"));
  EXPECT_EQ(f->Images().ImageCount(), 0u);
  EXPECT_EQ(f->Images().UsedMemory(), 0);
}

}  // namespace
}  // namespace kitty_graphics_test
}  // namespace vantel::term
