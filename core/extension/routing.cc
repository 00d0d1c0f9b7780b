/*
 * Turns the commands that installed extensions declare into one table of routes, and settles which
 * extension keeps a path when two collide. buildTable sorts the extensions by install time, drops
 * reserved commands and groups the rest by first word; resolveRoutes then settles each group, with
 * recorded decisions going before seniority. Two paths collide when one begins the other word by
 * word, as \"deploy\" and \"deploy web\" do. Table answers lookups from the routes, but looks for
 * conflicts in everything declared. Decisions are only ever appended, and the newest one that
 * applies wins.
 */
#include "core/extension/routing.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "base/strings.h"

namespace vantel::extension {

const base::Error& kErrReservedCommandPath = base::Sentinel("extension: reserved command path");

namespace {

// A command competing for a route.
struct candidate {
  // ext and cmd point into the declared list of the table being built, so that list must not
  // change once candidates exist.
  std::string_view ext;
  std::size_t order = 0;  // its extension's place in install order
  const Command* cmd = nullptr;
};

bool Reserved(const std::vector<std::string>& reserved, const Command& c) {
  // Only the first word counts: reserving \"deploy\" also rules out \"deploy web\".
  return !c.path.empty() && std::find(reserved.begin(), reserved.end(), c.path.front()) != reserved.end();
}

// Whether a begins b word by word.
bool Begins(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The size test has to come first, because std::equal would otherwise read past the end of b.
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The decisions newest first; of equal times the later recorded first.
std::vector<const Decision*> NewestFirst(const std::vector<Decision>& decisions) {
  std::vector<const Decision*> out;
  // Walking backwards puts later records first, and the stable sort keeps that order among equal
  // times.
  for (auto it = decisions.rbegin(); it != decisions.rend(); ++it) out.push_back(&*it);
  std::stable_sort(out.begin(), out.end(), [](const Decision* a, const Decision* b) { return a->at.After(b->at); });
  return out;
}

// The extension that wins a component: the first decision (newest first)
// naming one of the component's extensions on a path that collides with one
// of its candidates; else the earliest installed.
std::string_view componentWinner(const std::vector<candidate>& component,
                                 const std::vector<const Decision*>& newest_first) {
  // A decision whose winner has no candidate here is passed over, so it cannot hand the paths to
  // an extension that is absent.
  for (const Decision* d : newest_first) {
    const bool present =
        std::any_of(component.begin(), component.end(), [&](const candidate& c) { return c.ext == d->winner; });
    if (!present) continue;
    const bool collides = std::any_of(component.begin(), component.end(),
                                      [&](const candidate& c) { return conflicting(d->path, c.cmd->path); });
    if (collides) return d->winner;
  }
  const candidate* senior = &component.front();
  for (const candidate& c : component) {
    if (c.order < senior->order) senior = &c;
  }
  return senior->ext;
}

// Routes of candidates that all share one first word (paths with different
// first words never collide, so each such group settles on its own).
void resolveRoutes(std::vector<candidate> list, const std::vector<const Decision*>& newest_first,
                   std::vector<Route>& routes) {
  // The winner of a round always has a candidate in the component, and its candidates there leave
  // the list, so the list shrinks each round and the loop ends.
  while (!list.empty()) {
    // The component of the first candidate: everything that collides with a
    // member of another extension, transitively.
    std::vector<bool> marked(list.size(), false);
    marked[0] = true;
    for (bool grew = true; grew;) {
      grew = false;
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (marked[i]) continue;
        for (std::size_t j = 0; j < list.size(); ++j) {
          // Commands of one extension never collide with each other, so an extension may hold
          // nested paths.
          if (marked[j] && list[j].ext != list[i].ext && conflicting(list[i].cmd->path, list[j].cmd->path)) {
            marked[i] = true;
            grew = true;
            break;
          }
        }
      }
    }
    std::vector<candidate> component;
    std::vector<candidate> rest;
    for (std::size_t i = 0; i < list.size(); ++i) (marked[i] ? component : rest).push_back(list[i]);

    const std::string_view winner = componentWinner(component, newest_first);
    std::vector<candidate> next;
    for (const candidate& c : component) {
      if (c.ext == winner) routes.push_back(Route{std::string(c.ext), *c.cmd});
    }
    for (const candidate& c : component) {
      if (c.ext == winner) continue;
      // A loser drops out only if it collides with the winner itself. Say P has \"x a\", Q has
      // \"x\" and R has \"x b\", with P the oldest. Q links all three, P wins and Q is beaten, but
      // \"x b\" does not touch \"x a\", so R goes to the next round and gets its route.
      const bool beaten = std::any_of(component.begin(), component.end(), [&](const candidate& w) {
        return w.ext == winner && conflicting(w.cmd->path, c.cmd->path);
      });
      if (!beaten) next.push_back(c);
    }
    next.insert(next.end(), rest.begin(), rest.end());
    list = std::move(next);
  }
}

}  // namespace

bool conflicting(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return Begins(a, b) || Begins(b, a);
}

base::Error CheckReserved(const std::vector<std::string>& reserved, const Declared& d) {
  std::vector<base::Error> errs;
  for (const Command& c : d.commands) {
    if (!Reserved(reserved, c)) continue;
    errs.push_back(base::Errorf("%w: %s declares %q", kErrReservedCommandPath, d.ext, base::strings::Join(c.path, " ")));
  }
  return base::Join(std::move(errs));
}

BuiltTable buildTable(const std::vector<std::string>& reserved, const std::vector<Declared>& declared,
                      const std::vector<Decision>& decisions) {
  BuiltTable out;
  Table& t = out.table;
  t.declared = declared;
  std::stable_sort(t.declared.begin(), t.declared.end(), [](const Declared& a, const Declared& b) {
    // The name breaks ties, so the result does not depend on the order in which extensions were
    // passed in.
    if (!a.installed_at.Equal(b.installed_at)) return a.installed_at.Before(b.installed_at);
    return a.ext < b.ext;
  });

  std::vector<base::Error> refused;
  // Candidates grouped by first word, each group in install then manifest
  // order.
  std::map<std::string_view, std::vector<candidate>> groups;
  for (std::size_t order = 0; order < t.declared.size(); ++order) {
    const Declared& d = t.declared[order];
    // A reserved command is reported but does not stop the build; the other commands of its
    // extension still compete.
    if (base::Error err = CheckReserved(reserved, d)) refused.push_back(err);
    for (const Command& c : d.commands) {
      if (c.path.empty() || Reserved(reserved, c)) continue;
      groups[c.path.front()].push_back(candidate{d.ext, order, &c});
    }
  }
  const std::vector<const Decision*> newest_first = NewestFirst(decisions);
  for (auto& [word, list] : groups) resolveRoutes(std::move(list), newest_first, t.routes);
  // Paths compare word by word, so a prefix sorts before its extensions, and Children returns its
  // routes in path order.
  std::sort(t.routes.begin(), t.routes.end(),
            [](const Route& a, const Route& b) { return a.command.path < b.command.path; });

  out.reserved = base::Join(std::move(refused));
  return out;
}

const Route* Table::Lookup(const std::vector<std::string>& args, std::size_t* taken) const {
  for (const Route& r : routes) {
    if (Begins(r.command.path, args)) {
      // For the route \"deploy web\" and the arguments deploy web --now, taken is 2 and the rest
      // belongs to the command. Without a match taken is left untouched.
      if (taken != nullptr) *taken = r.command.path.size();
      return &r;
    }
  }
  return nullptr;
}

std::vector<const Route*> Table::Children(const std::vector<std::string>& prefix) const {
  std::vector<const Route*> out;
  for (const Route& r : routes) {
    if (r.command.path.size() > prefix.size() && Begins(prefix, r.command.path)) out.push_back(&r);
  }
  return out;
}

std::vector<Conflict> Table::Conflicts(const Declared& cand) const {
  std::vector<Conflict> out;
  for (const Declared& d : declared) {
    // An extension does not conflict with its own installed version, so an update passes.
    if (d.ext == cand.ext) continue;
    for (const Command& owned : d.commands) {
      for (const Command& mine : cand.commands) {
        if (!conflicting(owned.path, mine.path)) continue;
        // The shorter path covers both sides. With \"deploy\" owned and \"deploy web\" and
        // \"deploy api\" as candidates, both pairs give \"deploy\", and the check below keeps just
        // one conflict.
        const std::vector<std::string>& shorter = mine.path.size() < owned.path.size() ? mine.path : owned.path;
        const bool seen = std::any_of(out.begin(), out.end(),
                                      [&](const Conflict& c) { return c.owner == d.ext && c.path == shorter; });
        if (!seen) out.push_back(Conflict{shorter, d.ext, cand.ext});
      }
    }
  }
  return out;
}

Decision decision(const Conflict& conflict, std::string_view winner, base::Time at) {
  Decision d;
  d.path = conflict.path;
  d.winner = std::string(winner);
  // Any winner other than the owner is taken to be the candidate, so the caller has to pass one of
  // the two names.
  d.over = {winner == conflict.owner ? conflict.candidate : conflict.owner};
  d.at = at.UTC();
  return d;
}

Overrides Overrides::Decide(const Conflict& conflict, std::string_view winner, base::Time at) const {
  // Works on a copy, so the original stays as it was and the caller has to store the result.
  // Earlier decisions are kept; the new one goes last, which also puts it first among equal times.
  Overrides o = *this;
  o.decisions.push_back(decision(conflict, winner, at));
  return o;
}

}  // namespace vantel::extension
