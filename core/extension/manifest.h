// The extension manifest: `extension.json` at the root of every package,
// read strictly. The first violation in a fixed order is the only one
// reported, as a ManifestError; a name problem names the offending member
// that sorts first, so the report does not depend on member order. Pure:
// nothing here reads a file, the environment or a clock; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "core/extension/command.h"
#include "core/extension/install_root.h"
#include "core/extension/manifest_sections.h"

namespace vantel::extension {

// A violated rule: where, as a path from the manifest's root ("files[2]",
// "hooks.install.file", "commands[1].flags[0].default"; the reader's own
// failures are "manifest"), and a short code ("not a safe relative path").
struct ManifestError {
  std::string field;
  std::string code;

  // "<field>: <code>"
  std::string Error() const { return field + ": " + code; }
};

// The error value of a violation: its text is Error(); callers find the
// record with base::As<ManifestError>.
base::Error ManifestFail(std::string field, std::string code);

struct Manifest {
  int64_t api = 0;  // 1 when the manifest has "api" (generation 1), else 0
  std::string name;
  std::string version;
  std::string min_vantel;
  std::string min_ravudid;  // "" when absent
  std::string target;
  InstallRoot install_root;
  std::vector<std::string> files;
  std::vector<std::string> permissions;
  std::vector<Command> commands;
  Hooks hooks;
  std::vector<Option> options;
  std::optional<Box> box;
  std::vector<Mark> marks;

  // The package's payload paths: the files, then the box files not yet
  // listed, then the install, update and remove hooks' files not yet listed.
  std::vector<std::string> Payload() const;
};

// The whole parse of an extension.json; the error is a ManifestError.
base::Result<Manifest> Parse(std::string_view data);

// A safe relative path: not empty, no leading slash, no backslash, no byte
// below 0x20, not exactly "extension.json" or "SHA256SUMS" (the package's own
// files at its root), and no empty, "." or ".." segment. Bytes from 0x7F up
// are allowed.
bool IsSafePath(std::string_view path);

// The host interface methods, the vocabulary of every permissions list.
inline constexpr std::string_view kHostMethods[] = {
    "boxes.list",      "boxes.resolve",     "boxes.marked",        "box.extensions",
    "ext.socket.add",  "ext.socket.remove", "ext.socket.list",     "ext.call",
    "state.get",       "state.set",         "files.retire",        "log",
    "sessions.list",   "sessions.local.list", "sessions.local.get", "ssh.routes.list"};

}  // namespace vantel::extension
