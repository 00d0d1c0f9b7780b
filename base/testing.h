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

// Reads a whole file; empty on failure.
std::string ReadFileOrEmpty(const std::string& path);

// n bytes of a fixed xorshift sequence: data that neither repeats within a
// transfer frame nor compresses, the same in every run.
std::string PseudoRandomBytes(std::size_t n);

}  // namespace vantel::testing
