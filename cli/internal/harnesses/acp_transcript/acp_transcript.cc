#include "cli/internal/harnesses/acp_transcript/acp_transcript.h"

#include <vector>

#include "base/strings.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::acp_transcript {

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

std::string CleanMultiline(std::string_view text) {
  const std::string unix = base::strings::ReplaceAll(base::strings::ReplaceAll(text, "\r\n", "\n"), "\t", "    ");
  std::vector<std::string> lines = base::strings::Split(unix, "\n");
  for (std::string& l : lines) l = display_text::Clean(l);
  return base::strings::Join(lines, "\n");
}

}  // namespace vantel::acp_transcript
