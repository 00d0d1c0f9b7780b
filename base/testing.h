// Small helpers shared by the tests: a private temporary folder, a scoped
// environment variable, and where the sources and the build live.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vantel::testing {

// A fresh folder (mode 0700) removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The project's source folder and build folder (from the test's environment).
std::string SourceDir();
std::string BinaryDir();

// Whether this is a test build (VANTEL_TEST_ADDRESSES): only a test build
// lets the environment point the program at a stand-in instead of its
// release hosts (the update channel and index, the font and catalog hosts).
bool TestAddresses();

// Skips the case in any other build, where the program would go to the
// release hosts instead of the stand-in. For SetUp or the case's body.
#define VANTEL_SKIP_WITHOUT_TEST_ADDRESSES()                                                        \
  do {                                                                                              \
    if (!::vantel::testing::TestAddresses())                                                        \
      GTEST_SKIP() << "not a test build (-DVANTEL_TEST_ADDRESSES=ON): the program would go to its " \
                      "release hosts, not to the stand-in";                                         \
  } while (0)

// Reads a whole file; empty on failure.
std::string ReadFileOrEmpty(const std::string& path);

// n bytes of a fixed xorshift sequence: data that neither repeats within a
// transfer frame nor compresses, the same in every run.
std::string PseudoRandomBytes(std::size_t n);

}  // namespace vantel::testing
