/*
 * Turns a reported identity into terminal traits, and those into a way of sending a line. Lookup
 * finds the shell by exact name in a table built once, picks the row covering its version and
 * copies both into a Profile; whatever it cannot place gets the fallback profile. Submit asks
 * Lookup only for the shell kind, and there a live announcement outranks the table's paste trait.
 */
#include "core/shell/profile.h"

#include <string_view>
#include <vector>

namespace vantel::shell {

namespace {

struct Row {
  Version from;
  Capabilities caps;
  std::string_view note;
};

struct Entry {
  std::string_view name;
  std::string_view banner;  // empty: the shell has no version option
  int dialect;
  bool posix;
  // Ascending by from, starting at 0.0.0 and never empty: Lookup takes front() unchecked and lets
  // the last row that fits win.
  std::vector<Row> rows;
};

Capabilities Caps(int paste, int queries, bool title, bool kitty) {
  return Capabilities{paste, queries, title, kitty, true};
}

// Built on the first call and kept until the process ends, so Lookup can hold pointers to its
// rows.
const std::vector<Entry>& Table() {
  static const std::vector<Entry> table = {
      {"bash", "GNU bash, version ", 1, true,
       {{{0, 0, 0}, Caps(0, 1, false, false),
         "measured on 3.2 and 4.3: the markers are typed into the command; no announcement, no queries, no title"},
        {{4, 4, 0}, Caps(1, 1, false, false),
         "4.4 added bracketed paste, off by default; measured up to 5.0: markers consumed, never announced"},
        {{5, 1, 0}, Caps(2, 1, false, false), "5.1 enabled bracketed paste by default; announced at every prompt"}}},
      {"zsh", "zsh ", 2, true,
       {{{0, 0, 0}, Caps(0, 1, false, false), "measured on 5.0.8: the markers are typed into the command"},
        {{5, 1, 0}, Caps(2, 1, false, false),
         "5.1 added bracketed paste; announced at every prompt; no title, no queries"}}},
      {"fish", "fish, version ", 3, false,
       {{{0, 0, 0}, Caps(0, 1, true, false),
         "measured before 2.6: markers typed into the command; title at every prompt"},
        {{2, 6, 0}, Caps(2, 1, true, false),
         "2.6 enabled bracketed paste; announced and retitled at every prompt; no queries"},
        {{4, 0, 0}, Caps(2, 1, true, true),
         "4.0 requests kitty keyboard enhancements at every prompt; no device-attribute query"},
        {{4, 1, 0}, Caps(2, 2, true, true),
         "4.1 queries device attributes, version and keyboard protocol at start-up only"},
        {{4, 2, 0}, Caps(2, 3, true, true), "from 4.2 a device-attribute query before every prompt"}}},
      {"dash", "", 0, true,
       {{{0, 0, 0}, Caps(0, 1, false, false), "no line editor and no version option; the markers reach the command"}}},
      {"sh", "", 0, true,
       {{{0, 0, 0}, Caps(0, 1, false, false),
         "commonly dash; a sh that answers the version option as bash is recognised as bash by its banner"}}},
  };
  return table;
}

Profile Default() {
  Profile p;
  p.caps = Capabilities{0, 0, false, false, true};
  p.posix = true;
  p.fallback = true;
  p.note = "safe default: unknown program, unknown shell or unknown version (see defaultCapabilities)";
  return p;
}

Profile FromRow(const Entry& e, const Row& r, Version since) {
  Profile p;
  p.name = std::string(e.name);
  p.since = since;
  p.dialect = e.dialect;
  p.caps = r.caps;
  p.posix = e.posix;
  p.fallback = false;
  p.note = std::string(r.note);
  return p;
}

}  // namespace

Profile Lookup(const Identity& id) {
  if (id.kind != kKindShell) return Default();
  for (const Entry& e : Table()) {
    if (e.name != id.name) continue;
    // There is no version to go by, so even a reported one such as 0.5.12 is ignored and since
    // stays zero.
    if (e.banner.empty()) return FromRow(e, e.rows.front(), Version{});
    Version v;
    // A known shell with an empty or malformed version gets the fallback profile, not its oldest
    // row.
    if (!ParseVersion(id.version, v)) return Default();
    const Row* chosen = &e.rows.front();
    // Parts compare as numbers: fish 4.10.0 passes 4.1.0 and also 4.2.0, since 10 exceeds 2, and
    // ends on the 4.2.0 row.
    for (std::size_t i = 1; i < e.rows.size(); ++i) {
      if (!(v < e.rows[i].from)) chosen = &e.rows[i];
    }
    return FromRow(e, *chosen, chosen->from);
  }
  return Default();
}

Submission Submit(const Identity& id, Announcement announced) {
  if (id.kind == kKindShell) {
    const Profile p = Lookup(id);
    bool wrap;
    if (announced == Announcement::kOn) {
      wrap = true;
    } else if (announced == Announcement::kOff) {
      wrap = false;
    } else {
      // Trait 1 counts as well: bash 5.0 understands the markers without announcing them, so
      // silence is no reason to leave them out.
      wrap = p.caps.paste != 0;
    }
    return Submission{wrap, true, p.caps.enter_apart};
  }
  if (id.kind == kKindProgram) return Submission{true, false, false};
  // No identified kind: trust only the program's own announcement.
  const bool on = announced == Announcement::kOn;
  // Unannounced text goes out bare and is submitted by a separate Enter; announced text is wrapped
  // and left unsubmitted.
  return Submission{on, !on, !on};
}

}  // namespace vantel::shell
