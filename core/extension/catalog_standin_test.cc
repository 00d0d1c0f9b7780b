// The catalog against the download host stand-in (standin/extpkg/serve.py)
// over HTTPS on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "core/extension/catalog.h"
#include "standin/extpkg_harness.h"

namespace vantel::extension {
namespace catalog_standin_test {
namespace {

// A template whose two markers EntryJSON fills in. %MORE% stands directly after the last member,
// so text put there has to begin with a comma.
const char* const kEntry = R"({"name": "notes", "component": "vantel.extensions.notes", "version": "1.2.0",
  "stamp": "s1", "min_vantel": "0.1.0", "zip": "pkg/notes.zip", "sha256": "%SHA%",
  "sha256sums": "pkg/SHA256SUMS.txt", "minisig": "pkg/SHA256SUMS.txt.minisig", "manifest": "pkg/extension.json"%MORE%})";

// With no arguments this gives an entry that passes Entry::Check.
std::string EntryJSON(const std::string& more = "", const std::string& sha = std::string(64, 'a')) {
  std::string e = kEntry;
  // 5 and 6 are the lengths of the markers. The second marker is searched for after the first is
  // replaced, so the shift in its position does no harm.
  e.replace(e.find("%SHA%"), 5, sha);
  e.replace(e.find("%MORE%"), 6, more);
  return e;
}

// The channel given here is only the one written in the document; the one asked for is decided by
// the file name passed to Put.
std::string ListJSON(const std::string& entry, const std::string& channel = "production") {
  return R"({"channel": ")" + channel + R"(", "updated": "x", "extensions": [)" + entry + "]}\n";
}

// Serves a temporary directory to a Catalog. The server answers from the files as they are at the
// time of a request, so a test may Put or Remove them while it runs.
class CatalogServe : public ::testing::Test {
 protected:
  void SetUp() override {
    // A base::Error is true when it holds a failure, hence ASSERT_FALSE for success.
    ASSERT_FALSE(base::MkdirAll(root_.Join("extensions")));
    ASSERT_FALSE(base::MkdirAll(root_.Join("pkg")));
  }
  // An answer has the form path=reply and stands in for a file: "=204" gives that status, "=big:N"
  // a body of N bytes. Calls are wrapped in ASSERT_NO_FATAL_FAILURE because a failed ASSERT leaves
  // only this function, and the test would go on with a null server_.
  void Serve(const std::vector<std::string>& answers = {}) {
    auto s = standin::CatalogServer::Start(root_.path(), answers);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    server_ = std::move(*s);
    cat_.base = server_->base();
    // The server's own certificate serves as the CA file, so that the client accepts the
    // connection.
    cat_.client.ca_file = server_->cert_path();
  }
  void Put(const std::string& rel, const std::string& body) { ASSERT_FALSE(base::WriteFile(root_.Join(rel), body)); }
  std::string Addr(const std::string& rel) const { return server_->base() + "/" + rel; }

  testing::TempDir root_;
  std::unique_ptr<standin::CatalogServer> server_;
  Catalog cat_;
};

TEST_F(CatalogServe, ListChecksTheChannelBeforeAnyRequest) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  base::Result<CatalogList> r = cat_.List(base::Background(), "stable");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), kErrCatalog));
  EXPECT_EQ(r.error().Text(), "extension: catalog: channel: unknown channel \"stable\", want \"production\" or \"beta\"");
  // The empty log shows that the name was refused before anything was sent.
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(CatalogServe, ListOfAnotherChannelNameAndTrailingSlashes) {
  // The document calls itself beta but is served as production; List takes it and hands the name
  // on unchanged.
  Put("extensions/production.json", ListJSON(EntryJSON(), "beta"));
  ASSERT_NO_FATAL_FAILURE(Serve());
  // The extra slashes must not show up in the logged request path below.
  cat_.base += "///";
  base::Result<CatalogList> r = cat_.List(base::Background(), "production");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_EQ(r->extensions.size(), 1u);
  EXPECT_EQ(r->channel, "beta");
  EXPECT_EQ(r->extensions[0].stamp, "s1");
  EXPECT_EQ(server_->Requests(), std::vector<std::string>{"/extensions/production.json"});
}

