// Fuzzes the writers of the program's ssh configuration file over any file:
// adding a stanza either fails and leaves the file byte for byte, or the
// file then reads with that stanza, as it was given, last of its name;
// removing one either fails and leaves the file, or changes it and leaves
// at most one stanza of that alias fewer. The input is the file, a NUL
// byte, and the stanza's alias, HostName, port and socket separated by NUL
// bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/config/ssh_config/ssh_config.h"

namespace {

namespace sc = vantel::ssh_config;

const std::string& Dir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/ssh_config_edit_fuzz.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) abort();
    return std::string(tmpl);
  }();
  return dir;
}

void Put(const std::string& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!f) abort();
}

std::string Get(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The last stanza of alias: a new one is written last, before the footer,
// even where a stray "Host *" kept an earlier one of its name from the reader
// until the footer came after it.
const sc::Stanza* FindLast(const std::vector<sc::Stanza>& all, std::string_view alias) {
  const sc::Stanza* found = nullptr;
  for (const sc::Stanza& s : all) {
    if (!s.Wildcard && s.Alias == alias) found = &s;
  }
  return found;
}

std::size_t Count(const std::vector<sc::Stanza>& all, std::string_view alias) {
  std::size_t n = 0;
  for (const sc::Stanza& s : all) n += !s.Wildcard && s.Alias == alias;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (parts.size() < 4) {
    const std::size_t nul = in.find('\0', at);
    if (nul == std::string_view::npos) break;
    parts.push_back(in.substr(at, nul - at));
    at = nul + 1;
  }
  parts.push_back(in.substr(at));
  while (parts.size() < 5) parts.emplace_back();
  const std::string path = Dir() + "/ssh_config";
  Put(path, parts[0]);
  sc::Stanza want;
  want.Alias = std::string(parts[1]);
  want.HostName = std::string(parts[2]);
  want.Port = std::string(parts[3]);
  want.Socket = std::string(parts[4]);

  const std::string before = Get(path);
  if (sc::Add(path, want)) {
    if (Get(path) != before) abort();
  } else {
    auto read = sc::Load(path);
    if (!read.ok()) abort();
    const sc::Stanza* got = FindLast(*read, want.Alias);
    if (got == nullptr || got->HostName != want.HostName || got->Port != want.Port || got->Socket != want.Socket) {
      abort();
    }
  }

  // A file edited by hand may name an alias twice (a removal takes its
  // first stanza), or hold a stray "Host *" with no footer after it (the
  // reader stops there, a removal looks on to the end): either way a
  // removal changes the file and leaves at most one stanza fewer.
  const std::string mid = Get(path);
  auto had = sc::Load(path);
  if (sc::Remove(path, want.Alias)) {
    if (Get(path) != mid) abort();
  } else {
    auto read = sc::Load(path);
    if (!had.ok() || !read.ok() || Get(path) == mid) abort();
    const std::size_t before = Count(*had, want.Alias), after = Count(*read, want.Alias);
    if (after > before || after + 1 < before) abort();
  }
  return 0;
}
