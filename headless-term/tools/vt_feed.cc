// vt-feed: feeds a byte stream to the emulator at a given size and prints the
// resulting screen rows as text, then the cursor.
//
//   vt-feed [--rows N] [--cols N] [--all] [FILE]
//
// Reads FILE, or standard input when it is absent or "-". Prints every row of
// the active screen without trailing blanks (with --all, also the empty rows
// at the bottom), then a line "cursor ROW COL" (0-based; a column equal to
// the width is the pending-wrap position) and "alternate" when the alternate
// screen is shown.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <fcntl.h>

#include "headless-term/terminal.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: vt-feed [--rows N] [--cols N] [--all] [FILE]\n");
  return 2;
}

bool ParseSize(const char* s, int& out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < 1 || v > 10000) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 24, cols = 80;
  bool all = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--rows" || a == "--cols") && i + 1 < argc) {
      if (!ParseSize(argv[++i], a == "--rows" ? rows : cols)) return Usage();
    } else if (a == "--all") {
      all = true;
    } else if (a == "-h" || a == "--help") {
      return Usage();
    } else if (path == nullptr) {
      path = argv[i];
    } else {
      return Usage();
    }
  }
  int fd = 0;
  if (path != nullptr && std::strcmp(path, "-") != 0) {
    fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "vt-feed: %s: %s\n", path, std::strerror(errno));
      return 1;
    }
  }
  auto t = vantel::term::Terminal::New({vantel::term::WithSize(rows, cols)});
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "vt-feed: read: %s\n", std::strerror(errno));
      return 1;
    }
    if (n == 0) break;
    (void)t->Write(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  if (fd != 0) close(fd);
  std::string out;
  int last = t->Rows() - 1;
  if (!all) {
    while (last >= 0 && t->LineContent(last).empty()) --last;
  }
  for (int r = 0; r <= last; ++r) {
    out += t->LineContent(r);
    out += '\n';
  }
  auto [row, col] = t->CursorPos();
  out += "cursor " + std::to_string(row) + " " + std::to_string(col) + "\n";
  if (t->IsAlternateScreen()) out += "alternate\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
