/*
 * Parses kitty graphics commands, decodes their pixels and carries them out on the terminal.
 * KittyGraphics splits a body into control data and payload and acts on its action letter:
 * transmitting gathers chunks, decodes and stores, while displaying places a stored image, writes
 * its slices into the cells and may move the cursor. The image id passes between the two steps in
 * the command itself. The terminal's mu_ and the store's lock are separate; the store's may be
 * taken while mu_ is held, so nothing run under the store's lock may take mu_.
 */
#include "headless-term/kitty_graphics.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "base/base64.h"
#include "base/format.h"
#include "headless-term/image_store.h"
#include "headless-term/terminal.h"

namespace vantel::term {

namespace {

// Decimal, 32 bits wide: not a plain number reads as 0, too large as the largest.
std::uint32_t ParseUnsigned(std::string_view v) {
  if (v.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    // Held at 2^32, one past the largest result, so the next step cannot overflow 64 bits however
    // long the text. 4294967300 stops at 4294967296 and is returned as 4294967295.
    n = std::min<std::uint64_t>(n * 10 + static_cast<unsigned>(c - '0'), 0x100000000ull);
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0xFFFFFFFFull));
}

// Takes one leading sign, then digits only; a lone sign or other text gives 0. Values out of range
// go to the nearest limit: -9999999999 is held at -4294967296 and then clamped to -2147483648.
std::int32_t ParseSigned(std::string_view v) {
  bool neg = false;
  std::string_view digits = v;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  std::int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = std::min<std::int64_t>(n * 10 + (c - '0'), std::int64_t{1} << 32);
  }
  if (neg) n = -n;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// An item without '=' or with nothing before it is skipped, and so is an unknown key. An empty
// value leaves a letter field as it was but sets a number field to 0. When a key is repeated, the
// last one counts.
void ApplyItem(KittyCommand& cmd, std::string_view item) {
  const std::size_t eq = item.find('=');
  if (eq == std::string_view::npos || eq == 0) return;
  const char key = item[0];
  const std::string_view v = item.substr(eq + 1);
  const char first = v.empty() ? 0 : v[0];
  switch (key) {
    case 'a': if (first) cmd.Action = first; break;
    case 't': if (first) cmd.Transmission = first; break;
    case 'f': cmd.Format = ParseUnsigned(v); break;
    case 'o': if (first) cmd.Compression = first; break;
    case 'i': cmd.ImageID = ParseUnsigned(v); break;
    case 'I': cmd.ImageNumber = ParseUnsigned(v); break;
    case 'p': cmd.PlacementID = ParseUnsigned(v); break;
    case 's': cmd.Width = ParseUnsigned(v); break;
    case 'v': cmd.Height = ParseUnsigned(v); break;
    case 'S': cmd.Size = ParseUnsigned(v); break;
    case 'O': cmd.Offset = ParseUnsigned(v); break;
    case 'm': cmd.More = ParseUnsigned(v) == 1; break;
    case 'x': cmd.SrcX = ParseUnsigned(v); break;
    case 'y': cmd.SrcY = ParseUnsigned(v); break;
    case 'w': cmd.SrcW = ParseUnsigned(v); break;
    case 'h': cmd.SrcH = ParseUnsigned(v); break;
    case 'c': cmd.Cols = ParseUnsigned(v); break;
    case 'r': cmd.Rows = ParseUnsigned(v); break;
    case 'X': cmd.CellOffsetX = ParseUnsigned(v); break;
    case 'Y': cmd.CellOffsetY = ParseUnsigned(v); break;
    case 'z': cmd.ZIndex = ParseSigned(v); break;
    case 'C': cmd.DoNotMoveCursor = ParseUnsigned(v) == 1; break;
    case 'd': if (first) cmd.Delete = first; break;
    case 'q': cmd.Quiet = ParseUnsigned(v); break;
    default: break;
  }
}

base::Error TooLarge(std::uint64_t bytes) {
  return base::Error::New(base::Sprintf("image too large: %d bytes", bytes));
}

}  // namespace

namespace {

// The control data of a body; payload is set to what follows the semicolon.
KittyCommand ParseControl(std::string_view body, std::string_view& payload) {
  KittyCommand cmd;
  if (!body.empty() && body[0] == 'G') body.remove_prefix(1);
  std::string_view control = body;
  payload = {};
  if (std::size_t semi = body.find(';'); semi != std::string_view::npos) {
    control = body.substr(0, semi);
    payload = body.substr(semi + 1);
  }
  while (!control.empty()) {
    const std::size_t comma = control.find(',');
    ApplyItem(cmd, control.substr(0, comma));
    if (comma == std::string_view::npos) break;
    control.remove_prefix(comma + 1);
  }
  return cmd;
}

}  // namespace

