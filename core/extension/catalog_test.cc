/*
 * Checks the rules for catalog entries without any network. The cases start from the valid entry
 * that Good builds, spoil it and compare the exact error text, which also fixes the order of the
 * checks: fields, then keys, then the component against the name. IsSafeKey is tried directly on
 * the keys that must pass.
 */
#include "core/extension/catalog.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "core/extension/verify_error.h"

namespace vantel::extension {
namespace catalog_test {
namespace {

// Has to pass Check as it stands, or the failures below could come from something other than the
// edit. It leaves api at 0 and min_ravudid empty, both of which are allowed.
Entry Good() {
  Entry e;
  e.name = "notes";
  e.component = "vantel.extensions.notes";
  e.version = "1.2.0";
  e.stamp = "20240102-abc";
  e.min_vantel = "0.1.0";
  e.zip = "pkg/notes-1.2.0.zip";
  e.sha256 = std::string(64, 'a');
  e.sums = "pkg/SHA256SUMS.txt";
  e.sig = "pkg/SHA256SUMS.txt.minisig";
  e.manifest = "pkg/extension.json";
  return e;
}

TEST(CatalogEntry, FieldsInTheirOrder) {
  EXPECT_FALSE(Good().Check());
  // Some values fail on one detail: "1.2" lacks a third number, "01.2.0" has a leading zero,
  // "v1.0.0" has a prefix. The two long hashes part the rules for letter case (64 characters, one
  // a capital) and length (63).
  struct Case {
    void (*edit)(Entry&);
    std::string member;
  } cases[] = {
      {[](Entry& e) { e.name = "Notes"; }, "name"},
      {[](Entry& e) { e.name = "1notes"; }, "name"},
      {[](Entry& e) { e.name = ""; }, "name"},
      {[](Entry& e) { e.component = "vantel.extension.notes"; }, "component"},
      {[](Entry& e) { e.component = "vantel.extensions."; }, "component"},
      {[](Entry& e) { e.version = "1.2"; }, "version"},
      {[](Entry& e) { e.version = "01.2.0"; }, "version"},
      {[](Entry& e) { e.stamp = "a b"; }, "stamp"},
      {[](Entry& e) { e.stamp = "a\tb"; }, "stamp"},
      {[](Entry& e) { e.stamp = "a\rb"; }, "stamp"},
      {[](Entry& e) { e.stamp = ""; }, "stamp"},
      {[](Entry& e) { e.api = 2; }, "api"},
      {[](Entry& e) { e.api = -1; }, "api"},
      {[](Entry& e) { e.min_vantel = ""; }, "min_vantel"},
      {[](Entry& e) { e.min_ravudid = "v1.0.0"; }, "min_ravudid"},
      {[](Entry& e) { e.sha256 = std::string(63, 'a') + "A"; }, "sha256"},
      {[](Entry& e) { e.sha256 = std::string(63, 'a'); }, "sha256"},
      // The first in the fixed order is reported.
      {[](Entry& e) { e.sha256 = ""; e.stamp = "a b"; }, "stamp"},
  };
  for (const Case& c : cases) {
    Entry e = Good();
    c.edit(e);
    base::Error err = e.Check();
    ASSERT_TRUE(err) << c.member;
    EXPECT_EQ(err.Text(), "entry." + c.member + ": entry: extension: catalog: the entry's " + c.member + " is not valid");
    EXPECT_TRUE(base::Is(err, kErrCatalog));
    // The step and the file must be readable from the error itself, not only from its text.
    const VerifyError* ve = base::As<VerifyError>(err);
    ASSERT_NE(ve, nullptr);
    EXPECT_EQ(ve->file, "entry." + c.member);
    EXPECT_EQ(ve->step, "entry");
  }
  Entry ok = Good();
  ok.min_ravudid = "";
  // The other accepted value besides 0.
  ok.api = 1;
  EXPECT_FALSE(ok.Check());
}

TEST(CatalogEntry, KeysThenComponent) {
  for (const std::string bad : {"/a.zip", "a/../b.zip", "a//b.zip", "a/./b.zip", "a:b", "a?b", "a#b", "a\\b", "", "a/"}) {
    Entry e = Good();
    e.zip = bad;
    // The signature key is bad as well, yet the zip is reported, because checkKeys looks at it
    // first.
    e.sig = "/also-bad";
    base::Error err = e.Check();
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.Text(), "entry.zip: entry: extension: catalog: download key " + base::Quote(bad) +
                              " is not a plain relative key");
  }
  // A CR passes here since control bytes are left to the request, and "..a" is not the segment
  // "..".
  for (const std::string ok : {"a/b.zip", "extension.json", "a\rb.zip", "..a/b", "a b"}) {
    EXPECT_TRUE(IsSafeKey(ok)) << ok;
  }
  Entry e = Good();
  // The manifest key is checked last of the four, although Download does not fetch it.
  e.manifest = "../m";
  EXPECT_EQ(e.Check().Text(),
            "entry.manifest: entry: extension: catalog: download key \"../m\" is not a plain relative key");

  // A component of another extension passes the field checks alone.
  Entry other = Good();
  other.name = "tool";
  other.component = "vantel.extensions.other";
  EXPECT_FALSE(other.checkFields());
  base::Error err = other.Check();
  EXPECT_EQ(err.Text(),
            "entry.component: entry: extension: catalog: component \"vantel.extensions.other\" is not "
            "vantel.extensions.tool");
  EXPECT_TRUE(base::Is(err, kErrCatalog));
}

}  // namespace
}  // namespace catalog_test
}  // namespace vantel::extension
