// Where uploads land on the box, relative to the daemon's upload root, and
// how that place is shown; the byte-capped writer folders are packed
// through. A trailing slash marks a folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "base/timefmt.h"
#include "cli/internal/transfers/transfer/transfer_errors.h"

namespace vantel::transfer {

// The daemon version that brought dated upload folders.
inline constexpr std::string_view kDatedUploadSince = "v0.1.30";
// "dev", or a stamped version of v0.1.30 or later.
bool ravudidSupportsDatedUpload(std::string_view version);

// Letters, digits, ".", "_" and "-" stay; each run of other characters
// becomes one "_"; a name that is empty or begins with a dot gets "_" in
// place of its first character; at most 230 bytes.
std::string sanitizeUploadBase(std::string_view name);

// "uploads/<local date>/<HH-MM>-<sanitised name>".
std::string uploadDest(base::Time t, std::string_view name);
// A dated daemon: uploadDest; an older one: the file's base name as it is,
// "uploads/<name>" for a folder. A folder's destination ends in "/".
std::string uploadDestAt(base::Time t, std::string_view base, bool folder, std::string_view version);
// ".tmp/<into>/<UTC date>/paste-<unix seconds>-<suffix>[.<ext>]", the
// source's extension kept only while the file name stays within 255 bytes.
std::string intoUploadDest(base::Time t, std::string_view into, std::string_view source_name,
                           std::string_view suffix);
// The root (trailing slashes dropped), "/" and the destination, which gets
// "uploads/" in front unless it begins with "uploads/" or ".tmp/"; without a
// root "~/.vantel/" in place of the root.
std::string remoteUploadDisplayPath(std::string_view root, std::string_view dest);

// Writes every byte to an open descriptor (not owned).
class FdWriter final : public base::Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  base::Error Write(std::string_view data) override;

 private:
  int fd_;
};

// "upload: pack exceeds max-upload cap"
extern const base::Error& kErrUploadPackExceedsMax;

// Passes bytes on to w while they stay within max (0 or less: no cap): a
// write that would pass it writes nothing and fails with
// kErrUploadPackExceedsMax; a fired cancel signal fails with kErrCancelled.
class cappedWriter final : public base::Writer {
 public:
  cappedWriter(base::Writer& w, std::int64_t max, Cancel cancel = Cancel::Nil())
      : w_(w), max_(max), cancel_(std::move(cancel)) {}
  base::Error Write(std::string_view data) override;
  std::int64_t written() const { return written_; }

 private:
  base::Writer& w_;
  std::int64_t written_ = 0;
  std::int64_t max_;
  Cancel cancel_;
};

}  // namespace vantel::transfer
