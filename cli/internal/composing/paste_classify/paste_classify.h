// What a paste into the composer stands for: a local file named by its
// absolute path (in one of the forms terminals and agents paste), or text.
// Also the remote names of paste uploads, the files dropped from trell into
// its upload folder, and images shrunk before they travel inline. Nothing
// here fails: whatever is not recognised is text, or no path.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/timefmt.h"

namespace vantel::paste_classify {

enum PasteKind : int {
  PasteText = 0,  // insert the text
  PasteFile = 1,  // the paste names an existing local file by absolute path
};

struct Classified {
  PasteKind kind = PasteText;
  std::string path;  // PasteFile: the absolute path
};

using ExistsFn = std::function<bool(const std::string& path)>;

// A single line naming a path that begins with "/" and that exists (as the
// caller's test says) is a file; everything else is text.
Classified Classify(std::string_view paste, const ExistsFn& exists);

// The path a trimmed single-line paste names, before any check of the file:
// a file:// URL (only a local host), "read <path> (…)", or a shell-escaped
// path without bare blanks.
std::optional<std::string> candidatePath(std::string_view trimmed);

// Whether the line, leading spaces removed, begins with "/upload " or
// "/download ": a path pasted after them is an argument, not an upload.
bool PathCommandContext(std::string_view line);

// The lower-case extension of the last path element without its dot; empty
// when there is none or the name is a dot file.
std::string ExtFromPath(std::string_view path);

// ".tmp/<UTC date>/paste-<unix seconds>-<id>[.<ext>]": where a paste upload
// goes, relative to the box's upload root.
std::string TenantPath(base::Time now, std::string_view ext, std::string_view id);

// Lines of a text: every kind of line end (LF, CR, CR LF) counts once, and a
// text without one is one line.
int64_t countLines(std::string_view text);

// The regular file strictly inside upload_root that a text dropped from trell
// names (quotes around it allowed), as written; none otherwise. Symbolic
// links are resolved before the folder check, so a link pointing outside is
// refused.
std::optional<std::string> TrellUploadPath(std::string_view text, std::string_view upload_root);

// Whether rel, a path of a file relative to a folder, lies strictly inside it.
bool isStrictlyUnder(std::string_view path, std::string_view root);

struct Image {
  std::string bytes;
  std::string ext;
};

// A PNG or JPEG ("png", "jpg", "jpeg") whose longer side exceeds 1600 pixels
// is scaled down to it; an opaque PNG becomes a JPEG. Anything else, or any
// failure, gives the input back unchanged.
Image CompressImage(std::string bytes, std::string ext);

// The longest side CompressImage leaves, and the most pixels it decodes.
inline constexpr int kShrinkEdge = 1600;
inline constexpr int64_t kMaxPixels = 50'000'000;

}  // namespace vantel::paste_classify
