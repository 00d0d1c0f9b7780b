// Line-level helpers of the ssh_config readers and writers (not for callers
// outside this package).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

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
// Replaces path by lines joined with "\n" plus a final "\n". The caller
// holds the file's lock.
base::Error writeAll(const std::string& path, const Lines& lines);

// The largest file the readers accept.
inline constexpr std::size_t kMaxFileSize = std::size_t(16) << 20;

// A character that ssh's configuration reader would not keep as part of a
// name: a quote or backslash (quoting and escapes), '#' (a comment), ',' (a
// pattern list), '=' (the keyword separator), NUL (ends the line for ssh), a
// control character or any Unicode white space (ssh splits words at some of
// them and reads others into the name).
struct UnsafeChar {
  std::size_t offset;  // byte offset of the character in the text
  char32_t rune;
  std::string_view kind;  // "a quote", "white space", ...
};
std::optional<UnsafeChar> firstUnsafe(std::string_view text);
// "a quote ('\"' at offset 1)": the kind, the character quoted and where it is.
std::string describeUnsafe(const UnsafeChar& c);

}  // namespace vantel::ssh_config::internal