// Tries padded base64 first and then unpadded, so either form is accepted; when both fail, the
// error is that of the second try. An empty payload is not an error.
base::Result<KittyCommand> ParseKittyGraphics(std::string_view body) {
  std::string_view payload;
  KittyCommand cmd = ParseControl(body, payload);
  if (!payload.empty()) {
    auto padded = base::base64::Decode(payload, base::base64::Encoding::kStd);
    if (padded.ok()) {
      cmd.Payload = std::move(*padded);
    } else {
      auto raw = base::base64::Decode(payload, base::base64::Encoding::kRawStd);
      if (!raw.ok()) return base::Error::Wrap("failed to decode base64 payload: " + raw.error().Text(), {raw.error()});
      cmd.Payload = std::move(*raw);
    }
  }
  return cmd;
}

base::Result<std::string> Inflate(std::string_view data, std::size_t limit) {
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  // Checks the two-byte zlib header: method 8, a window code of at most 7, a 16-bit value
  // divisible by 31 and no preset dictionary. 0x78 0x9C passes, as 30876 = 31 * 996.
  if (data.size() < 2 || (in[0] & 0x0F) != 8 || (in[0] >> 4) > 7 || ((in[0] << 8) | in[1]) % 31 != 0 ||
      (in[1] & 0x20) != 0) {
    return base::Error::New("failed to create zlib reader: zlib: invalid header");
  }
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return base::Error::New("failed to create zlib reader: zlib: init failed");
  std::string out;
  zs.next_in = const_cast<unsigned char*>(in);
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), std::numeric_limits<uInt>::max()));
  int rc = Z_OK;
  unsigned char buf[64 * 1024];
  while (rc != Z_STREAM_END) {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // zlib gives Z_BUF_ERROR when it can make no progress. The output buffer is emptied on each
    // round, so here that means the input ended before the stream did.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      if (rc == Z_BUF_ERROR) return base::Error::New("failed to decompress data: unexpected EOF");
      return base::Error::New(std::string("failed to decompress data: ") + (zs.msg ? zs.msg : "corrupt stream"));
    }
    const std::size_t got = sizeof buf - zs.avail_out;
    // Checked before the append, so out never passes limit and a small input that expands hugely
    // is stopped within one buffer of it. Exactly limit bytes are allowed.
    if (out.size() + got > limit) {
      inflateEnd(&zs);
      return base::Error::New(base::Sprintf("failed to decompress data: more than %d bytes", limit));
    }
    out.append(reinterpret_cast<const char*>(buf), got);
  }
  inflateEnd(&zs);
  return out;
}

base::Result<DecodedImage> DecodeImageData(const KittyCommand& cmd) {
  std::string inflated;
  // Points at the payload or at the inflated copy, so uncompressed pixels are not copied just to
  // be read.
  const std::string* data = &cmd.Payload;
  if (cmd.Compression == 'z' && !cmd.Payload.empty()) {
    auto r = Inflate(cmd.Payload, ImageManager::kMaxImageBytes);
    if (!r.ok()) return r.error();
    inflated = std::move(*r);
    data = &inflated;
  }
  if (cmd.Format == 24 || cmd.Format == 32) {
    const std::uint64_t bpp = cmd.Format == 24 ? 3 : 4;
    const char* name = cmd.Format == 24 ? "RGB" : "RGBA";
    if (cmd.Width == 0 || cmd.Height == 0) return base::Error::New(base::Sprintf("%s format requires width and height", name));
    const std::uint64_t pixels = std::uint64_t{cmd.Width} * cmd.Height;
    const std::uint64_t need = pixels * bpp;
    if (data->size() < need) {
      return base::Error::New(base::Sprintf("insufficient %s data: got %d, expected %d", name, data->size(), need));
    }
    if (pixels * 4 > ImageManager::kMaxImageBytes) return TooLarge(pixels * 4);
    DecodedImage img{{}, cmd.Width, cmd.Height};
    if (bpp == 4) {
      // Bytes beyond the stated size are left out.
      img.Data.assign(*data, 0, static_cast<std::size_t>(need));
    } else {
      img.Data.resize(static_cast<std::size_t>(pixels * 4));
      // Spreads 3 bytes a pixel to 4 and makes each pixel opaque: pixel 2 is read from bytes 6 to
      // 8 and written to 8 to 10, with its alpha at 11.
      for (std::size_t i = 0; i < pixels; ++i) {
        img.Data[4 * i] = (*data)[3 * i];
        img.Data[4 * i + 1] = (*data)[3 * i + 1];
        img.Data[4 * i + 2] = (*data)[3 * i + 2];
        img.Data[4 * i + 3] = static_cast<char>(0xFF);
      }
    }
    return img;
  }
  if (cmd.Format == 100) return DecodePNG(*data);
  return base::Error::New(base::Sprintf("unsupported format: %d", cmd.Format));
}

