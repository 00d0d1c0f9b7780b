// The stub skill: a small SKILL.md per program of the running channel in a
// harness's skills folder, whose body sends the agent to `<program> skill
// show`. A stub is recognised by its front matter; files the program did
// not write, and anything behind a symbolic link, are never touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantel::skill {

// The version the stubs of this build carry; a higher one is a newer
// release's.
inline constexpr int kStubVersion = 1;

// What a write or removal did: its report word, or the failure.
struct Outcome {
  std::string word;
  base::Error err;
};

// The stub's eleven lines for a program name.
std::string StubFor(std::string_view name);
// The front matter's description: the daemon's, or the client's.
std::string StubDescription(std::string_view name);
// The version of a stub of the program's for name, when content is one.
std::optional<int> OwnStub(std::string_view content, std::string_view name);
// The path exists and is a symbolic link or not a folder (not followed).
bool NotOwnDir(const std::string& path);
// <dir>/skills/<name>/SKILL.md
std::string StubPath(std::string_view dir, std::string_view name);
// "missing", "foreign", "newer", "installed" or "old".
std::string StubStateAt(std::string_view dir, std::string_view name);
// "wrote", "unchanged", "left (a newer stub)" or "refused (not written by setup)".
Outcome WriteStub(std::string_view dir, std::string_view name);
// "removed", "left (not written by setup)", or "" when there is nothing.
Outcome RemoveStub(std::string_view dir, std::string_view name);

}  // namespace vantel::skill
