#include "core/extension/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace vantel::extension {

const base::Error& kErrZipFormat = base::Sentinel("zip: not a valid zip file");
const base::Error& kErrZipAlgorithm = base::Sentinel("zip: unsupported compression algorithm");
const base::Error& kErrZipChecksum = base::Sentinel("zip: checksum error");
const base::Error& kErrUnexpectedEOF = base::Sentinel("unexpected EOF");

namespace {

constexpr uint32_t kFileHeaderSig = 0x04034b50;
constexpr uint32_t kDirHeaderSig = 0x02014b50;
constexpr uint32_t kDirEndSig = 0x06054b50;
constexpr uint32_t kDir64LocSig = 0x07064b50;
constexpr uint32_t kDir64EndSig = 0x06064b50;
constexpr uint32_t kDataDescriptorSig = 0x08074b50;
constexpr std::size_t kFileHeaderLen = 30;
constexpr std::size_t kDirHeaderLen = 46;
constexpr std::size_t kDirEndLen = 22;
constexpr std::size_t kDir64LocLen = 20;
constexpr std::size_t kDir64EndLen = 56;
constexpr std::size_t kDataDescriptorLen = 16;
constexpr uint16_t kZip64ExtraID = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x8;

// Little-endian fields read in order from a buffer known to be long enough.
class Buf {
 public:
  explicit Buf(std::string_view b) : b_(b) {}
  uint16_t U16() {
    const auto* p = reinterpret_cast<const unsigned char*>(b_.data());
    b_.remove_prefix(2);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  }
  uint32_t U32() {
    const uint32_t lo = U16();
    return lo | static_cast<uint32_t>(U16()) << 16;
  }
  uint64_t U64() {
    const uint64_t lo = U32();
    return lo | static_cast<uint64_t>(U32()) << 32;
  }
  std::string_view Take(std::size_t n) {
    std::string_view s = b_.substr(0, n);
    b_.remove_prefix(s.size());
    return s;
  }
  void Skip(std::size_t n) { b_.remove_prefix(std::min(n, b_.size())); }
  std::size_t size() const { return b_.size(); }

