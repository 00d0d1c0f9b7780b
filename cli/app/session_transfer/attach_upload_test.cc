#include "cli/app/session_transfer/attach_upload.h"

#include <gtest/gtest.h>

namespace vantel::app::session_transfer {
namespace attach_upload_test {
namespace {

TEST(UploadTokenSplice, PutsTheReferenceOnALineOfItsOwn) {
  struct Case {
    std::string line;
    int caret;
    std::string path;
    Spliced want;
  };
  const Case cases[] = {
      {"", 0, "/x/a.txt", {"[file: /x/a.txt]", 16}},
      {"hi", 1, "/x/d/", {"hi\n[dir: /x/d/]", 1}},
      {"hi\n", 3, "/x/a", {"hi\n\n[file: /x/a]", 3}},
      {"hi\n", 1, "/x/a", {"hi\n[file: /x/a]", 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uploadTokenSplice(c.line, c.caret, c.path), c.want) << c.line << " " << c.path;
  }
}

TEST(NewUploadDone, NamesTheLandedPathAndItsSize) {
  EXPECT_EQ(newUploadDone(1572864, "/home/u/.vantel", "uploads/2025-03-04/09-05-a.txt"),
            (UploadDone{"[1.50MB] /home/u/.vantel/uploads/2025-03-04/09-05-a.txt",
                        "/home/u/.vantel/uploads/2025-03-04/09-05-a.txt", "1.50MB", ""}));
  EXPECT_EQ(newUploadDone(10, "", "a.txt").path, "~/.vantel/uploads/a.txt");
}

}  // namespace
}  // namespace attach_upload_test
}  // namespace vantel::app::session_transfer
