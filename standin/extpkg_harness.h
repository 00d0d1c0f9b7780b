// The extension package stand-ins from C++ tests: signed catalogs made by
// standin/extpkg/mkpkg.py with the build's test keys, and the download host
// standin/extpkg/serve.py serving one over HTTPS on 127.0.0.1.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/result.h"
#include "base/testing.h"

namespace vantel::standin {

// The minisign key pairs the build made at configure time: "release" (the
// compiled-in release key's) and "other" (a second key). Empty when the build
// was given a release key of its own and so has no test pair.
std::string TestKeyPath(const std::string& pair, bool secret);
bool HaveTestKeys();

// The signature file minisign writes for message (prehashed, or in the legacy
// form), signed with a test pair.
base::Result<std::string> MinisignSign(const std::string& pair, const std::string& message,
                                       const std::string& trusted_comment, bool legacy = false);

struct CatalogOptions {
  std::vector<std::string> faults;  // mkpkg.py's --fault names
  std::string key = "release";      // the pair that signs
  std::vector<std::string> extra;   // more mkpkg.py words (--stamp X, --payload-size N, ...)
};

// Writes a catalog folder (extensions/<channel>.json, pkg/...) into out.
base::Error MakeCatalog(const std::string& out, const CatalogOptions& opts = {});

// Writes one zip from a JSON layout (see mkpkg.py).
base::Result<std::string> MakeZip(const std::string& layout_json);

// The folder of a fixture package under standin/extpkg ("demo").
std::string FixtureDir(const std::string& name);

// Signs a fixture folder as a package (mkpkg.py --from), serves it and
// installs it into home's registry of the channel ("production" or "beta")
// with ext-check install, as a user would have it.
base::Error InstallFixture(const std::string& home, const std::string& name,
                           const std::string& channel = "production");
// The same from a package folder of the test's own (a fixture changed for it).
base::Error InstallFixtureFrom(const std::string& home, const std::string& dir, const std::string& name,
                               const std::string& channel = "production");

class CatalogServer {
  struct Tag {};

 public:
  // Serves root; each answer is "PATH=ANSWER" (serve.py's --answer). A
  // plain server speaks HTTP without TLS (serve.py's --plain).
  static base::Result<std::unique_ptr<CatalogServer>> Start(const std::string& root,
                                                            const std::vector<std::string>& answers = {},
                                                            bool plain = false);
  CatalogServer(Tag, std::unique_ptr<testing::TempDir> state, base::Process proc, int port, bool plain);
  ~CatalogServer();
  CatalogServer(const CatalogServer&) = delete;
  CatalogServer& operator=(const CatalogServer&) = delete;

  // "https://127.0.0.1:PORT" ("http://" for a plain server)
  std::string base() const;
  int port() const { return port_; }
  // The certificate to trust.
  std::string cert_path() const { return state_->Join("cert.pem"); }
  // The paths requested so far, in order.
  std::vector<std::string> Requests() const;

 private:
  std::unique_ptr<testing::TempDir> state_;
  std::optional<base::Process> proc_;
  int port_ = 0;
  bool plain_ = false;
};

}  // namespace vantel::standin
