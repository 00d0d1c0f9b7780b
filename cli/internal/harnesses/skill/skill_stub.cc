/*
 * Builds the text of a program's SKILL.md, judges what already lies at its path, and writes or
 * deletes the file on that judgement. StubStateAt is the gate: WriteStub and RemoveStub both act
 * on the word it returns, and it gets that word by reading the version with OwnStub and comparing
 * the bytes with StubFor. Nothing is kept between calls, so each one looks at the disk afresh. Any
 * change to the text made by StubFor turns stubs already on disk from "installed" to "old", and
 * the next WriteStub replaces them.
 */
#include "cli/internal/harnesses/skill/skill_stub.h"

#include <charconv>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "cli/internal/config/atomic_file/atomic_file.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::skill {
namespace {

constexpr std::string_view kForeign = "refused (not written by setup)";

std::string SkillsDir(std::string_view dir) { return base::filepath::Join(dir, "skills"); }

std::string NameDir(std::string_view dir, std::string_view name) {
  return base::filepath::Join(dir, "skills", name);
}

// Either folder on the way to the stub is a link or no folder.
bool FoldersNotOwn(std::string_view dir, std::string_view name) {
  // An absent folder passes, which lets a first write go on to create it. Only the two levels
  // below dir are looked at, not dir itself.
  return NotOwnDir(SkillsDir(dir)) || NotOwnDir(NameDir(dir, name));
}

}  // namespace

std::string StubDescription(std::string_view name) {
  const std::string n(name);
  if (name == build_channel::Names().Daemon) {
    return "Operate and debug " + n +
           ", the daemon on a box: status, doctor, service, devices, policy, uploads, updates and logs. Use when "
           "the user mentions " +
           n + " or a box's daemon.";
  }
  return "Drive " + n +
         " from a shell: sessions on a box, reading a screen, messages between agents, purges and other boxes. Use "
         "when the user mentions " +
         n + ", a session on a box, or messaging another agent.";
}

std::string StubFor(std::string_view name) {
  const std::string n(name);
  const std::string client(build_channel::Names().Client);
  std::string out;
  out += "---\n";
  out += "name: " + n + "\n";
  out += "description: " + StubDescription(name) + "\n";
  out += "metadata:\n";
  // The key carries the program's name, and OwnStub searches for exactly this prefix, so a stub of
  // one program is not taken for another's.
  out += "  " + n + "-stub: \"" + std::to_string(kStubVersion) + "\"\n";
  out += "---\n";
  out += "<!-- Installed by \"" + client + " skill setup\". Remove it with \"" + client + " skill remove\". -->\n";
  out += "\n";
  out += "Run `" + n + " skill show` and follow the guide it prints.\n";
  out += "\n";
  out += "If that fails, the installed " + n + " predates the guide: run `" + n + " --help`, then `" + n +
         " <verb> --help` for the verb you need.\n";
  return out;
}

std::optional<int> OwnStub(std::string_view content, std::string_view name) {
  // The fence has to be the very first bytes: a leading blank line or CRLF line ends make the file
  // foreign.
  if (!content.starts_with("---\n")) return std::nullopt;
  // The closing line may follow the opening one at once: the search starts
  // at the opening line's own LF.
  const std::size_t close = content.find("\n---\n", 3);
  if (close == std::string_view::npos) return std::nullopt;
  // For "---\n---\n" close is 3, and close - 4 would wrap around as an unsigned number, so that
  // case gets an empty front matter.
  const std::string_view front = close > 4 ? content.substr(4, close - 4) : std::string_view();
  const std::string key = std::string(name) + "-stub: ";
  for (const std::string& raw : base::strings::Split(front, "\n")) {
    const std::string line = base::strings::TrimSpace(raw);
    if (!line.starts_with(key)) continue;
    const std::string value = base::strings::Trim(line.substr(key.size()), "\"");
    int v = -1;
    const char* first = value.data();
    const char* last = value.data() + value.size();
    auto [ptr, ec] = std::from_chars(first, last, v);
    // from_chars stops at the first byte it can't use, so ptr != last refuses "1x". "-1" parses
    // but is refused as negative, a number too big for int sets ec, and "01" is accepted as 1. The
    // first line with the key decides; later ones are not tried.
    if (value.empty() || ec != std::errc() || ptr != last || v < 0) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

bool NotOwnDir(const std::string& path) {
  base::Result<base::FileInfo> st = base::Lstat(path);
  // A failed lookup answers false, the same as an absent path; StubStateAt then looks up the
  // stub's own path and reports a failure there as "foreign".
  if (!st.ok() || !st->exists) return false;
  return st->is_symlink || !st->is_dir;
}

std::string StubPath(std::string_view dir, std::string_view name) {
  return base::filepath::Join(dir, "skills", name, "SKILL.md");
}

std::string StubStateAt(std::string_view dir, std::string_view name) {
  if (FoldersNotOwn(dir, name)) return "foreign";
  const std::string path = StubPath(dir, name);
  base::Result<base::FileInfo> st = base::Lstat(path);
  if (!st.ok()) return "foreign";
  if (!st->exists) return "missing";
  if (!st->is_reg || st->is_symlink) return "foreign";
  base::Result<std::string> content = base::ReadFile(path);
  if (!content.ok()) return "foreign";
  std::optional<int> version = OwnStub(*content, name);
  if (!version) return "foreign";
  if (*version > kStubVersion) return "newer";
  // The version alone is not enough: a stub of this version with edited text falls through to
  // "old".
  if (*version == kStubVersion && *content == StubFor(name)) return "installed";
  return "old";
}

// Only "missing" and "old" get as far as writing, so a user's edits to the body of a stub are
// overwritten.
Outcome WriteStub(std::string_view dir, std::string_view name) {
  const std::string state = StubStateAt(dir, name);
  if (state == "foreign") return {std::string(kForeign), {}};
  if (state == "installed") return {"unchanged", {}};
  if (state == "newer") return {"left (a newer stub)", {}};
  if (base::Error err = base::MkdirAll(NameDir(dir, name), 0755)) return {"", err};
  // A link put in place of a folder meanwhile is not followed.
  if (FoldersNotOwn(dir, name)) return {std::string(kForeign), {}};
  if (base::Error err = atomic_file::write(StubPath(dir, name), StubFor(name), false)) return {"", err};
  return {"wrote", {}};
}

Outcome RemoveStub(std::string_view dir, std::string_view name) {
  const std::string state = StubStateAt(dir, name);
  if (state == "foreign") return {"left (not written by setup)", {}};
  if (state == "missing") return {"", {}};
  // The file has to go first, as its folder can only be removed once empty. "old", "installed" and
  // "newer" stubs all reach this line.
  if (base::Error err = base::Remove(StubPath(dir, name))) return {"", err};
  (void)base::Remove(NameDir(dir, name));  // only when nothing else is in it
  return {"removed", {}};
}

}  // namespace vantel::skill
