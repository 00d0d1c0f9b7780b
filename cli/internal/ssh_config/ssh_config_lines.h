// Line-level helpers of the ssh_config readers and writers (not for callers
// outside this package).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/internal/ssh_config/ssh_config.h"

namespace vantel::ssh_config::internal {

using Lines = std::vector<std::string>;

// The file's lines without the final "\n"; none for a missing or empty file.
base::Result<Lines> readAll(const std::string& path);
// The stanzas of lines, up to the last "Host *" line.
std::vector<Stanza> parseStanzas(const Lines& lines);
// Index of the last line that is exactly the two words "host" (any case) and
// "*"; -1 when none.
long footerHostLine(const Lines& lines);
// First line of a valid footer (its Host line moved up over the comment lines
// right above it); -1 without a valid footer.
long footerCommentStart(const Lines& lines);
// The Host line of alias before limit; -1 when none.
long findHost(const Lines& lines, std::string_view alias, long limit);
// End (exclusive) of the stanza whose Host line is at `host`.
long nextBoundary(const Lines& lines, long host, long limit);
// Replaces path by lines joined with "\n" plus a final "\n".
base::Error writeAll(const std::string& path, const Lines& lines);

}  // namespace vantel::ssh_config::internal
