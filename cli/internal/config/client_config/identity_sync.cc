// Taking a daemon's report of who it is into the box of the route used.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "base/strings.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::client_config {

namespace {

// The cast to unsigned char matters: tolower is undefined for negative char values.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The rule for any name a daemon reports. An unset predicate accepts nothing, hex-like words such
// as "cafe" are refused even if valid says yes, and the local route's name is refused in any
// letter case.
bool acceptableBoxName(std::string_view name, const BoxNamePredicate& valid) {
  return !name.empty() && valid && valid(name) && !IsHexLike(name) && !equalFold(name, kLocalRoute);
}

// An empty report keeps the old aliases, while a non-empty one replaces them whole: "w1", "w1",
// "-bad", "cafe", "x2" gives "w1", "x2", and "cafe" alone clears the list. Order counts in the
// comparison.
bool syncBoxAliases(BoxPref& box, const std::vector<std::string>& reported, const BoxNamePredicate& valid) {
  if (reported.empty()) return false;
  std::vector<std::string> taken;
  for (const std::string& a : reported) {
    if (acceptableBoxName(a, valid) && std::find(taken.begin(), taken.end(), a) == taken.end()) taken.push_back(a);
  }
  if (taken == box.Aliases) return false;
  box.Aliases = std::move(taken);
  return true;
}

// Fills an empty name only, so a name already set is never overwritten here. A default name that
// differs from the box name is tried first, and NameFrom records that the box supplied it.
bool syncBoxName(BoxPref& box, const ReportedIdentity& report, const BoxNamePredicate& valid) {
  if (!box.Name.empty()) return false;
  std::vector<std::string_view> candidates;
  if (!report.DefaultName.empty() && report.DefaultName != report.BoxName) candidates.push_back(report.DefaultName);
  candidates.push_back(report.BoxName);
  for (std::string_view c : candidates) {
    if (!acceptableBoxName(c, valid)) continue;
    box.Name = std::string(c);
    box.NameFrom = std::string(kNameFromBox);
    return true;
  }
  return false;
}

bool syncNames(BoxPref& box, const ReportedIdentity& report, const BoxNamePredicate& valid) {
  // Both run before the results are joined; a direct || would skip the name whenever the aliases
  // changed.
  const bool aliases = syncBoxAliases(box, report.Aliases, valid);
  const bool name = syncBoxName(box, report, valid);
  return aliases || name;
}

// The absorbed box's name if worth remembering on the target, or an empty string when it is unset,
// came from quillane, looks like hex or is already a name of the target.
std::string mergedName(const BoxPref& holder, const BoxPref& into) {
  if (holder.Name.empty() || holder.NameFrom == kNameFromQuillane || IsHexLike(holder.Name) ||
      into.HasName(holder.Name)) {
    return "";
  }
  return holder.Name;
}

}  // namespace

// One to 63 characters, the first a letter or digit, the rest also dots or dashes.
bool ValidBoxName(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  if (!std::isalnum(static_cast<unsigned char>(name.front()))) return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return std::isalnum(c) || c == '.' || c == '-';
  });
}

