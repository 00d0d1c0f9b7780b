#include "cli/internal/composing/paste_rules/paste_resolve.h"

#include <algorithm>

#include "base/format.h"
#include "cli/internal/composing/paste_classify/paste_classify.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/transfers/transfer/size_words.h"
#include "cli/internal/transfers/transfer/transfer_errors.h"
#include "cli/internal/transfers/transfer/transfer_home.h"

namespace vantel::paste_rules {

const base::Error& kErrUploadBusy = base::Sentinel("upload already in progress");
const base::Error& kErrNotConnected = base::Sentinel("not connected");

namespace {

std::string refOf(const PasteIO& io, const std::string& rel) {
  if (io.uploadPath) return io.uploadPath(rel);
  return "~/.vantel/" + rel;
}

PasteResolution textTier(const PasteIO& io, std::string_view paste, std::string_view before,
                         std::string_view after, const PasteResolution& dflt) {
  if (paste.size() <= kPasteTextMaxBytes && paste_classify::countLines(paste) <= kPasteTextMaxLines) return dflt;
  const base::Time t = io.now ? io.now() : base::Time::Now();
  const std::string h = io.hash16 ? io.hash16() : transfer::randHex16();
  if (io.stage) {
    if (base::Result<std::string> staged = io.stage(paste, t, h); !staged.ok()) {
      PasteResolution r = dflt;
      r.feedback = pasteFailFeedback("staging", staged.error());
      return r;
    }
  }
  const std::string dest = paste_classify::TenantPath(t, "txt", h);
  base::Error err = io.upload ? io.upload(dest, std::string(paste)) : kErrNotConnected;
  if (err) {
    PasteResolution r = dflt;
    r.feedback = pasteFailFeedback("upload", err);
    return r;
  }
  return refSplice(before, after, "text", refOf(io, dest));
}

}  // namespace

std::string pasteFailFeedback(std::string_view what, const base::Error& err) {
  if (base::Is(err, kErrUploadBusy)) return "upload already in progress — pasted as text";
  return base::Sprintf("paste %s failed: %v", what, err);
}

PasteResolution refSplice(std::string_view before, std::string_view after, std::string_view kind,
                          std::string_view ref) {
  PasteResolution r;
  r.tag = "[" + std::string(kind) + ": " + std::string(ref) + "]";
  r.line = std::string(before);
  if (!before.empty() && !before.ends_with('\n')) r.line += "\n";
  r.tag_start = static_cast<int>(r.line.size());
  r.tag_len = static_cast<int>(r.tag.size());
  r.line += r.tag;
  r.cur = static_cast<int>(r.line.size());
  if (!after.empty() && !after.starts_with('\n')) r.line += "\n";
  r.line += after;
  return r;
}

PasteResolution resolvePaste(const PasteIO& io, std::string_view line, int cur, std::string_view paste) {
  cur = std::clamp(cur, 0, static_cast<int>(line.size()));
  const int from = std::max(cur - static_cast<int>(paste.size()), 0);
  const std::string_view before = line.substr(0, static_cast<std::size_t>(from));
  const std::string_view after = line.substr(static_cast<std::size_t>(cur));
  PasteResolution dflt{std::string(line), cur, {}, {}, 0, 0};

  const paste_classify::Classified c = paste_classify::Classify(paste, io.exists);
  if (c.kind != paste_classify::PasteFile) return textTier(io, paste, before, after, dflt);

  const std::string ext = paste_classify::ExtFromPath(c.path);
  const std::string dest = paste_classify::TenantPath(io.now ? io.now() : base::Time::Now(), ext,
                                                      io.hash16 ? io.hash16() : transfer::randHex16());
  base::Result<std::int64_t> size = io.size ? io.size(c.path) : base::Result<std::int64_t>(base::Errorf("no size"));
  if (!size.ok() || *size <= io.asyncMax) {
    base::Result<std::string> data = io.readFile ? io.readFile(c.path) : base::Result<std::string>(base::Errorf("no read"));
    if (!data.ok()) return textTier(io, paste, before, after, dflt);
    base::Error err = io.upload ? io.upload(dest, std::move(*data)) : kErrNotConnected;
    if (err) {
      dflt.feedback = pasteFailFeedback("upload", err);
      return dflt;
    }
    return refSplice(before, after, "file", refOf(io, dest));
  }
  const std::string streamDest = io.resumeDest ? io.resumeDest(c.path, dest) : dest;
  base::Error err = io.uploadStream ? io.uploadStream(c.path, streamDest) : kErrNotConnected;
  if (err) {
    dflt.feedback = pasteFailFeedback("upload", err);
    return dflt;
  }
  return refSplice(before, after, "file", refOf(io, streamDest));
}

std::int64_t asyncMaxFor(const client_config::Config& cfg) {
  return std::min<std::int64_t>(cfg.AsyncUpload(), static_cast<std::int64_t>(kBlobMax));
}

std::string transferProgressTag(std::string_view label, std::int64_t done, std::int64_t total) {
  if (total <= 0) return base::Sprintf("%s %s", label, transfer::formatSize(done));
  return base::Sprintf("%s %d%% (%s/%s)", label, done * 100 / total, transfer::formatSize(done),
                       transfer::formatSize(total));
}

std::string pasteUploadFailFeedback(const base::Error& err) {
  if (base::Is(err, transfer::kErrCancelled)) return "upload cancelled";
  return base::Sprintf("paste upload: %v", err);
}

}  // namespace vantel::paste_rules
