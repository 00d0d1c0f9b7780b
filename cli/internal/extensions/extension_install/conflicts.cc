// Command conflicts: no extension takes one of the program's verbs, and a
// path another installed extension provides is given by a recorded
// decision, a --override or --keep answer, or the question on a terminal.
#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/extensions/extension_install/install_internal.h"

namespace vantel::extension_install {

namespace {

std::string JoinPath(const std::vector<std::string>& path) { return base::strings::Join(path, " "); }

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Both have words and agree on as many leading words as the shorter has.
bool Overlaps(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Without this test n would be 0 and the comparison of nothing would succeed, making an empty
  // path overlap every other.
  if (a.empty() || b.empty()) return false;
  const std::size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

// A conflict is settled when a recorded decision on an overlapping path names this same pair,
// whichever of the two won. A decision on "db" thus covers a conflict on "db dump", but one won by
// a third extension does not count.
bool IsDecided(const extension::Overrides& ov, const extension::Conflict& c) {
  for (const extension::Decision& d : ov.decisions) {
    if (!Overlaps(d.path, c.path)) continue;
    if ((d.winner == c.owner && Contains(d.over, c.candidate)) || (d.winner == c.candidate && Contains(d.over, c.owner)))
      return true;
  }
  return false;
}

std::string Clause(const extension::Conflict& c) {
  const std::string p = JoinPath(c.path);
  return base::Sprintf("%q is provided by %s and declared by %s; answer with --override %q (%s runs it) or --keep %q (%s "
                       "keeps it)",
                       p, c.owner, c.candidate, p, c.candidate, p, c.owner);
}

// Looks at the override paths, then the keep paths, then asks; a path given in both lists
// therefore goes to the candidate. Paths must match word for word here, unlike in IsDecided. An
// empty string means that nobody answered and there is no way to ask.
base::Result<std::string> Answer(const Installer& in, const extension::Conflict& c, const InstallRequest& request) {
  for (const CommandPath& p : request.override_paths) {
    if (p == c.path) return c.candidate;
  }
  for (const CommandPath& p : request.keep) {
    if (p == c.path) return c.owner;
  }
  if (!in.ask) return std::string();
  base::Result<std::string> got = in.ask(c);
  const std::string path = JoinPath(c.path);
  if (!got.ok()) return base::Errorf("%w: %q: %w", kErrRefused, path, got.error());
  // Only the two names are accepted, so an empty reply from ask becomes a refusal and is not
  // mistaken for the unanswered case.
  if (*got == c.owner || *got == c.candidate) return *got;
  return base::Errorf("%w: %q: %q is neither %s nor %s", kErrRefused, path, *got, c.owner, c.candidate);
}

}  // namespace

// Works on a copy of the decisions read and returns it with the new answers added; storing it is
// left to the caller. The changed flag matters only with a successful result, since it may already
// be true when a later conflict ends in an error.
base::Result<extension::Overrides> ResolveConflicts(const Installer& in, const extension::Declared& self,
                                                    const InstallRequest& request,
                                                    const std::vector<extension::Installed>& installed,
                                                    const extension::Overrides& read, base::Time at, bool* changed) {
  *changed = false;
  // Comes before any question, because no answer can give away a reserved word.
  if (base::Error err = extension::CheckReserved(in.reserved, self)) {
    return base::Errorf("%w: %w; %s's own verbs are never given to an extension", kErrRefused, err, in.names.Client);
  }
  std::vector<extension::Declared> declared;
  for (const extension::Installed& i : installed) {
    // The version already installed under the same name is left out, or an update would conflict
    // with itself.
    if (i.name == self.ext) continue;
    declared.push_back({i.name, i.receipt.installed_at, i.manifest.commands});
  }
  const extension::BuiltTable built = extension::buildTable(in.reserved, declared, read.decisions);
  extension::Overrides ov = read;
  std::vector<extension::Conflict> open;
  for (const extension::Conflict& c : built.table.Conflicts(self)) {
    // Tests ov and not read, so that an answer given earlier in this loop can also settle a later,
    // overlapping conflict between the same two.
    if (IsDecided(ov, c)) continue;
    VANTEL_ASSIGN_OR_RETURN(std::string winner, Answer(in, c, request));
    if (winner.empty()) {
      // Collected instead of returned at once, so that one error lists each path still needing an
      // answer.
      open.push_back(c);
      continue;
    }
    ov = ov.Decide(c, winner, at);
    *changed = true;
  }
  if (!open.empty()) {
    std::vector<std::string> clauses;
    for (const extension::Conflict& c : open) clauses.push_back(Clause(c));
    return base::MakeError("command conflict: " + base::strings::Join(clauses, "; "));
  }
  return ov;
}

extension::Overrides DropDecisions(const extension::Overrides& overrides, std::string_view name, bool* changed) {
  extension::Overrides out;
  out.v = overrides.v;
  *changed = false;
  auto keep = [&](const std::vector<extension::Decision>& from, std::vector<extension::Decision>& to) {
    for (const extension::Decision& d : from) {
      // A decision goes whole: if a won over b and c, dropping b also removes the win over c.
      if (d.winner == name || Contains(d.over, name)) {
        *changed = true;
      } else {
        to.push_back(d);
      }
    }
  };
  keep(overrides.decisions, out.decisions);
  // The box list is filtered by the same rule, and either list can set the changed flag.
  keep(overrides.box, out.box);
  return out;
}

// The returned function keeps both bare pointers, so the writer and the reader must outlive it.
AskFn TerminalQuestion(base::Writer* err_out, base::Reader* in) {
  return [err_out, in](const extension::Conflict& c) -> base::Result<std::string> {
    const std::string path = JoinPath(c.path);
    for (;;) {
      (void)err_out->Write(base::Sprintf(
          "%s is provided by %s; this install's %s declares it too. Which should run it? [1] %s (keep) [2] %s (override): ",
          path, c.owner, c.candidate, c.owner, c.candidate));
      std::string line;
      bool ended = false;
      for (;;) {
        char ch = 0;
        // Reads one byte at a time so that nothing past the newline is taken from the reader; the
        // next question finds its own line intact.
        base::Result<std::size_t> n = in->Read(&ch, 1);
        if (!n.ok() || *n == 0) {
          ended = true;
          break;
        }
        if (ch == '\n') break;
        line += ch;
      }
      const std::string answer = base::strings::TrimSpace(line);
      // The answer is judged before the end of input, so a last line "2" without a newline still
      // counts.
      if (answer == "1") return c.owner;
      if (answer == "2") return c.candidate;
      // A failed read counts as the end too; without this exit the question would repeat forever
      // on a closed input.
      if (ended) {
        (void)err_out->Write("\n");
        return base::MakeError("no answer");
      }
    }
  };
}

}  // namespace vantel::extension_install