 private:
  std::string_view b_;
};

struct DirEnd {
  uint64_t records = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
};

// The end record: searched for from the end, in the last KiB and then the
// last 65 KiB (a comment may be up to 64 KiB long).
base::Result<std::size_t> FindDirEnd(std::string_view data) {
  for (std::size_t block : {std::size_t(1024), std::size_t(65 * 1024)}) {
    block = std::min(block, data.size());
    const std::string_view b = data.substr(data.size() - block);
    if (b.size() >= kDirEndLen) {
      for (std::size_t i = b.size() - kDirEndLen + 1; i-- > 0;) {
        if (b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == 0x05 && b[i + 3] == 0x06) {
          const std::size_t n = static_cast<unsigned char>(b[i + kDirEndLen - 2]) |
                                static_cast<std::size_t>(static_cast<unsigned char>(b[i + kDirEndLen - 1])) << 8;
          if (n + kDirEndLen + i <= b.size()) return data.size() - block + i;
        }
      }
    }
    if (block == data.size()) break;
  }
  return kErrZipFormat;
}

// The zip64 end record's offset, when a locator right before the end record
// names one on the only disk.
std::optional<uint64_t> FindDir64End(std::string_view data, std::size_t end_offset) {
  if (end_offset < kDir64LocLen) return std::nullopt;
  Buf b(data.substr(end_offset - kDir64LocLen, kDir64LocLen));
  if (b.U32() != kDir64LocSig || b.U32() != 0) return std::nullopt;
  const uint64_t p = b.U64();
  if (b.U32() != 1) return std::nullopt;
  return p;
}

base::Result<DirEnd> ReadDirEnd(std::string_view data, std::size_t& end_offset) {
  VANTEL_ASSIGN_OR_RETURN(end_offset, FindDirEnd(data));
  Buf b(data.substr(end_offset + 4, kDirEndLen - 4));
  b.Skip(6);  // disk numbers and the records on this disk
  DirEnd d;
  d.records = b.U16();
  d.size = b.U32();
  d.offset = b.U32();
  if (d.records == 0xffff || d.size == 0xffff || d.offset == 0xffffffff) {
    if (std::optional<uint64_t> p = FindDir64End(data, end_offset)) {
      if (*p > data.size() || data.size() - *p < kDir64EndLen) return kErrUnexpectedEOF;
      Buf e(data.substr(*p, kDir64EndLen));
      if (e.U32() != kDir64EndSig) return kErrZipFormat;
      e.Skip(12 + 8);  // size, versions, disk numbers
      e.Skip(8);       // the records on this disk
      d.records = e.U64();
      d.size = e.U64();
      d.offset = e.U64();
      end_offset = *p;
    }
  }
  return d;
}

// One central-directory header at data[pos...]; kErrZipFormat or
// kErrUnexpectedEOF end the directory.
base::Error ReadDirHeader(std::string_view data, std::size_t& pos, ZipEntry& e) {
  if (data.size() - pos < kDirHeaderLen) return kErrUnexpectedEOF;
  Buf b(data.substr(pos, kDirHeaderLen));
  if (b.U32() != kDirHeaderSig) return kErrZipFormat;
  e.creator_version = b.U16();
  b.Skip(2);  // the version needed
  e.flags = b.U16();
  e.method = b.U16();
  b.Skip(4);  // time and date
  e.crc32 = b.U32();
  const uint32_t csize = b.U32();
  const uint32_t usize = b.U32();
  const std::size_t name_len = b.U16();
  const std::size_t extra_len = b.U16();
  const std::size_t comment_len = b.U16();
  b.Skip(4);  // the disk and the internal attributes
  e.external_attrs = b.U32();
  const uint32_t offset = b.U32();
  pos += kDirHeaderLen;
  if (data.size() - pos < name_len + extra_len + comment_len) return kErrUnexpectedEOF;
  e.name = std::string(data.substr(pos, name_len));
  Buf extra(data.substr(pos + name_len, extra_len));
  pos += name_len + extra_len + comment_len;
  e.compressed_size = csize;
  e.uncompressed_size = usize;
  e.header_offset = offset;
  bool need_usize = usize == 0xffffffff;
  bool need_csize = csize == 0xffffffff;
  bool need_offset = offset == 0xffffffff;
  while (extra.size() >= 4) {
    const uint16_t tag = extra.U16();
    const std::size_t size = extra.U16();
    if (extra.size() < size) break;
    Buf field(extra.Take(size));
    if (tag != kZip64ExtraID) continue;
    // Only the values maxed out above are in the block, in this order.
    for (auto [need, out] : {std::pair{&need_usize, &e.uncompressed_size}, std::pair{&need_csize, &e.compressed_size},
                             std::pair{&need_offset, &e.header_offset}}) {
      if (!*need) continue;
      *need = false;
      if (field.size() < 8) return kErrZipFormat;
      *out = field.U64();
    }
  }
  // An uncompressed size of 2^32-1 without a zip64 block is taken as it is
  // (old archives split input into chunks of that size); the other two are not.
  if (need_csize || need_offset) return kErrZipFormat;
  return {};
}

// A body read to its end or cut at the cap: decompression into out, at most
// cap bytes. Returns whether the stream ended within the cap.
class Inflater {
 public:
  Inflater() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  base::Result<bool> Run(std::string_view in, std::size_t cap, std::string& out) {
    if (!ok_) return base::MakeError("flate: out of memory");
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = 0;
    std::size_t fed = 0;
    char buf[1 << 16];
    for (;;) {
      if (z_.avail_in == 0 && fed < in.size()) {
        const std::size_t n = std::min<std::size_t>(in.size() - fed, 1u << 30);
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
        z_.avail_in = static_cast<uInt>(n);
        fed += n;
      }
      const std::size_t room = std::min(sizeof buf, cap - out.size());
      if (room == 0) return false;
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = static_cast<uInt>(room);
      const int rc = inflate(&z_, Z_NO_FLUSH);
      out.append(buf, room - z_.avail_out);
      if (rc == Z_STREAM_END) return true;
      if (rc == Z_DATA_ERROR) return base::MakeError("flate: corrupt input");
      if (rc == Z_MEM_ERROR) return base::MakeError("flate: out of memory");
      if (rc == Z_BUF_ERROR && z_.avail_in == 0 && fed == in.size()) return kErrUnexpectedEOF;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return base::MakeError("flate: corrupt input");
    }
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

}  // namespace

ZipKind ZipEntry::Kind() const {
  ZipKind kind = ZipKind::kRegular;
  switch (creator_version >> 8) {
    case 3:    // Unix
    case 19: {  // macOS
      switch ((external_attrs >> 16) & 0xf000) {
        case 0x6000: kind = ZipKind::kDevice; break;
        case 0x2000: kind = ZipKind::kCharDevice; break;
        case 0x4000: kind = ZipKind::kDir; break;
        case 0x1000: kind = ZipKind::kNamedPipe; break;
        case 0xa000: kind = ZipKind::kSymlink; break;
        case 0xc000: kind = ZipKind::kSocket; break;
        default: break;  // a regular file, or no type recorded
      }
      break;
    }
    case 0:
    case 11:
    case 14:
      if (external_attrs & 0x10) kind = ZipKind::kDir;
      break;
    default:
      break;
  }
  if (!name.empty() && name.back() == '/') kind = ZipKind::kDir;
  return kind;
}

uint32_t ZipEntry::Perm() const {
  switch (creator_version >> 8) {
    case 3:
    case 19:
      return (external_attrs >> 16) & 0777;
    case 0:
    case 11:
    case 14: {
      const uint32_t mode = (external_attrs & 0x10) ? 0777 : 0666;
      return (external_attrs & 0x01) ? mode & ~0222u : mode;
    }
    default:
      return 0;
  }
}

base::Result<ZipReader> ZipReader::Open(std::string_view data) {
  std::size_t end_offset = 0;
  VANTEL_ASSIGN_OR_RETURN(DirEnd d, ReadDirEnd(data, end_offset));
  // Data before the archive (a program it was appended to) shifts every
  // offset; an end record that claims so while the directory is where it
  // says is taken at its word.
  int64_t base_offset = static_cast<int64_t>(end_offset) - static_cast<int64_t>(d.size) - static_cast<int64_t>(d.offset);
  if (d.size > data.size() || d.offset > data.size()) return kErrZipFormat;
  const int64_t dir = base_offset + static_cast<int64_t>(d.offset);
  if (dir < 0 || dir >= static_cast<int64_t>(data.size())) return kErrZipFormat;
  // The end record's search reaches back 65 KiB, the zip64 locator sits
  // right before the end record, and the directory lies below both.
  std::size_t lowest = std::min<std::size_t>(end_offset, data.size() - std::min(data.size(), 65 * 1024 + kDir64LocLen));
  if (base_offset > 0 && d.offset + 4 <= data.size()) {
    lowest = std::min<std::size_t>(lowest, d.offset);
    if (Buf(data.substr(d.offset, 4)).U32() == kDirHeaderSig) base_offset = 0;
  }
  ZipReader r(data);
  std::size_t pos = static_cast<std::size_t>(base_offset + static_cast<int64_t>(d.offset));
  r.lowest_read_ = std::min(lowest, pos);
  base::Error last;
  for (;;) {
    ZipEntry e;
    last = ReadDirHeader(data, pos, e);
    if (last) break;
    e.header_offset += static_cast<uint64_t>(base_offset);
    r.entries_.push_back(std::move(e));
  }
  // The end record's count is 16 bits wide in a classic archive: only that
  // much of it is compared.
  if (static_cast<uint16_t>(r.entries_.size()) != static_cast<uint16_t>(d.records)) return last;
  return r;
}

base::Result<std::string> ZipReader::Read(const ZipEntry& e, std::size_t max) const {
  if (e.header_offset > data_.size() || data_.size() - e.header_offset < kFileHeaderLen) return kErrUnexpectedEOF;
  Buf h(data_.substr(e.header_offset, kFileHeaderLen));
  if (h.U32() != kFileHeaderSig) return kErrZipFormat;
  h.Skip(22);
  const std::size_t name_len = h.U16();
  const std::size_t extra_len = h.U16();
  const uint64_t body = e.header_offset + kFileHeaderLen + name_len + extra_len;
  if (e.method != 0 && e.method != 8) return kErrZipAlgorithm;
  // The body is what lies in the file of its recorded length; a body that
  // runs past the end reads short.
  const std::string_view section =
      body >= data_.size() ? std::string_view() : data_.substr(body, std::min<uint64_t>(e.compressed_size, data_.size() - body));

  std::string out;
  bool ended = false;
  if (e.method == 0) {
    out.assign(section.substr(0, max));
    ended = section.size() <= max;
  } else {
    Inflater inflater;
    VANTEL_ASSIGN_OR_RETURN(ended, inflater.Run(section, max, out));
  }
  if (out.size() > e.uncompressed_size) return kErrZipFormat;
  if (!ended) return out;
  // Read to the end: the size, then the data descriptor's and the body's CRC-32.
  if (out.size() != e.uncompressed_size) return kErrUnexpectedEOF;
  const uint32_t crc = static_cast<uint32_t>(
      crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(out.data()), out.size()));
  if (e.flags & kFlagDataDescriptor) {
    const uint64_t at = body + e.compressed_size;
    const std::string_view desc = at >= data_.size() ? std::string_view() : data_.substr(at, kDataDescriptorLen);
    if (desc.size() < 4) return kErrUnexpectedEOF;
    std::size_t off = Buf(desc.substr(0, 4)).U32() == kDataDescriptorSig ? 4 : 0;
    if (desc.size() < off + 12) return kErrUnexpectedEOF;
    if (Buf(desc.substr(off, 4)).U32() != e.crc32) return kErrZipChecksum;
    if (crc != e.crc32) return kErrZipChecksum;
  } else if (e.crc32 != 0 && crc != e.crc32) {
    return kErrZipChecksum;
  }
  return out;
}

}  // namespace vantel::extension
