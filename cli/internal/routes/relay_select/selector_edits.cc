// Changes of the relay choice: by the references a person types and by the
// rows of the relay list.
#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/quillane_matrix/pick.h"
#include "cli/internal/routes/relay_select/selector.h"

namespace vantel::relay_select {

void Selector::saveIfChangedLocked(Lock& lk, const relay_pref::State& before, const std::string& chosen_before) {
  if (state_ == before && chosen_ == chosen_before) return;
  saveLocked(lk);
}

base::Result<std::string> Selector::resolveIDLocked(const std::string& ref) const {
  std::vector<std::string> matches;
  for (const relay_pref::Relay& r : state_.relays) {
    if (r.id == ref) return r.id;
    if (base::strings::HasPrefix(r.id, ref)) matches.push_back(r.id);
  }
  if (matches.size() == 1) return matches.front();
  if (matches.empty()) return base::Errorf("no relay matches %q", ref);
  return base::Errorf("ambiguous relay prefix %q — matches %s", ref, base::strings::Join(matches, ", "));
}

base::Result<DialTarget> Selector::resolvePinRefLocked(const std::string& ref) const {
  if (!quillane_matrix::SplitPickToken(ref).token) {
    VANTEL_ASSIGN_OR_RETURN(std::string relay, resolveIDLocked(ref));
    return DialTarget{.relay = std::move(relay)};
  }
  if (base::Error refused = quillane_matrix::ValidatePickToken(ref)) return refused;
  for (const relay_pref::Relay& r : state_.relays) {
    auto faces = faces_.find(r.id);
    if (faces == faces_.end()) continue;
    for (const quillane_matrix::Face& f : faces->second) {
      if (f.Pick != ref) continue;
      if (!f.Dialable) return base::Errorf("%s is listed but not dialable — quillane will not dial that address", ref);
      return DialTarget{.relay = r.id, .pick = ref};
    }
  }
  return base::Errorf("no relay on this gateway offers %s (`%s relays list` prints the tokens it does)", ref,
                      build_channel::Names().Client);
}

Selector::RowAt Selector::relayAndFaceAt(int row) const {
  const std::vector<relay_pref::Row> rows = relay_pref::Rows(state_, faces_);
  if (row < 0 || row >= static_cast<int>(rows.size())) return {};
  return RowAt{.relay = rows[row].relay, .face = rows[row].face, .found = true};
}

base::Error Selector::setOrder(const std::vector<std::string>& refs) {
  Lock lk(mu_);
  std::vector<std::string> named;
  for (const std::string& ref : refs) {
    VANTEL_ASSIGN_OR_RETURN(std::string id, resolveIDLocked(ref));
    if (std::find(named.begin(), named.end(), id) != named.end()) return base::Errorf("relay %s listed twice", id);
    named.push_back(std::move(id));
  }
  const relay_pref::State before = state_;
  std::vector<relay_pref::Relay> order;
  order.reserve(state_.relays.size());
  for (const std::string& id : named) order.push_back(*state_.Find(id));
  for (const relay_pref::Relay& r : state_.relays) {
    if (std::find(named.begin(), named.end(), r.id) == named.end()) order.push_back(r);
  }
  state_.relays = std::move(order);
  saveIfChangedLocked(lk, before, chosen_);
  return {};
}

base::Error Selector::skipRelay(const std::string& ref) {
  Lock lk(mu_);
  VANTEL_ASSIGN_OR_RETURN(std::string id, resolveIDLocked(ref));
  const relay_pref::State before = state_;
  const std::string chosen_before = chosen_;
  auto at = std::find_if(state_.relays.begin(), state_.relays.end(), [&](const relay_pref::Relay& r) { return r.id == id; });
  if (at->skip) return {};
  VANTEL_TRY(state_.ToggleSkip(static_cast<int>(at - state_.relays.begin())));
  if (id == chosen_) {
    chosen_.clear();
    state_.SetPick(id, "");
  }
  saveIfChangedLocked(lk, before, chosen_before);
  return {};
}

base::Error Selector::pinRelay(const std::string& ref) {
  Lock lk(mu_);
  VANTEL_ASSIGN_OR_RETURN(DialTarget target, resolvePinRefLocked(ref));
  const relay_pref::State before = state_;
  const std::string chosen_before = chosen_;
  chosen_ = target.relay;
  state_.Find(target.relay)->skip = false;
  state_.SetPick(target.relay, target.pick);
  state_.ClearCooldown(target.relay);
  stale_note_.clear();
  saveIfChangedLocked(lk, before, chosen_before);
  return {};
}

void Selector::clearPin() {
  Lock lk(mu_);
  const relay_pref::State before = state_;
  const std::string chosen_before = chosen_;
  chosen_.clear();
  for (relay_pref::Relay& r : state_.relays) r.pick.clear();
  stale_note_.clear();
  saveIfChangedLocked(lk, before, chosen_before);
}

DialTarget Selector::uiPin(int row) {
  Lock lk(mu_);
  const RowAt at = relayAndFaceAt(row);
  if (!at.found) return {};
  relay_pref::Relay& r = state_.relays[at.relay];
  // A face that cannot be dialled, and the stale row of a pick no face
  // offers, pin the relay on its own address.
  DialTarget target{.relay = r.id, .pick = at.face && at.face->Dialable ? at.face->Pick : std::string()};
  const relay_pref::State before = state_;
  const std::string chosen_before = chosen_;
  chosen_ = target.relay;
  r.pick = target.pick;
  r.skip = false;
  r.cooldown_until = base::Time();
  stale_note_.clear();
  saveIfChangedLocked(lk, before, chosen_before);
  return target;
}

int Selector::moveRow(int row, bool up) {
  Lock lk(mu_);
  const RowAt at = relayAndFaceAt(row);
  if (!at.found) return row;
  const int target = up ? at.relay - 1 : at.relay + 1;
  if (target < 0 || target >= static_cast<int>(state_.relays.size())) return row;
  const std::string id = state_.relays[at.relay].id;
  if (up) {
    state_.MoveUp(at.relay);
  } else {
    state_.MoveDown(at.relay);
  }
  const int moved = rowOfRelayLocked(id);
  saveLocked(lk);
  return moved;
}

base::Error Selector::uiToggleSkipRow(int row) {
  Lock lk(mu_);
  const RowAt at = relayAndFaceAt(row);
  if (!at.found) return {};
  VANTEL_TRY(state_.ToggleSkip(at.relay));
  relay_pref::Relay& r = state_.relays[at.relay];
  if (r.skip && r.id == chosen_) {
    chosen_.clear();
    r.pick.clear();
  }
  saveLocked(lk);
  return {};
}

bool Selector::useRelayForRun(const std::string& ref) {
  Lock lk(mu_);
  for (const relay_pref::Relay& r : state_.relays) {
    auto url = url_.find(r.id);
    const std::string& shown = url != url_.end() && !url->second.empty() ? url->second : r.id;
    if (r.id != ref && shown != ref) continue;
    chosen_ = r.id;
    state_.ClearCooldown(r.id);
    return true;
  }
  return false;
}

}  // namespace vantel::relay_select