TEST_F(CatalogServe, ListIsReadToOneMebibyte) {
  std::string list = ListJSON(EntryJSON());
  // Pads with spaces before the final newline up to exactly 1048576 bytes. Space after the
  // document is still valid JSON, so only the size is under test.
  list.insert(list.size() - 1, std::string((1 << 20) - list.size(), ' '));
  ASSERT_EQ(list.size(), 1u << 20);
  Put("extensions/production.json", list);
  // One byte more than the cap, for the beta list.
  list.insert(list.size() - 1, " ");
  Put("extensions/beta.json", list);
  ASSERT_NO_FATAL_FAILURE(Serve());
  base::Result<CatalogList> exact = cat_.List(base::Background(), "production");
  EXPECT_TRUE(exact.ok()) << exact.error().Text();
  base::Result<CatalogList> over = cat_.List(base::Background(), "beta");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Text(), "extension: catalog: " + Addr("extensions/beta.json") + ": larger than 1048576 bytes");
}

TEST_F(CatalogServe, ListStatusAndBody) {
  Put("extensions/beta.json", "not json\n");
  // 204 is a success status too, but get takes nothing except 200.
  ASSERT_NO_FATAL_FAILURE(Serve({"/extensions/production.json=204"}));
  base::Result<CatalogList> empty = cat_.List(base::Background(), "production");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Text(), "extension: catalog: " + Addr("extensions/production.json") + ": HTTP 204");
  base::Result<CatalogList> bad = cat_.List(base::Background(), "beta");
  ASSERT_FALSE(bad.ok());
  // The parser complains about 'o' and not 'n', because "not" begins like the literal null.
  EXPECT_TRUE(bad.error().Text().starts_with("extension: catalog: beta list: invalid character 'o'"))
      << bad.error().Text();
  ASSERT_FALSE(base::Remove(root_.Join("extensions/beta.json")));
  base::Result<CatalogList> gone = cat_.List(base::Background(), "beta");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Text(), "extension: catalog: " + Addr("extensions/beta.json") + ": HTTP 404");
}

TEST_F(CatalogServe, OneBadEntryFailsTheList) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  // The added text repeats a member the template already has, such as stamp or min_vantel; the
  // later one wins, so it overrides the good value. The last hash has the right length, 64, and
  // fails for its capital F alone.
  struct Case {
    std::string entry;
    std::string want;
  } cases[] = {
      {EntryJSON(R"(, "stamp": "a b")"),
       "extension: catalog: production list: notes: entry.stamp: entry: extension: catalog: the entry's stamp is not valid"},
      {EntryJSON(R"(, "api": 2)"),
       "extension: catalog: production list: notes: entry.api: entry: extension: catalog: the entry's api is not valid"},
      {EntryJSON(R"(, "min_vantel": "")"),
       "extension: catalog: production list: notes: entry.min_vantel: entry: extension: catalog: the entry's "
       "min_vantel is not valid"},
      {EntryJSON("", std::string(63, 'a') + "F"),
       "extension: catalog: production list: notes: entry.sha256: entry: extension: catalog: the entry's sha256 is "
       "not valid"},
  };
  for (const Case& c : cases) {
    // A valid entry stands before the broken one, so the failure shows that it does not save the
    // list.
    Put("extensions/production.json", ListJSON(EntryJSON() + ", " + c.entry));
    base::Result<CatalogList> r = cat_.List(base::Background(), "production");
    ASSERT_FALSE(r.ok()) << c.entry;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // Members it does not know are passed over; an empty min_ravudid is none.
  Put("extensions/production.json", ListJSON(EntryJSON(R"(, "min_ravudid": "", "colour": "red")")));
  EXPECT_TRUE(cat_.List(base::Background(), "production").ok());
}

