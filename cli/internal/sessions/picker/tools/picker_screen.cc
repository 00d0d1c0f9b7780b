// picker-screen: prints the picker screen a fixture draws, as the golden
// files hold it, so a golden is easy to review and regenerate.
//
//   picker-screen [--colours] FIXTURE.json
//
// The fixture is one of cli/internal/sessions/picker/testdata/*.json. The screen rows
// come first ("NN|text"), then with --colours the runs of coloured cells.
#include <cstdio>
#include <string>

#include "cli/internal/sessions/picker/picker_testutil.h"

int main(int argc, char** argv) {
  bool colours = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--colours") {
      colours = true;
    } else if (path == nullptr && !a.starts_with("-")) {
      path = argv[i];
    } else {
      std::fprintf(stderr, "usage: picker-screen [--colours] FIXTURE.json\n");
      return 2;
    }
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: picker-screen [--colours] FIXTURE.json\n");
    return 2;
  }
  auto screen = vantel::picker::testutil::FixtureScreen(path, colours);
  if (!screen.ok()) {
    std::fprintf(stderr, "picker-screen: %s\n", screen.error().Text().c_str());
    return 1;
  }
  std::fwrite(screen->data(), 1, screen->size(), stdout);
  return 0;
}
