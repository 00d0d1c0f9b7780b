// Packages for the tests: catalogs made by standin/extpkg/mkpkg.py with the
// build's test keys and read back as a download gives them, and packages of
// a zip of one's own, summed and signed with the release test key.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "core/extension/catalog.h"
#include "core/extension/trust.h"
#include "core/extension/verify_error.h"
#include "standin/extpkg_harness.h"

namespace vantel::extension {

// The permission bits of path itself (not following a link); 0 when missing.
inline uint32_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The public keys of test pairs ("release", "other").
inline Trust Keys(const std::vector<std::string>& pairs) {
  Trust keys;
  for (const std::string& p : pairs) {
    base::Result<std::string> text = base::ReadFile(standin::TestKeyPath(p, false));
    EXPECT_TRUE(text.ok());
    base::Result<minisign::PublicKey> k = minisign::ParsePublicKey(base::strings::Split(*text, "\n").at(1));
    EXPECT_TRUE(k.ok());
    keys.push_back(*k);
  }
  return keys;
}

// A catalog folder read back as the download would give it.
inline Input Load(const std::string& dir) {
  Input in;
  CatalogList list;
  EXPECT_FALSE(base::json::Unmarshal(testing::ReadFileOrEmpty(dir + "/extensions/production.json"), list));
  EXPECT_EQ(list.extensions.size(), 1u);
  if (list.extensions.empty()) return in;
  in.entry = list.extensions[0];
  in.zip = testing::ReadFileOrEmpty(dir + "/" + in.entry.zip);
  in.sums = testing::ReadFileOrEmpty(dir + "/" + in.entry.sums);
  in.sig = testing::ReadFileOrEmpty(dir + "/" + in.entry.sig);
  return in;
}

// A catalog made with opts, read back.
inline Input Made(const standin::CatalogOptions& opts) {
  testing::TempDir dir;
  base::Error err = standin::MakeCatalog(dir.path(), opts);
  EXPECT_FALSE(err) << err.Text();
  return Load(dir.path());
}

// A package of one's own zip, summed and signed with the release key.
inline Input Signed(const std::string& zip_spec, const std::string& comment = "vantel vantel.extensions.notes s1") {
  // The default catalog's entry, made once: only its zip, sums and
  // signature change here, and each catalog made is a run of mkpkg.py.
  static const Input base = Made({});
  Input in = base;
  base::Result<std::string> zip = standin::MakeZip(zip_spec);
  EXPECT_TRUE(zip.ok()) << zip.error().Text();
  in.zip = *zip;
  in.sums = Digest(in.zip) + "  notes-1.2.0.zip\n";
  base::Result<std::string> sig = standin::MinisignSign("release", in.sums, comment);
  EXPECT_TRUE(sig.ok()) << sig.error().Text();
  in.sig = *sig;
  in.entry.stamp = "s1";
  in.entry.sha256 = Digest(in.zip);
  return in;
}

// The faults mkpkg.py makes and the failure each gives, whether verified in
// process or installed by ext-check.
struct PackageFault {
  std::string fault;
  std::string err;
};

// What the signature does not cover: its own file and the sums it signs.
inline const std::vector<PackageFault> kSignatureFaults = {
    {"sums-edited", "SHA256SUMS.txt: signature: minisign: signature verification failed"},
    {"other-key", "SHA256SUMS.txt.minisig: signature: minisign: signed by another key"},
    {"comment-edited", "SHA256SUMS.txt.minisig: signature: minisign: trusted comment verification failed"},
    {"ed-relabel",
     "SHA256SUMS.txt.minisig: signature: minisign: malformed signature file: algorithm \"Ed\" does not match the "
     "signature"},
    {"two-newlines",
     "SHA256SUMS.txt.minisig: signature: minisign: malformed signature file: not the four lines minisign writes"},
};

// Links of the chain from the signature to the entry that do not match.
inline const std::vector<PackageFault> kChainFaults = {
    {"other-stamp",
     "entry.stamp: trusted comment: signed for \"vantel vantel.extensions.notes another-stamp\", the entry names "
     "\"vantel vantel.extensions.notes 20240102-abc123\""},
    {"zip-byte", "notes-1.2.0.zip: zip: checksum mismatch with the signed SHA256SUMS.txt"},
    {"unlisted-manifest", "extension.json: inner sums: in the zip, not in SHA256SUMS"},
    {"entry-version", "entry.version: agreement: extension.json says \"1.2.0\", the entry \"1.2.1\""},
};

// What a signed zip may not hold.
inline const std::vector<PackageFault> kZipFaults = {
    {"link", "bin/tool: zip: not a regular file"},
    {"dotdot", "../x: zip: not a safe relative path"},
    {"duplicate", "bin/tool: zip: in the zip twice"},
    {"big", "data/big: zip: larger than 16777216 bytes"},
};

inline const char* const kManifest =
    R"({"name": "notes", "version": "1.2.0", "min_vantel": "0.1.0", "target": "linux-amd64", "install_root": "~/.local/bin", "files": ["bin/tool"]})";

// An entry list of a zip layout: SHA256SUMS listing `listed` (name -> body as
// written in the zip), then the given entries.
inline std::string ZipLayout(const std::vector<std::pair<std::string, std::string>>& files,
                 const std::vector<std::pair<std::string, std::string>>& listed, const std::string& extra = "") {
  std::string sums;
  for (const auto& [name, body] : listed) sums += Digest(body) + "  " + name + "\\n";
  std::string layout = R"([{"name": "SHA256SUMS", "data": ")" + sums + R"("})";
  for (const auto& [name, body] : files) {
    layout += R"(, {"name": ")" + name + R"(", "data": )" + base::json::Marshal(body).value() + "}";
  }
  return layout + extra + "]";
}

}  // namespace vantel::extension
