// A strict zip reader over bytes in memory, for extension packages: the
// entries in central-directory order with duplicate names kept, stored and
// deflated bodies only, zip64 sizes and end records, and each body's size and
// CRC-32 checked once it has been read to its end. An entry's kind and
// permissions come from the system that made it, as the classic archive
// library maps them. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace vantel::extension {

extern const base::Error& kErrZipFormat;     // "zip: not a valid zip file"
extern const base::Error& kErrZipAlgorithm;  // "zip: unsupported compression algorithm"
extern const base::Error& kErrZipChecksum;   // "zip: checksum error"
extern const base::Error& kErrUnexpectedEOF; // "unexpected EOF"

enum class ZipKind { kRegular, kDir, kSymlink, kNamedPipe, kSocket, kDevice, kCharDevice };

struct ZipEntry {
  std::string name;
  uint16_t creator_version = 0;  // the made-by system in its high byte
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t header_offset = 0;
  uint32_t external_attrs = 0;

  // Unix (3) and macOS (19) makers record a Unix mode; FAT (0), NTFS (11)
  // and VFAT (14) ones DOS attributes (0666, 0444 read-only, a folder); any
  // other maker records no mode (a regular file, no permissions). A name
  // ending in '/' is a folder whatever was recorded.
  ZipKind Kind() const;
  // The nine permission bits.
  uint32_t Perm() const;
};

class ZipReader {
 public:
  // Reads the end record and the central directory of data, which must
  // outlive the reader and its reads.
  static base::Result<ZipReader> Open(std::string_view data);

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // The lowest offset of data that Open looked at: a copy of data kept only
  // from there on opens the same.
  std::size_t lowest_read() const { return lowest_read_; }

  // The body of e, decompressed, at most max bytes. A body longer than max
  // comes back cut at max, unchecked; one read to its end is checked against
  // its recorded size and CRC-32.
  base::Result<std::string> Read(const ZipEntry& e, std::size_t max) const;

 private:
  explicit ZipReader(std::string_view data) : data_(data) {}
  std::string_view data_;
  std::vector<ZipEntry> entries_;
  std::size_t lowest_read_ = 0;
};

}  // namespace vantel::extension
