#include "cli/internal/transfers/transfer/upload_dest.h"

#include "base/fd.h"
#include "base/format.h"
#include "base/utf8.h"
#include "cli/internal/routes/daemon_version/daemon_version.h"
#include "cli/internal/composing/paste_classify/paste_classify.h"

namespace vantel::transfer {

const base::Error& kErrUploadPackExceedsMax = base::Sentinel("upload: pack exceeds max-upload cap");

bool ravudidSupportsDatedUpload(std::string_view version) {
  return daemon_version::RavudidAtLeast(version, kDatedUploadSince);
}

namespace {

bool keptByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

std::string twoDigits(int n) { return base::Sprintf("%02d", n); }

}  // namespace

std::string sanitizeUploadBase(std::string_view name) {
  std::string out;
  bool in_run = false;
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (keptByte(c)) {
      out.push_back(static_cast<char>(c));
      in_run = false;
      ++i;
      continue;
    }
    // One character, however many bytes it takes (an invalid byte is one).
    i += std::max<std::size_t>(1, base::utf8::DecodeRune(name.substr(i)).size);
    if (!in_run) out.push_back('_');
    in_run = true;
  }
  if (out.empty() || out.front() == '.') out = "_" + (out.empty() ? std::string() : out.substr(1));
  if (out.size() > 230) out.resize(230);
  return out;
}

std::string uploadDest(base::Time t, std::string_view name) {
  const base::Time local = t.Local();
  return "uploads/" + local.FormatDate() + "/" + twoDigits(local.Hour()) + "-" + twoDigits(local.Minute()) + "-" +
         sanitizeUploadBase(name);
}

std::string uploadDestAt(base::Time t, std::string_view base, bool folder, std::string_view version) {
  std::string dest = folder ? "uploads/" + std::string(base) : std::string(base);
  if (ravudidSupportsDatedUpload(version)) dest = uploadDest(t, base);
  if (folder) dest += "/";
  return dest;
}

std::string intoUploadDest(base::Time t, std::string_view into, std::string_view source_name,
                           std::string_view suffix) {
  std::string file = "paste-" + std::to_string(t.Unix()) + "-" + std::string(suffix);
  if (const std::string ext = paste_classify::ExtFromPath(source_name); !ext.empty()) {
    const std::string with = file + "." + sanitizeUploadBase(ext);
    if (with.size() <= 255) file = with;
  }
  return ".tmp/" + std::string(into) + "/" + t.UTC().FormatDate() + "/" + file;
}

std::string remoteUploadDisplayPath(std::string_view root, std::string_view dest) {
  std::string rel(dest);
  if (!rel.starts_with("uploads/") && !rel.starts_with(".tmp/")) rel = "uploads/" + rel;
  if (root.empty()) return "~/.vantel/" + rel;
  while (root.ends_with('/')) root.remove_suffix(1);
  return std::string(root) + "/" + rel;
}

base::Error FdWriter::Write(std::string_view data) { return base::WriteFull(fd_, data); }

base::Error cappedWriter::Write(std::string_view data) {
  if (!cancel_.IsNil() && cancel_.Closed()) return kErrCancelled;
  if (max_ > 0 && written_ + static_cast<std::int64_t>(data.size()) > max_) return kErrUploadPackExceedsMax;
  VANTEL_TRY(w_.Write(data));
  written_ += static_cast<std::int64_t>(data.size());
  return {};
}

}  // namespace vantel::transfer