// message is used only for errors; success is always OK. Id 0 leaves out the i= part. Id 3 with
// ENOENT gives i=3;ENOENT between the opening and closing escapes.
std::string FormatKittyResponse(std::uint32_t image_id, std::string_view message, bool is_error) {
  std::string out = "\x1b_G";
  if (image_id != 0) out += base::Sprintf("i=%d", image_id);
  out += ';';
  out += is_error ? std::string(message) : std::string("OK");
  out += "\x1b\\";
  return out;
}

// --- the terminal's actions ------------------------------------------------------

void Terminal::KittyGraphics(std::string_view data) {
  {
    // A chunk of a transmission already dropped over its cap is not decoded:
    // its bytes would be thrown away.
    std::string_view payload;
    const KittyCommand control = ParseControl(data, payload);
    bool skip = false;
    // Only chunks with more to follow are skipped. The last one has to reach KittyTransmit, which
    // sends the error and resets the accumulator.
    if (control.More && (control.Action == 'T' || control.Action == 't')) {
      images_.WithAccumulator([&](ImageAccumulator& acc) { skip = acc.Dropped; });
    }
    if (skip) return;
  }
  auto parsed = ParseKittyGraphics(data);
  if (!parsed.ok()) return;
  KittyCommand& cmd = *parsed;
  switch (cmd.Action) {
    case 'T':
      KittyTransmit(cmd);
      if (!cmd.More) KittyDisplay(cmd);
      break;
    case 't': KittyTransmit(cmd); break;
    case 'p': KittyDisplay(cmd); break;
    case 'd': KittyDelete(cmd); break;
    case 'q':
      if (cmd.Quiet < 2) WriteResponse(FormatKittyResponse(cmd.ImageID, "OK", false));
      break;
    default: break;
  }
}

void Terminal::KittyTransmit(KittyCommand& cmd) {
  bool dropped = false;
  bool pending_chunk = false;
  // The callback runs under the store's lock, and Store and StoreWithID take that same lock. It
  // therefore only sets flags and merges into cmd, and the storing is done after it returns.
  images_.WithAccumulator([&](ImageAccumulator& acc) {
    if (cmd.More) {
      pending_chunk = true;
      if (acc.Dropped) return;
      if (acc.Bytes.empty()) {
        acc.ID = cmd.ImageID;
        acc.Format = cmd.Format;
        acc.Width = cmd.Width;
        acc.Height = cmd.Height;
        acc.Compression = cmd.Compression;
      }
      if (acc.Bytes.size() + cmd.Payload.size() > ImageManager::kMaxAccumulatorBytes) {
        // A transmission beyond the cap is dropped whole, up to its last chunk.
        acc.Bytes.clear();
        acc.Bytes.shrink_to_fit();
        acc.Dropped = true;
        acc.More = true;
        return;
      }
      acc.Bytes += cmd.Payload;
      acc.More = true;
      return;
    }
    if (acc.More) {
      dropped = acc.Dropped;
      if (!dropped) cmd.Payload = acc.Bytes + cmd.Payload;
      // The last chunk's own id wins when it has one. The format, width and height go together: if
      // any of them is 0, all three come from the first chunk.
      if (cmd.ImageID == 0) cmd.ImageID = acc.ID;
      if (cmd.Format == 0 || cmd.Width == 0 || cmd.Height == 0) {
        cmd.Format = acc.Format;
        cmd.Width = acc.Width;
        cmd.Height = acc.Height;
      }
      if (cmd.Compression == 0) cmd.Compression = acc.Compression;
      // Without this reset the next transmission would be joined to this one, or stay marked as
      // dropped.
      acc = ImageAccumulator{};
    }
  });
  if (pending_chunk) return;
  if (!dropped) {
    auto img = DecodeImageData(cmd);
    if (img.ok() && img->Width != 0 && img->Height != 0) {
      if (cmd.ImageID != 0) {
        images_.StoreWithID(cmd.ImageID, img->Width, img->Height, std::move(img->Data));
      } else {
        // Written back so that the reply names the new image and the display step of a 'T' command
        // can find it.
        cmd.ImageID = images_.Store(img->Width, img->Height, std::move(img->Data));
      }
      if (cmd.Quiet == 0) WriteResponse(FormatKittyResponse(cmd.ImageID, "OK", false));
      return;
    }
  }
  // Errors are still reported at Quiet 1, which silences only the OK replies.
  if (cmd.Quiet < 2) WriteResponse(FormatKittyResponse(cmd.ImageID, "ENODATA", true));
}