// Takes one of three paths: the report comes from this machine, from a remote one, or carries no
// host fingerprint. Conflict, Held and Dismissed point into BoxSet, so they last only as long as
// those boxes.
IdentitySync Config::SyncBoxIdentity(std::string_view route, const BoxNamePredicate& valid,
                                     const ReportedIdentity& report) {
  IdentitySync out;
  BoxPref* box = BoxFor(route);
  if (box != nullptr && !report.HostFP.empty()) {
    auto local = BoxSet.end();
    for (auto it = BoxSet.begin(); it != BoxSet.end(); ++it) {
      if (it->second.Answers(kLocalRoute)) {
        local = it;
        break;
      }
    }
    if (local != BoxSet.end()) {
      const std::string localFP = LocalRavudidFP();
      // With no local fingerprint to compare, the only evidence is that the route led to the local
      // box.
      const bool thisMachine = localFP.empty() ? box == &local->second : localFP == report.HostFP;
      if (thisMachine && route != kLocalRoute) {
        // Only the local socket proves that the daemon runs here; a remote
        // daemon saying so is not believed.
        out.Conflict = &local->second;
        return out;
      }
      if (thisMachine) {
        BoxPref& lb = local->second;
        if (lb.HostFP.empty()) {
          lb.HostFP = report.HostFP;
          out.Changed = true;
        }
        if (!report.BoxFP.empty()) {
          // Nobody holding the gateway means the local box may take it if it has none. Another
          // holder is merged only if its host fingerprint is empty or the same; otherwise it
          // belongs to another machine.
          BoxPref* holder = FirstListed([&report](const BoxPref& b) { return b.Answers(report.BoxFP); });
          if (holder == nullptr) {
            if (lb.GatewayFP.empty()) {
              lb.GatewayFP = report.BoxFP;
              out.Changed = true;
            }
          } else if (holder != &lb && (holder->HostFP.empty() || holder->HostFP == report.HostFP)) {
            if (MergeIsDismissed(report.BoxFP, lb.ID)) {
              out.Dismissed = &lb;
            } else {
              // Both names are taken now because AttachGateway deletes the holder.
              const std::string absorbed = holder->DisplayName();
              const std::string remember = mergedName(*holder, lb);
              if (AttachGateway(lb.ID, report.BoxFP).ok()) {
                if (!remember.empty()) lb.MergedNames.push_back(remember);
                out.Changed = true;
                out.Merge = BoxMerge{absorbed, lb.DisplayName()};
              }
            }
          }
        }
        if (syncNames(lb, report, valid)) out.Changed = true;
        return out;
      }
    }
    // The remote path.
    if (box->HostFP != report.HostFP) {
      // A recorded fingerprint is never replaced; on a mismatch the names are ignored too.
      if (!box->HostFP.empty()) return out;
      // Letter case is ignored here, so "hx" on another box blocks "HX" from being recorded twice.
      BoxPref* holder = FirstListed([&report](const BoxPref& b) { return equalFold(b.HostFP, report.HostFP); });
      if (holder != nullptr && holder != box) {
        out.Held = holder;
        return out;
      }
      box->HostFP = report.HostFP;
      out.Changed = true;
    }
    // Names are taken only if the report also matches the gateway the box already holds.
    if (!report.BoxFP.empty() && report.BoxFP == box->GatewayFP && syncNames(*box, report, valid)) {
      out.Changed = true;
    }
    return out;
  }
  if (report.BoxFP.empty() || box == nullptr) return out;
  if (box->GatewayFP != report.BoxFP) {
    // Without a host fingerprint, only the local box may adopt a new gateway, and only if no other
    // box answers to it.
    if (!box->Answers(kLocalRoute)) return out;
    BoxPref* other = BoxFor(report.BoxFP);
    if (other != nullptr && other != box) {
      out.Conflict = other;
      return out;
    }
    box->GatewayFP = report.BoxFP;
    out.Changed = true;
  }
  if (syncNames(*box, report, valid)) out.Changed = true;
  return out;
}

// Unlike the sync, this replaces a name that is already set, whoever set it. A refused name leaves
// the aliases alone as well.
bool Config::ApplyBoxNames(std::string_view route, std::string_view name, const std::vector<std::string>& aliases,
                           const BoxNamePredicate& valid) {
  BoxPref* box = BoxFor(route);
  if (box == nullptr || !acceptableBoxName(name, valid)) return false;
  // Done before the comparison, so new aliases still count when the name stays the same.
  const bool aliasesChanged = syncBoxAliases(*box, aliases, valid);
  if (box->Name == name && box->NameFrom == kNameFromBox) return aliasesChanged;
  box->Name = std::string(name);
  box->NameFrom = std::string(kNameFromBox);
  return true;
}

}  // namespace vantel::client_config
