// Archives written by Python's zipfile (standin/extpkg/mkpkg.py zip).
#include "core/extension/zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "standin/extpkg_harness.h"

namespace vantel::extension {
namespace zip_reader_test {
namespace {

// A failed build is recorded here without ending the test, and the empty string it yields makes
// the caller's own Open fail on the next step.
std::string Zip(const std::string& layout) {
  base::Result<std::string> z = standin::MakeZip(layout);
  EXPECT_TRUE(z.ok()) << z.error().Text();
  return z.ok() ? *z : "";
}

// Each row builds a one-entry archive. For systems 3 and 19 the mode sits in the upper 16 bits of
// the external attributes, so 0100755 is 33261 and 33261 * 65536 gives 2179792896.
TEST(ZipReader, KindAndPermissionsByTheMakersSystem) {
  // The entry member is a JSON fragment that the loop splices into the object after the name and
  // data. DOS rows use bit 1 for read-only and bit 16 for a folder: 17 sets both, so a folder's
  // 0777 loses its write bits and becomes 0555. The last row sets every attribute bit and still
  // expects no permissions, which shows that system 1 never has its attributes consulted.
  struct Case {
    std::string entry;  // JSON members besides the name
    ZipKind kind;
    uint32_t perm;
  } cases[] = {
      {R"("system": 3, "attr": 2179792896)", ZipKind::kRegular, 0755},   // 0100755 << 16
      {R"("system": 3, "attr": 2717843456)", ZipKind::kSymlink, 0777},   // 0120777
      {R"("system": 3, "attr": 1106051072)", ZipKind::kDir, 0755},       // 040755
      {R"("system": 3, "attr": 295960576)", ZipKind::kNamedPipe, 0644},  // 010644
      {R"("system": 3, "attr": 3253534720)", ZipKind::kSocket, 0755},    // 0140755
      {R"("system": 3, "attr": 1638137856)", ZipKind::kDevice, 0644},    // 060644
      {R"("system": 3, "attr": 564396032)", ZipKind::kCharDevice, 0644}, // 020644
      {R"("system": 3, "attr": 27525120)", ZipKind::kRegular, 0644},     // 0644, no type
      {R"("system": 19, "attr": 2717843456)", ZipKind::kSymlink, 0777},
      {R"("system": 19, "attr": 2179465216)", ZipKind::kRegular, 0750},  // 0100750
      {R"("system": 0, "attr": 0)", ZipKind::kRegular, 0666},
      {R"("system": 0, "attr": 1)", ZipKind::kRegular, 0444},
      {R"("system": 11, "attr": 16)", ZipKind::kDir, 0777},
      {R"("system": 14, "attr": 17)", ZipKind::kDir, 0555},
      {R"("system": 1, "attr": 4294967295)", ZipKind::kRegular, 0},      // a maker without modes
  };
  for (const Case& c : cases) {
    // The archive needs a named string because the reader keeps only a view of it; a temporary
    // passed to Open would be gone before entries are used.
    const std::string data = Zip(R"([{"name": "f", "data": "x", )" + c.entry + "}]");
    base::Result<ZipReader> r = ZipReader::Open(data);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    // Fatal, because the checks below index the first entry.
    ASSERT_EQ(r->entries().size(), 1u);
    EXPECT_EQ(r->entries()[0].Kind(), c.kind) << c.entry;
    EXPECT_EQ(r->entries()[0].Perm(), c.perm) << c.entry;
  }
  // JSON has no octal, so 420 stands for 0644. That mode has no folder type in it; the slash at
  // the end of the name has to decide the kind.
  const std::string dir_data = Zip(R"([{"name": "d/", "data": "", "mode": 420}])");
  base::Result<ZipReader> dir = ZipReader::Open(dir_data);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir->entries()[0].Kind(), ZipKind::kDir);
}

// Names are out of alphabetical order and one repeats, so a reader that sorted would give a, b, b
// and one that keyed entries by name would give only two. The repeated name has two different
// bodies, which shows that Read follows the entry it is handed and does not look its name up.
TEST(ZipReader, DirectoryOrderAndDuplicatesKept) {
  const std::string data = Zip(R"([{"name": "b", "data": "one"}, {"name": "a", "data": "two", "stored": true},
                                   {"name": "b", "data": "three"}])");
  base::Result<ZipReader> r = ZipReader::Open(data);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  std::vector<std::string> names, bodies;
  for (const ZipEntry& e : r->entries()) {
    names.push_back(e.name);
    // The cap of 100 is well above each body, so every read reaches the end and has its size and
    // CRC-32 checked too.
    base::Result<std::string> body = r->Read(e, 100);
    ASSERT_TRUE(body.ok()) << body.error().Text();
    bodies.push_back(*body);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(bodies, (std::vector<std::string>{"one", "two", "three"}));
}

// The layouts cover zip64 alone, data descriptors alone, and both together. A size of 70000 passes
// 16 bits but fits easily in 32, so the zip64 fields have to be asked for explicitly. In a
// streamed archive the sizes and CRC-32 follow the body, so the values to rely on are those in the
// central directory.
TEST(ZipReader, Zip64AndDataDescriptors) {
  for (const std::string layout : {
           R"({"entries": [{"name": "a", "size": 70000, "zip64": true}, {"name": "b", "data": "x", "stored": true, "zip64": true}], "zip64_end": true})",
           R"({"entries": [{"name": "a", "size": 70000}, {"name": "b", "data": "x", "stored": true}], "stream": true})",
           R"({"entries": [{"name": "a", "size": 70000, "zip64": true}, {"name": "b", "data": "x"}], "stream": true, "zip64_end": true})",
       }) {
    const std::string data = Zip(layout);
    base::Result<ZipReader> r = ZipReader::Open(data);
    ASSERT_TRUE(r.ok()) << layout << ": " << r.error().Text();
    ASSERT_EQ(r->entries().size(), 2u) << layout;
    // The cap is 1048576 bytes, far above 70000, so the body is read to its end and its recorded
    // size and checksum are tested along with its content.
    base::Result<std::string> a = r->Read(r->entries()[0], 1 << 20);
    ASSERT_TRUE(a.ok()) << layout << ": " << a.error().Text();
    EXPECT_EQ(*a, std::string(70000, 'x'));
    base::Result<std::string> b = r->Read(r->entries()[1], 1 << 20);
    ASSERT_TRUE(b.ok()) << layout << ": " << b.error().Text();
    EXPECT_EQ(*b, "x");
  }
}

// A copy that holds only the end from lowest_read on opens the same: what
// lies below is never looked at.
TEST(ZipReader, OpenLooksOnlyFromItsLowestRead) {
  // Random bytes barely compress, so the first three archives stay near 200000 bytes even when
  // deflated. The fourth is tiny and covers the case where little or nothing lies below the lowest
  // read.
  for (const std::string layout : {
           R"([{"name": "a", "random": 200000, "stored": true}, {"name": "b", "data": "x"}])",
           R"({"entries": [{"name": "a", "random": 200000, "zip64": true}, {"name": "b", "data": "x"}], "zip64_end": true})",
           R"({"entries": [{"name": "a", "random": 200000}, {"name": "b", "data": "x"}], "stream": true})",
           R"([{"name": "a", "data": "small"}])",
       }) {
    SCOPED_TRACE(layout);
    const std::string data = Zip(layout);
    base::Result<ZipReader> whole = ZipReader::Open(data);
    ASSERT_TRUE(whole.ok()) << whole.error().Text();
    const std::size_t low = whole->lowest_read();
    ASSERT_LE(low, data.size());
    // Only the large archives can tell a narrow read from a full one. With about 200000 bytes of
    // body in front, a lowest read above 100000 means Open did not start from the beginning.
    if (data.size() > 150000) {
      EXPECT_GT(low, 100000u);
    }
    // The bytes below the mark are overwritten, not removed, so the size and every offset stay the
    // same and the two directories can be compared field by field.
    std::string end_only = data;
    std::fill(end_only.begin(), end_only.begin() + static_cast<long>(low), 'P');
    base::Result<ZipReader> part = ZipReader::Open(end_only);
    ASSERT_TRUE(part.ok()) << part.error().Text();
    ASSERT_EQ(part->entries().size(), whole->entries().size());
    for (std::size_t i = 0; i < whole->entries().size(); ++i) {
      // Only directory fields are compared. Bodies cannot be read from the second reader, since
      // the fill has destroyed those lying below the mark.
      const ZipEntry &w = whole->entries()[i], &p = part->entries()[i];
      EXPECT_EQ(std::tie(p.name, p.header_offset, p.compressed_size, p.crc32),
                std::tie(w.name, w.header_offset, w.compressed_size, w.crc32));
    }
  }
}

// The recorded CRC-32 is wrong in a stored body, a deflated body and a streamed one. Open must
// still succeed in each case, because the checksum is tested only when a body is read.
TEST(ZipReader, IntegrityAtTheEndOfABody) {
  for (const std::string layout : {R"([{"name": "a", "data": "hello world", "bad_crc": true, "stored": true}])",
                                 R"([{"name": "a", "data": "hello world", "bad_crc": true}])",
                                 R"({"entries": [{"name": "a", "data": "hello world", "bad_crc": true}], "stream": true})"}) {
    const std::string data = Zip(layout);
    base::Result<ZipReader> r = ZipReader::Open(data);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    // The body has 11 bytes and the cap is 100, so the read reaches the end and the mismatch
    // shows. The later read with a cap of 5 stops before the end and returns its prefix.
    base::Result<std::string> body = r->Read(r->entries()[0], 100);
    ASSERT_FALSE(body.ok()) << layout;
    EXPECT_TRUE(base::Is(body.error(), kErrZipChecksum));
    EXPECT_EQ(body.error().Text(), "zip: checksum error");
    // Cut before its end, a body is not checked.
    base::Result<std::string> cut = r->Read(r->entries()[0], 5);
    ASSERT_TRUE(cut.ok()) << cut.error().Text();
    EXPECT_EQ(*cut, "hello");
  }
  // A body of exactly the cap is read whole.
  const std::string whole = Zip(R"([{"name": "a", "size": 100000}])");
  base::Result<ZipReader> r = ZipReader::Open(whole);
  ASSERT_TRUE(r.ok());
  // The two caps straddle the boundary: 100000 equals the body's size and 100001 is one more. Both
  // must give the full 100000 bytes, so a cap that is just reached does not count as a cut.
  EXPECT_EQ(r->Read(r->entries()[0], 100000)->size(), 100000u);
  EXPECT_EQ(r->Read(r->entries()[0], 100001)->size(), 100000u);
}

TEST(ZipReader, RefusedArchives) {
  EXPECT_EQ(ZipReader::Open("not a zip").error().Text(), "zip: not a valid zip file");
  EXPECT_TRUE(base::Is(ZipReader::Open("").error(), kErrZipFormat));
  // An end record without a comment takes 22 bytes, so dropping the last 30 removes all of it and
  // 8 bytes of the directory before it.
  const std::string data = Zip(R"([{"name": "a", "data": "hello"}, {"name": "b", "data": "bye"}])");
  // Cut inside the central directory: the end record is gone.
  EXPECT_TRUE(base::Is(ZipReader::Open(data.substr(0, data.size() - 30)).error(), kErrZipFormat));
  // A body that runs past the end of the file reads short.
  base::Result<ZipReader> r = ZipReader::Open(data);
  ASSERT_TRUE(r.ok());
  // Read works from the entry it is given, so an edited copy is enough to aim it elsewhere. A
  // local header has 30 fixed bytes and only 10 remain at this offset. The test requires a failure
  // but not a particular error.
  ZipEntry past = r->entries()[1];
  past.header_offset = data.size() - 10;
  EXPECT_FALSE(r->Read(past, 100).ok());

  // An unsupported method does not stop the archive from opening; the refusal comes when that
  // entry is read, so other entries would stay usable.
  const std::string bz_data = Zip(R"([{"name": "a", "data": "hello", "method": "bzip2"}])");
  base::Result<ZipReader> bz = ZipReader::Open(bz_data);
  ASSERT_TRUE(bz.ok()) << bz.error().Text();
  base::Result<std::string> body = bz->Read(bz->entries()[0], 100);
  ASSERT_FALSE(body.ok());
  EXPECT_TRUE(base::Is(body.error(), kErrZipAlgorithm));
  EXPECT_EQ(body.error().Text(), "zip: unsupported compression algorithm");
}

}  // namespace
}  // namespace zip_reader_test
}  // namespace vantel::extension