void Terminal::KittyDisplay(const KittyCommand& cmd) {
  std::optional<ImageData> img = images_.Image(cmd.ImageID);
  if (!img) {
    if (cmd.Quiet < 2) WriteResponse(FormatKittyResponse(cmd.ImageID, "ENOENT", true));
    return;
  }
  const auto [cw, ch] = ImageCellSize();
  // A source origin beyond the image leaves nothing to show.
  const std::uint64_t sw = cmd.SrcW != 0 ? cmd.SrcW : (cmd.SrcX < img->Width ? img->Width - cmd.SrcX : 0);
  const std::uint64_t sh = cmd.SrcH != 0 ? cmd.SrcH : (cmd.SrcY < img->Height ? img->Height - cmd.SrcY : 0);
  ImagePlacement p;
  p.ImageID = cmd.ImageID;
  // A given size in cells is used as it is; otherwise pixels are rounded up to whole cells. With
  // cells 10 wide, 20 pixels give 29 / 10 = 2 columns and 21 give 3. Zero pixels give 0 cells, and
  // then no cell is written.
  p.Cols = cmd.Cols != 0 ? std::int64_t{cmd.Cols} : static_cast<std::int64_t>((sw + cw - 1) / static_cast<std::uint64_t>(cw));
  p.Rows = cmd.Rows != 0 ? std::int64_t{cmd.Rows} : static_cast<std::int64_t>((sh + ch - 1) / static_cast<std::uint64_t>(ch));
  p.SrcX = cmd.SrcX;
  p.SrcY = cmd.SrcY;
  p.SrcW = static_cast<std::uint32_t>(sw);
  p.SrcH = static_cast<std::uint32_t>(sh);
  p.ZIndex = cmd.ZIndex;
  p.OffsetX = cmd.CellOffsetX;
  p.OffsetY = cmd.CellOffsetY;
  {
    std::shared_lock lock(mu_);
    p.Row = cursor_.Row;
    p.Col = cursor_.Col;
  }
  // Has to come before the cells are assigned, because it sets p.ID, which each slice records.
  images_.Place(p);
  std::unique_lock lock(mu_);
  AssignImageToCellsLocked(p, img->Width, img->Height, cw, ch);
  if (!cmd.DoNotMoveCursor) {
    // p.Row is read after the assignment, which may have scrolled the screen and moved it. The
    // cursor goes just right of the image on its top row: 2 columns placed at row 2, column 4
    // leave it at 2, 6. Past the last column it goes to the start of the next row, or of the last
    // row if there is none.
    std::int64_t row = p.Row;
    std::int64_t col = p.Col + p.Cols;
    if (col >= cols_) {
      col = 0;
      row = std::min<std::int64_t>(row + 1, rows_ - 1);
    }
    cursor_.Row = static_cast<int>(std::clamp<std::int64_t>(row, 0, rows_ - 1));
    cursor_.Col = static_cast<int>(col);
  }
  lock.unlock();
  if (cmd.Quiet == 0) WriteResponse(FormatKittyResponse(cmd.ImageID, "OK", false));
}

void Terminal::KittyDelete(const KittyCommand& cmd) {
  std::int64_t row, col;
  {
    std::shared_lock lock(mu_);
    row = cursor_.Row;
    col = cursor_.Col;
  }
  // Capital and small letters differ only for A and I: the capital removes the images too, the
  // small one only their placements. The position, column and row deletes use the cursor as read
  // above, and an unknown letter does nothing.
  switch (cmd.Delete) {
    case 'A': images_.Clear(); break;
    case 'a': images_.ClearPlacements(); break;
    case 'C': case 'c': images_.DeletePlacementsByPosition(row, col); break;
    case 'I': images_.DeleteImage(cmd.ImageID); break;
    case 'i': images_.RemovePlacementsForImage(cmd.ImageID); break;
    case 'X': case 'x': images_.DeletePlacementsInColumn(col); break;
    case 'Y': case 'y': images_.DeletePlacementsInRow(row); break;
    case 'Z': case 'z': images_.DeletePlacementsByZIndex(cmd.ZIndex); break;
    default: break;
  }
}

}  // namespace vantel::term
