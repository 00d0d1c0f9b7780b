// The catalog: one list of package versions per release channel on the
// download host, and per version three files (the zip, its signed sums file
// and that file's signature). Every entry is checked before anything is
// fetched for it, and every fetch is capped. No state; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/https.h"
#include "base/json.h"
#include "base/result.h"

namespace vantel::extension {

extern const base::Error& kErrCatalog;  // "extension: catalog"

// The catalog base address of this build (a build setting), used when a
// catalog names none.
extern const std::string_view kCatalogBaseSetting;

// The catalog base this program reads: the setting; only in a test build
// (VANTEL_TEST_ADDRESSES) does a non-empty VANTEL_TEST_CATALOG_BASE replace it.
std::string CatalogBase();

// "vantel.extensions.": every component name begins so, on both channels.
inline constexpr std::string_view kComponentPrefix = "vantel.extensions.";

// One package version on offer.
struct Entry {
  std::string name;
  std::string component;
  std::string version;
  std::string stamp;
  int64_t api = 0;
  std::string min_vantel;
  std::string min_ravudid;
  std::string zip;       // download keys, relative to the host's base
  std::string sha256;
  std::string sums;      // "sha256sums"
  std::string sig;       // "minisig"
  std::string manifest;  // checked, never fetched here

  // checkFields, then checkKeys, then checkComponent.
  base::Error Check() const;
  // name, component, version, stamp, api, min_vantel, min_ravudid, sha256 in
  // turn: "entry.<member>: entry: extension: catalog: the entry's <member>
  // is not valid".
  base::Error checkFields() const;
  // zip, sha256sums, minisig, manifest in turn must be plain relative keys.
  base::Error checkKeys() const;
  // component must be the prefix and the name.
  base::Error checkComponent() const;
};
VANTEL_JSON(Entry, (name, "name"), (component, "component"), (version, "version"), (stamp, "stamp"),
            (api, "api", base::json::omitempty), (min_vantel, "min_vantel"),
            (min_ravudid, "min_ravudid", base::json::omitempty), (zip, "zip"), (sha256, "sha256"),
            (sums, "sha256sums"), (sig, "minisig"), (manifest, "manifest"))

// A channel's list.
struct CatalogList {
  std::string channel;  // not compared with the channel asked for
  std::string updated;  // not interpreted
  std::vector<Entry> extensions;
};
VANTEL_JSON(CatalogList, (channel, "channel"), (updated, "updated"), (extensions, "extensions"))

// What Download fetched for one entry.
struct Input {
  Entry entry;
  std::string zip;
  std::string sums;
  std::string sig;
};

// Not empty; none of \ : ? #; no leading '/'; no empty, "." or ".." segment.
// Control bytes pass (the request refuses them).
bool IsSafeKey(std::string_view key);

struct Catalog {
  std::string base;           // empty: kCatalogBaseSetting
  base::https::Client client;
  int64_t max_blob = 0;       // the largest package file; 0 or less: 64 MiB

  // <base>/extensions/<channel>.json, at most 1 MiB, every entry checked.
  base::Result<CatalogList> List(const base::Context& ctx, std::string_view channel) const;
  // The entry checked, then its minisig, sha256sums and zip, each capped.
  base::Result<Input> Download(const base::Context& ctx, const Entry& entry) const;
  // One fetch: exactly 200, at most limit bytes.
  base::Result<std::string> get(const base::Context& ctx, std::string_view key, int64_t limit) const;
};

}  // namespace vantel::extension
