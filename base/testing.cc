/*
 * Gives tests a throwaway folder, an environment variable restored at scope end, the source and
 * build paths, and file and byte helpers.
 */
#include "base/testing.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantel::testing {

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantel-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in tmpl, so path_ is set only afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, which may invalidate getenv's pointer; an empty old_ means the
  // variable was unset.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string SourceDir() {
  // The environment wins over the compiled-in path.
  if (const char* v = std::getenv("VANTEL_SOURCE_DIR")) return v;
#ifdef VANTEL_SOURCE_DIR
  return VANTEL_SOURCE_DIR;
#else
  return ".";
#endif
}

std::string BinaryDir() {
  if (const char* v = std::getenv("VANTEL_BINARY_DIR")) return v;
#ifdef VANTEL_BINARY_DIR
  return VANTEL_BINARY_DIR;
#else
  return ".";
#endif
}

bool TestAddresses() {
#ifdef VANTEL_TEST_ADDRESSES
  return true;
#else
  return false;
#endif
}

std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string PseudoRandomBytes(std::size_t n) {
  std::string s(n, '\0');
  // The state must not start at 0, which shifts and xors would leave at 0.
  std::uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

}  // namespace vantel::testing
