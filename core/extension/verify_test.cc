// The verification chain over packages signed by the real minisign with the
// build's test keys (standin/extpkg/mkpkg.py), faults and all.
#include "core/extension/verify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "core/extension/extpkg_testutil.h"

namespace vantel::extension {
namespace verify_test {
namespace {

class VerifyTest : public ::testing::Test {
 protected:
  // Skips each test of this fixture when there are no keys to sign with. release_ is a member
  // initializer, so Keys runs before this check. The sums and Mach-O tests below use plain TEST
  // and run either way.
  void SetUp() override {
    if (!standin::HaveTestKeys()) GTEST_SKIP() << "the build has no test key pairs";
  }
  const Trust release_ = Keys({"release"});
};

// The baseline for the fault tests: a package made with no fault passes, and each part of the
// result is compared with what went into it.
TEST_F(VerifyTest, AGoodPackage) {
  base::Result<Verified> v = Verify(release_, Made({}));
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_EQ(v->manifest.name, "notes");
  EXPECT_EQ(v->manifest.version, "1.2.0");
  EXPECT_TRUE(v->manifest_json.starts_with("{\n  \"name\": \"notes\""));
  ASSERT_EQ(v->files.size(), 1u);
  EXPECT_EQ(v->files[0].path, "bin/tool");
  EXPECT_EQ(v->files[0].mode, 0755u);
  EXPECT_EQ(v->files[0].body, "#!/bin/sh\necho notes\n");
  // The digest carried by the File must be that of the unpacked body, which ties the zip's inner
  // sums to the bytes handed out.
  EXPECT_EQ(v->files[0].sha256, Digest(v->files[0].body));
  EXPECT_FALSE(v->files[0].macho);
  const Evidence& ev = v->evidence;
  EXPECT_EQ(ev.component, "vantel.extensions.notes");
  EXPECT_EQ(ev.stamp, "20240102-abc123");
  EXPECT_EQ(ev.zip_name, "notes-1.2.0.zip");
  EXPECT_EQ(ev.zip_sha256, Digest(ev.zip));
  EXPECT_EQ(ev.key_id, release_[0].key_id);
  // With the line above, this pins the first trusted key as the release key, which is why dev is
  // false below.
  EXPECT_EQ(ev.key_id, ReleaseKeyID());
  EXPECT_FALSE(ev.dev);

  // Another trusted key makes a development package.
  base::Result<Verified> dev = Verify(Keys({"release", "other"}), Made({{"other-key"}}));
  ASSERT_TRUE(dev.ok()) << dev.error().Text();
  EXPECT_TRUE(dev->evidence.dev);
  // An empty trust list trusts nothing.
  EXPECT_EQ(Verify({}, Made({})).error().Text(),
            "SHA256SUMS.txt.minisig: signature: extension: signed by no trusted key");
}

// Each fault makes one otherwise good package, and the whole message is compared, so a change in
// the order of the checks shows up as a different file or step being blamed.
TEST_F(VerifyTest, SignatureFaults) {
  std::vector<PackageFault> faults = kSignatureFaults;
  faults.insert(faults.end(), kChainFaults.begin(), kChainFaults.end());
  for (const PackageFault& f : faults) {
    base::Result<Verified> v = Verify(release_, Made({{f.fault}}));
    ASSERT_FALSE(v.ok()) << f.fault;
    EXPECT_EQ(v.error().Text(), f.err);
  }
  // The text alone does not prove that the cause survived the wrapping by VerifyFail; callers that
  // test by identity depend on this.
  EXPECT_TRUE(base::Is(Verify(release_, Made({{"sums-edited"}})).error(), minisign::kErrSignatureVerification));
  EXPECT_TRUE(Verify(release_, Made({{"legacy"}})).ok());
}

TEST_F(VerifyTest, ContentFaults) {
  std::vector<PackageFault> faults = kZipFaults;
  // The first "zip" is the step, the second belongs to the reader's own kErrZipChecksum text.
  faults.push_back({"bad-crc", "bin/tool: zip: zip: checksum error"});
  for (const PackageFault& f : faults) {
    base::Result<Verified> v = Verify(release_, Made({{f.fault}}));
    ASSERT_FALSE(v.ok()) << f.fault;
    EXPECT_EQ(v.error().Text(), f.err);
  }
  base::Result<Verified> exact = Verify(release_, Made({{"exact16"}}));
  ASSERT_TRUE(exact.ok()) << exact.error().Text();
  // The limit is inclusive: a body of exactly 16 << 20 = 16777216 bytes is still accepted whole.
  EXPECT_EQ(exact->files.back().body.size(), kMaxEntry);
  base::Result<Verified> macho = Verify(release_, Made({{"macho"}}));
  ASSERT_TRUE(macho.ok()) << macho.error().Text();
  EXPECT_TRUE(macho->files[0].macho);
}

// Only the owner-execute bit matters, and the result is one of two modes. 0750 has 0100 set and
// becomes 0755, and 0100 alone is enough; 0600 and 0666 lack it and become 0644. For creator
// system 0, ZipEntry::Perm ignores the Unix mode and gives a plain file 0666 or 0444, so that row
// ends at 0644 too.
TEST_F(VerifyTest, ModesFromTheOwnerExecuteBit) {
  struct Case {
    std::vector<std::string> extra;
    uint32_t mode;
  } cases[] = {
      {{"--tool-mode", "0750"}, 0755}, {{"--tool-mode", "0600"}, 0644}, {{"--tool-mode", "0666"}, 0644},
      {{"--tool-mode", "0100"}, 0755}, {{"--tool-system", "0"}, 0644},
  };
  for (const Case& c : cases) {
    base::Result<Verified> v = Verify(release_, Made({{}, "release", c.extra}));
    ASSERT_TRUE(v.ok()) << v.error().Text();
    EXPECT_EQ(v->files[0].mode, c.mode) << c.extra[1];
  }
}

TEST_F(VerifyTest, PackageContents) {
  // The building blocks of the layouts: ZipLayout takes first what the zip holds, then what its
  // inner sums list. The bodies in the second list only feed the digests, so giving bin/tool the
  // body "other" there produces a checksum mismatch.
  const std::pair<std::string, std::string> m{"extension.json", kManifest}, tool{"bin/tool", "#!/bin/sh\n"},
      extra{"doc.txt", "x"};
  // The rows also fix which fault is told first. With both b and a listed but absent, a is named,
  // since ParseSums returns a map sorted by name. The path a/./b is refused for its form although
  // the sums do not list it either. A file that zip and sums agree on still fails when the
  // manifest does not name it. A SHA256SUMS line about the sums file itself is tolerated, whatever
  // its digest.
  struct Case {
    std::string layout;
    std::string want;  // empty: verifies
  } cases[] = {
      {ZipLayout({m, tool}, {m, tool}), ""},
      {ZipLayout({m, tool}, {m, tool, {"SHA256SUMS", "whatever"}}), ""},
      {ZipLayout({tool}, {tool}), "extension.json: manifest: missing from the zip"},
      {ZipLayout({tool}, {m, tool}), "extension.json: inner sums: listed in SHA256SUMS, missing from the zip"},
      {ZipLayout({m, tool}, {m, tool, {"b", ""}, {"a", ""}}), "a: inner sums: listed in SHA256SUMS, missing from the zip"},
      {ZipLayout({m, tool, extra}, {m, tool, extra}), "doc.txt: zip: in the zip, not listed in extension.json"},
      {ZipLayout({m}, {m}), "bin/tool: zip: listed in extension.json, missing from the zip"},
      {ZipLayout({m, tool}, {m, {"bin/tool", "other"}}), "bin/tool: inner sums: checksum mismatch"},
      {ZipLayout({m, tool, {"a/./b", ""}}, {m, tool}), "a/./b: zip: not a safe relative path"},
      {ZipLayout({m, tool, {"d/", ""}}, {m, tool}), "d/: zip: not a regular file"},
      {R"([{"name": "extension.json", "data": "{}"}])", "SHA256SUMS: inner sums: missing from the zip"},
      {R"([{"name": "SHA256SUMS", "data": "x  y"}])",
       "SHA256SUMS: inner sums: not lines of a lower-case SHA-256 digest, two spaces and a name"},
      {ZipLayout({{"extension.json", "{}"}}, {{"extension.json", "{}"}}), "extension.json: manifest: name: missing"},
  };
  for (const Case& c : cases) {
    base::Result<Verified> v = Verify(release_, Signed(c.layout));
    if (c.want.empty()) {
      EXPECT_TRUE(v.ok()) << c.layout << ": " << v.error().Text();
    } else {
      ASSERT_FALSE(v.ok()) << c.layout;
      EXPECT_EQ(v.error().Text(), c.want) << c.layout;
    }
  }
}

TEST_F(VerifyTest, WhoIsToldOfAComment) {
  // An empty inner sums file could not pass ParseSums, and there is no manifest. The zip can stay
  // this bare because the trusted comment is checked before the zip's contents.
  const std::string layout = R"([{"name": "SHA256SUMS", "data": ""}])";
  // A comment shaped "vantel <component> <stamp>" that differs is told against the entry member
  // that disagrees; one of another shape is told against the signature file. The stamp is all that
  // follows the component, so "s2 more" is a wrong stamp, not a malformed comment.
  struct Case {
    std::string comment;
    std::string file;
  } cases[] = {
      {"vantel vantel.extensions.other s1", "entry.component"},
      {"vantel vantel.extensions.notes s2 more", "entry.stamp"},
      {"vantel.extensions.notes vantel s1", "SHA256SUMS.txt.minisig"},
      {"acme vantel.extensions.notes s1", "SHA256SUMS.txt.minisig"},
      {"vantel vantel.extensions.notes", "SHA256SUMS.txt.minisig"},
  };
  for (const Case& c : cases) {
    base::Result<Verified> v = Verify(release_, Signed(layout, c.comment));
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().Text(), c.file + ": trusted comment: signed for " + base::Quote(c.comment) +
                                    ", the entry names \"vantel vantel.extensions.notes s1\"");
  }
}

TEST_F(VerifyTest, TheEntryAgainstTheSignedFiles) {
  // Each case below changes one member of a copy, so the member blamed must be the one changed.
  const Input good = Made({});
  Input tar = good;
  tar.entry.zip = "pkg/notes-1.2.0.tar";
  EXPECT_EQ(Verify(release_, tar).error().Text(), "entry.zip: entry: \"pkg/notes-1.2.0.tar\" does not name a .zip");
  Input dot_zip = good;
  // The name part is ".zip", which passes the entry's own check on the ending and fails only when
  // it is looked up in the signed sums.
  dot_zip.entry.zip = "dist/.zip";
  EXPECT_EQ(Verify(release_, dot_zip).error().Text(), "entry.zip: zip: .zip is not in the signed SHA256SUMS.txt");
  Input digest = good;
  // Well formed, so it passes the entry's form check and gets as far as the comparison with the
  // signed digest.
  digest.entry.sha256 = std::string(64, '0');
  EXPECT_EQ(Verify(release_, digest).error().Text(), "entry.sha256: zip: the entry's digest differs from the signed one");
  Input api = good;
  api.entry.api = 1;
  EXPECT_EQ(Verify(release_, api).error().Text(), "entry.api: agreement: extension.json says \"0\", the entry \"1\"");
  Input bad = good;
  // A stamp with a space fails in the entry's own checks. The error must keep both the kErrCatalog
  // identity and the separate parts that As returns.
  bad.entry.stamp = "a b";
  base::Result<Verified> v = Verify(release_, bad);
  EXPECT_TRUE(base::Is(v.error(), kErrCatalog));
  const VerifyError* ve = base::As<VerifyError>(v.error());
  ASSERT_NE(ve, nullptr);
  EXPECT_EQ(ve->file, "entry.stamp");
  EXPECT_EQ(ve->step, "entry");
}

TEST_F(VerifyTest, KeptEvidenceAndTheReceipt) {
  base::Result<Verified> v = Verify(release_, Made({}));
  ASSERT_TRUE(v.ok()) << v.error().Text();
  const Receipt r = v->MakeReceipt(kScopeAccount, "", base::Time::Date(2024, 5, 6, 7, 8, 9, 120000000, 3600), {});
  base::Result<Verified> kept = VerifyKept(release_, v->evidence, r);
  ASSERT_TRUE(kept.ok()) << kept.error().Text();
  // The manifest is read again from the zip kept in the evidence, and must come out byte for byte
  // the same.
  EXPECT_EQ(kept->manifest_json, v->manifest_json);

  struct Case {
    // Takes both records because they are compared with each other first. Changing r.stamp alone
    // stops at that comparison; changing both sides alike gets past it, and the chain then blames
    // the receipt's member. min_vantel has no counterpart in Evidence, so editing the receipt is
    // enough. The ToUpper row needs a key id with at least one letter from a to f, or the edit
    // changes nothing.
    void (*edit)(Receipt&, Evidence&);
    std::string want;
  } cases[] = {
      {[](Receipt& r, Evidence&) { r.stamp = "other"; }, "receipt.json: receipt: the receipt and the kept evidence disagree"},
      {[](Receipt& r, Evidence& e) { r.zip = e.zip_name = "a/b.zip"; }, "receipt.zip: receipt: \"a/b.zip\" is not a .zip name"},
      {[](Receipt& r, Evidence& e) { r.stamp = e.stamp = "other"; },
       "receipt.stamp: trusted comment: signed for \"vantel vantel.extensions.notes 20240102-abc123\", the entry "
       "names \"vantel vantel.extensions.notes other\""},
      {[](Receipt& r, Evidence& e) { r.sha256 = e.zip_sha256 = std::string(64, '1'); },
       "receipt.sha256: zip: the entry's digest differs from the signed one"},
      {[](Receipt& r, Evidence&) { r.min_vantel = "0.1"; },
       "receipt.min_vantel: entry: extension: catalog: the entry's min_vantel is not valid"},
      {[](Receipt& r, Evidence&) { r.key_id = base::strings::ToUpper(r.key_id); },
       "receipt.json: receipt: the receipt's key differs from the signature's"},
      {[](Receipt& r, Evidence&) { r.dev = true; }, "receipt.json: receipt: the receipt's key differs from the signature's"},
  };
  for (const Case& c : cases) {
    // Fresh copies for each row, so that edits do not pile up.
    Receipt rr = r;
    Evidence ev = v->evidence;
    c.edit(rr, ev);
    base::Result<Verified> bad = VerifyKept(release_, ev, rr);
    ASSERT_FALSE(bad.ok()) << c.want;
    EXPECT_EQ(bad.error().Text(), c.want);
  }
}

TEST_F(VerifyTest, TheReceiptAsWritten) {
  base::Result<Verified> v = Verify(release_, Made({}));
  ASSERT_TRUE(v.ok()) << v.error().Text();
  const std::map<std::string, base::json::Value> none;
  // The time is 07:08:09 at an offset of 3600 seconds, written as 06:08:09Z, and 120000000
  // nanoseconds are written as .12. The zero api and the empty min_ravudid, install_root and
  // options are left out, while dev is written even when false.
  Receipt r = v->MakeReceipt(kScopeAccount, "", base::Time::Date(2024, 5, 6, 7, 8, 9, 120000000, 3600), none);
  EXPECT_EQ(*base::json::Marshal(r),
            R"({"name":"notes","version":"1.2.0","stamp":"20240102-abc123","component":"vantel.extensions.notes",)"
            R"("min_vantel":"0.1.0","zip":"notes-1.2.0.zip","sha256":")" + v->evidence.zip_sha256 +
                R"(","key_id":")" + minisign::KeyIDHex(v->evidence.key_id) +
                R"(","dev":false,"scope":"account","installed_at":"2024-05-06T06:08:09.12Z"})");
  // Inserted with verbose first but written with host first, because the map orders its keys. The
  // receipt's text therefore does not depend on insertion order.
  std::map<std::string, base::json::Value> options{{"verbose", true}, {"host", "h"}};
  Receipt full = v->MakeReceipt(kScopeMachine, "/opt/x", base::Time::Date(2024, 5, 6), options);
  const std::string text = *base::json::Marshal(full);
  EXPECT_NE(text.find(R"("scope":"machine","install_root":"/opt/x","installed_at":"2024-05-06T00:00:00Z",)"
                      R"("options":{"host":"h","verbose":true}})"),
            std::string::npos)
      << text;
  options.clear();
  EXPECT_EQ(full.options.size(), 2u);  // a copy
}

