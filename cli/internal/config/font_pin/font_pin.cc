/*
 * Turns the pin text into a Pin that has passed every format check. PinText renders the
 * compiled-in table below a base address and Parse reads that text back, so a slip in the table
 * surfaces as a parse error just as one in a test's own pin file does. Pinned does this once and
 * hands out the same result from then on, whether a pin or an error.
 */
#include "cli/internal/config/font_pin/font_pin.h"

#include <cstdlib>

#include "base/files.h"
#include "base/strings.h"

namespace vantel::font_pin {

const base::Error& kMalformedPin = base::Sentinel("font_pin: malformed pin");

namespace {

struct Entry {
  std::string_view name;
  std::string_view sha256;
  std::string_view remote;  // its name at the download location
};

constexpr std::string_view kVersion = "v3.5.1";
constexpr std::string_view kPath = "/patched-fonts/JetBrainsMono/Ligatures/";
// The version and the digests belong together and must change together. An entry too many does not
// compile; one too few leaves an empty name, which Parse refuses.
constexpr Entry kFiles[kFileCount] = {
    {"JetBrainsMonoNerdFontMono-Regular.ttf", "f2a5ea6cfab397445ffab00c0370927b66d61e560a05db5db271b42006381c1a",
     "JetBrainsMonoNerdFontMono-Regular.ttf"},
    {"JetBrainsMonoNerdFontMono-Bold.ttf", "bfcf9a917276ffc058867d87cbc8a5b2f1ab0f4b710e9170dc02763ccb80bd4b",
     "JetBrainsMonoNerdFontMono-Bold.ttf"},
    {"JetBrainsMonoNerdFontMono-Italic.ttf", "31efd6ead98746f5b0afa1ee6dba60267ad48db36428360bee327bec10621f97",
     "JetBrainsMonoNerdFontMono-Italic.ttf"},
    {"JetBrainsMonoNerdFontMono-BoldItalic.ttf", "9dba502e00e35209f6ed2a151c7376c051657b067cdebbc6e52d06cb9002cf31",
     "JetBrainsMonoNerdFontMono-BoldItalic.ttf"},
    {"JetBrainsMonoNerdFont-OFL.txt", "30f0c136e3c88e422d0791acd97238870f9054a9729bc34cf2ff0d4ed8cac4ad", "OFL.txt"},
};

// Wrapping the sentinel lets callers match it with base::Is while the text still tells the reason.
base::Error Malformed(std::string_view why) {
  return base::Error::Wrap(kMalformedPin.Text() + ": " + std::string(why), {kMalformedPin});
}

base::Error BadLine(int n, std::string_view why) {
  return Malformed("line " + std::to_string(n) + ": " + std::string(why));
}

// Without a slash or a leading dot the name cannot point into another folder, nor be "." or "..".
bool PlainName(std::string_view s) {
  if (s.empty() || s.front() == '.') return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Refusing capitals leaves each digest a single spelling.
bool LowerHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Split at every single space: two in a row make an empty field.
std::vector<std::string_view> Fields(std::string_view line) {
  // The result holds at least one field, even for an empty line, which is why Parse may read f[0]
  // unchecked. The fields are views into the line and last only as long as its text.
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t sp = line.find(' ', at);
    if (sp == std::string_view::npos) {
      out.push_back(line.substr(at));
      return out;
    }
    out.push_back(line.substr(at, sp - at));
    at = sp + 1;
  }
}

}  // namespace

base::Result<Pin> Parse(std::string_view text) {
  if (text.find('\r') != std::string_view::npos) return Malformed("CR line ends, want LF");
  if (text.empty() || text.back() != '\n') return Malformed("the last line has no LF");
  // Without this the loop would see an empty line after the last record and refuse it. A second LF
  // at the end does leave such a line and is an error.
  text.remove_suffix(1);
  Pin pin;
  int versions = 0;
  int n = 0;
  std::size_t at = 0;
  for (bool more = true; more;) {
    const std::size_t lf = text.find('\n', at);
    // The last line has no LF left to find, so it is taken up to the end and the loop stops after
    // it.
    more = lf != std::string_view::npos;
    const std::string_view line = text.substr(at, more ? lf - at : std::string_view::npos);
    at = more ? lf + 1 : text.size();
    ++n;
    const std::vector<std::string_view> f = Fields(line);
    if (f[0] == "version") {
      // A repeated version overwrites the earlier one here, but the count after the loop then
      // refuses the pin.
      ++versions;
      if (f.size() != 2 || f[1].empty()) return BadLine(n, "a version record is 'version <tag>'");
      pin.version = std::string(f[1]);
    } else if (f[0] == "file") {
      if (f.size() != 4) return BadLine(n, "a file record is 'file <name> <sha256> <url>'");
      if (!PlainName(f[1])) return BadLine(n, "the file name is not a plain file name");
      if (!LowerHex64(f[2])) return BadLine(n, "the sha256 is not 64 lowercase hex");
      if (!f[3].starts_with("https://") || f[3].size() == 8) return BadLine(n, "the URL is not https://");
      pin.files.push_back(File{std::string(f[1]), std::string(f[2]), std::string(f[3])});
    } else {
      return BadLine(n, "not a version or file record");
    }
  }
  if (versions != 1) return Malformed(std::to_string(versions) + " version records, want exactly 1");
  if (pin.files.size() != kFileCount) {
    return Malformed(std::to_string(pin.files.size()) + " file records, want exactly " + std::to_string(kFileCount));
  }
  return pin;
}

std::string PinText(std::string_view base) {
  std::string out = "version " + std::string(kVersion) + "\n";
  for (const Entry& f : kFiles) {
    // The address is base, version, path and remote name joined with no separator added. The
    // licence text thus comes from v3.5.1/patched-fonts/JetBrainsMono/Ligatures/OFL.txt below
    // base, though it is installed under a longer name.
    out += "file " + std::string(f.name) + " " + std::string(f.sha256) + " " + std::string(base) +
           std::string(kVersion) + std::string(kPath) + std::string(f.remote) + "\n";
  }
  return out;
}

const base::Result<Pin>& Pinned() {
  // Initialised once even when several threads call first. A later change to the environment has
  // no effect, and a failure is not tried again.
  static const base::Result<Pin> pin = [] {
#ifdef VANTEL_TEST_ADDRESSES
    if (const char* path = std::getenv("VANTEL_TEST_FONT_PIN"); path != nullptr && *path != '\0') {
      base::Result<std::string> text = base::ReadFile(path);
      // A read error is passed on as it is, so it does not match kMalformedPin.
      if (!text.ok()) return base::Result<Pin>(text.error());
      return Parse(*text);
    }
#endif
    return Parse(PinText(FontBase()));
  }();
  return pin;
}

}  // namespace vantel::font_pin
