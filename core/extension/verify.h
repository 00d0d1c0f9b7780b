// The package verification chain: a catalog entry and its three downloaded
// files become a Verified package only when the whole chain holds. The sums
// file carries a trusted key's signature whose trusted comment names the
// entry; the zip's digest is the signed one and the entry's; the zip holds
// exactly its inner sums file, the manifest and the manifest's payload, each
// matching its inner digest; the manifest agrees with the entry. Every
// failure is a VerifyError telling which file, entry member or receipt member
// is at fault. Pure functions of their arguments; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "core/extension/catalog.h"
#include "core/extension/manifest.h"
#include "core/extension/trust.h"
#include "core/extension/verify_error.h"

namespace vantel::extension {

inline constexpr std::string_view kScopeAccount = "account";
inline constexpr std::string_view kScopeMachine = "machine";

// The package's own names.
inline constexpr std::string_view kSumsFile = "SHA256SUMS.txt";
inline constexpr std::string_view kSigFile = "SHA256SUMS.txt.minisig";
inline constexpr std::string_view kInnerSums = "SHA256SUMS";
inline constexpr std::string_view kManifestFile = "extension.json";
// No zip entry is read beyond this.
inline constexpr std::size_t kMaxEntry = std::size_t(16) << 20;

// "not lines of a lower-case SHA-256 digest, two spaces and a name"
extern const base::Error& kErrSumsFormat;

// One payload file of a verified package.
struct File {
  std::string path;  // relative, '/'-separated
  uint32_t mode = 0644;  // 0755 when the zip records the owner-execute bit
  std::string body;  // empty when a kept package is checked again
  std::string sha256;
  bool macho = false;  // submitted to the code-signature check
};

// What the registry keeps to prove a version again later.
struct Evidence {
  std::string component;
  std::string stamp;
  std::string zip_name;
  std::string zip_sha256;
  minisign::KeyID key_id{};
  bool dev = false;  // signed by a key other than the release key
  std::string sums;
  std::string sig;
  std::string zip;
  // The digest of the zip's bytes when they were hashed as they were read;
  // the chain takes it when empty.
  std::string zip_read_digest;
  // In place of zip, a kept zip read in part (Installed::readKeptZip): its
  // size in bytes, of which only what the chain parses was filled in.
  // Never without zip_read_digest.
  std::shared_ptr<const char> zip_image;
  std::size_t zip_image_size = 0;
};

// receipt.json of an installed version.
struct Receipt {
  std::string name;
  std::string version;
  std::string stamp;
  std::string component;
  int64_t api = 0;
  std::string min_vantel;
  std::string min_ravudid;
  std::string zip;
  std::string sha256;
  std::string key_id;  // 16 lower-case hexadecimal digits
  bool dev = false;
  std::string scope;
  std::string install_root;
  base::Time installed_at;
  std::map<std::string, base::json::Value> options;  // a bool or a string each
};
VANTEL_JSON(Receipt, (name, "name"), (version, "version"), (stamp, "stamp"), (component, "component"),
            (api, "api", base::json::omitempty), (min_vantel, "min_vantel"),
            (min_ravudid, "min_ravudid", base::json::omitempty), (zip, "zip"), (sha256, "sha256"),
            (key_id, "key_id"), (dev, "dev"), (scope, "scope"), (install_root, "install_root", base::json::omitempty),
            (installed_at, "installed_at"), (options, "options", base::json::omitempty))

struct Verified {
  Manifest manifest;
  std::string manifest_json;  // the exact bytes of extension.json from the zip
  std::vector<File> files;    // in the manifest's payload order
  Evidence evidence;

  // The receipt of this package for a registry scope, installed at `at` (kept
  // in UTC) with the given option values.
  Receipt MakeReceipt(std::string_view scope, std::string install_root, base::Time at,
                      const std::map<std::string, base::json::Value>& options) const;
};

// A downloaded package: the entry's own checks, its zip key naming a .zip,
// then the chain.
base::Result<Verified> Verify(const Trust& keys, const Input& in);

// A kept package again, from the evidence and the receipt read back from the
// registry; failures about the entry are told against the receipt's members.
// The payload is not unpacked again: the zip is proved the verified one by
// its signed digest, and each File carries the digest the zip's inner sums
// list, no body, and no Mach-O mark (the placed bytes give it). A zip read
// in part is not kept in the result's evidence.
base::Result<Verified> VerifyKept(const Trust& keys, Evidence ev, const Receipt& r);

// --- steps, for the tests ---

// A sums file: name -> digest. kErrSumsFormat, or "<name> listed twice".
base::Result<std::map<std::string, std::string>> ParseSums(std::string_view text);

// Whether a body starts as a Mach-O file (thin or universal).
bool IsMachO(std::string_view body);

}  // namespace vantel::extension