TEST_F(CatalogServe, DownloadFetchesTheSignatureFirst) {
  Put("pkg/SHA256SUMS.txt", "sums\n");
  Put("pkg/SHA256SUMS.txt.minisig", "sig\n");
  Put("pkg/notes.zip", "zip");
  ASSERT_NO_FATAL_FAILURE(Serve());
  CatalogList list;
  // Decoded directly and not through List, so that the request log holds only what Download asks
  // for.
  ASSERT_FALSE(base::json::Unmarshal(ListJSON(EntryJSON()), list));
  const Entry& entry = list.extensions[0];
  base::Result<Input> in = cat_.Download(base::Background(), entry);
  ASSERT_TRUE(in.ok()) << in.error().Text();
  EXPECT_EQ(in->sig, "sig\n");
  EXPECT_EQ(in->sums, "sums\n");
  EXPECT_EQ(in->zip, "zip");
  EXPECT_EQ(in->entry.name, "notes");
  EXPECT_EQ(server_->Requests(), (std::vector<std::string>{"/pkg/SHA256SUMS.txt.minisig", "/pkg/SHA256SUMS.txt",
                                                            "/pkg/notes.zip"}));

  // A missing zip is told once the two small files have come.
  ASSERT_FALSE(base::Remove(root_.Join("pkg/notes.zip")));
  base::Result<Input> no_zip = cat_.Download(base::Background(), entry);
  ASSERT_FALSE(no_zip.ok());
  EXPECT_EQ(no_zip.error().Text(), "extension: catalog: " + Addr("pkg/notes.zip") + ": HTTP 404");
  // Three requests from the first download and three from this one, as the missing zip was asked
  // for as well.
  EXPECT_EQ(server_->Requests().size(), 6u);

  // A key is sent percent-encoded; one with a control byte is never sent.
  Entry spaced = entry;
  spaced.zip = "pkg/a b.zip";
  base::Result<Input> encoded = cat_.Download(base::Background(), spaced);
  EXPECT_EQ(encoded.error().Text(), "extension: catalog: " + Addr("pkg/a%20b.zip") + ": HTTP 404");
  EXPECT_EQ(server_->Requests().back(), "/pkg/a%20b.zip");
  Entry raw_cr = entry;
  raw_cr.zip = "pkg/notes\r.zip";
  // Counted beforehand, so the check below sees only the requests of this last download.
  const std::size_t before = server_->Requests().size();
  base::Result<Input> cr = cat_.Download(base::Background(), raw_cr);
  ASSERT_FALSE(cr.ok());
  // The shown address escapes the CR as %0D, while the client's own message quotes the address it
  // was given, with the CR still raw in it.
  EXPECT_EQ(cr.error().Text(), "extension: catalog: " + Addr("pkg/notes%0D.zip") + ": parse \"" +
                                   Addr("pkg/notes\\r.zip") + "\": invalid control character in URL");
  EXPECT_EQ(server_->Requests().size(), before + 2);  // the signature and the sums only
}

TEST_F(CatalogServe, PackageFilesAreReadTo64Mebibytes) {
  Put("pkg/SHA256SUMS.txt", "sums\n");
  Put("pkg/SHA256SUMS.txt.minisig", "sig\n");
  // 67108864 is 64 << 20, exactly the default cap; the second file is one byte larger.
  ASSERT_NO_FATAL_FAILURE(Serve({"/pkg/notes.zip=big:67108864", "/pkg/big.zip=big:67108865"}));
  CatalogList list;
  ASSERT_FALSE(base::json::Unmarshal(ListJSON(EntryJSON()), list));
  Entry entry = list.extensions[0];
  base::Result<Input> in = cat_.Download(base::Background(), entry);
  ASSERT_TRUE(in.ok()) << in.error().Text();
  EXPECT_EQ(in->zip.size(), std::size_t(64) << 20);
  entry.zip = "pkg/big.zip";
  base::Result<Input> over = cat_.Download(base::Background(), entry);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Text(), "extension: catalog: " + Addr("pkg/big.zip") + ": larger than 67108864 bytes");
  // A cap of its own.
  cat_.max_blob = 3;
  // The signature is fetched first and "sig\n" is four bytes, one over the cap, so the error names
  // it and not the zip.
  base::Result<Input> small = cat_.Download(base::Background(), entry);
  EXPECT_EQ(small.error().Text(), "extension: catalog: " + Addr("pkg/SHA256SUMS.txt.minisig") + ": larger than 3 bytes");
}

}  // namespace
}  // namespace catalog_standin_test
}  // namespace vantel::extension
