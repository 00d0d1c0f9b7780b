// `/download <remote path>` inside an attach: a file fetched with resume
// (the bytes of an earlier unfinished try of the same unchanged file are not
// asked for again), or a folder as one archive held on disk and unpacked
// under the archive's safety rules, into the per-user folder's
// downloads/<date>/ under "<HH-MM>-<name>". Progress shows on the composer
// row; the outcome comes back to the key loop like an upload's, the local
// path spliced into the composer line.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::session_transfer {

// The composer's `/download`: the empty text when a transfer started, else
// the feedback.
std::string startDownload(const std::shared_ptr<attach::AttachSession>& s, std::string_view arg);

}  // namespace vantel::app::session_transfer