TEST(VerifySums, Lines) {
  const std::string d(64, 'a');
  // The separator is exactly two characters, two spaces or a space and a star. A third space
  // belongs to the name, which gives " d", and a space inside a name is kept.
  base::Result<std::map<std::string, std::string>> ok = ParseSums(d + "  a b\n" + d + " *c\n" + d + "   d\n");
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ(*ok, (std::map<std::string, std::string>{{"a b", d}, {"c", d}, {" d", d}}));
  // The last line must end in a newline too, and neither empty text nor a blank line is allowed.
  // The explicit length 6 keeps the NUL inside the name, where a plain literal would stop at it.
  for (const std::string& bad : {std::string(), d + "  a", d + " a\n", std::string(64, 'A') + "  a\n", d + "  a\n\n",
                                d + "  a\n\n" + d + "  b\n", d + "  \n", d + "  a\rb\n", d + std::string("  a\0b\n", 6),
                                d.substr(1) + "  a\n"}) {
    base::Result<std::map<std::string, std::string>> r = ParseSums(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(base::Is(r.error(), kErrSumsFormat)) << bad;
  }
  // Both separators lead to the same name, so the second line is a duplicate. The message names
  // the file instead of using the format error.
  EXPECT_EQ(ParseSums(d + "  a\n" + d + " *a\n").error().Text(), "a listed twice");
}

TEST(VerifyMachO, Magic) {
  // Thin files are told by four bytes alone. After a universal magic the next four bytes are read
  // as a number in the magic's byte order: 2 passes, while 0 and 0x34 = 52 do not. The bfbafeca
  // rows mark the upper edge, 0x13 = 19 accepted and 0x14 = 20 refused. Bodies cut short inside
  // either field are refused.
  struct Case {
    std::string hex;
    bool macho;
  } cases[] = {
      {"feedface", true},         {"feedfacf", true},         {"cefaedfe", true},        {"cffaedfe07000001", true},
      {"cafebabe00000002", true}, {"cafebabe00000034", false}, {"cafebabe00000000", false}, {"cafebabe000000", false},
      {"bebafeca02000000", true}, {"bfbafeca13000000", true},  {"bfbafeca14000000", false}, {"cffaed", false},
      {"7f454c46", false},        {"", false},
  };
  for (const Case& c : cases) {
    std::string body;
    for (std::size_t i = 0; i < c.hex.size(); i += 2) body += static_cast<char>(std::stoi(c.hex.substr(i, 2), nullptr, 16));
    EXPECT_EQ(IsMachO(body), c.macho) << c.hex;
  }
}

}  // namespace
}  // namespace verify_test
}  // namespace vantel::extension
