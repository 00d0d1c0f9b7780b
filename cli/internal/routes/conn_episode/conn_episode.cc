#include "cli/internal/routes/conn_episode/conn_episode.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"

namespace vantel::conn_episode {

const base::Error& kErrMalformedLine = base::Sentinel("conn_episode: malformed line");

namespace {

struct WireLine {
  std::string ts;
  std::string comp;
  std::string sid;
  std::string event;
  std::string cause;
  std::string action;
  bool ok = false;
};
VANTEL_JSON(WireLine, (ts, "ts"), (comp, "comp"), (sid, "sid"), (event, "event"), (cause, "cause"),
            (action, "action"), (ok, "ok"))

constexpr base::Duration kClosedWindow = std::chrono::seconds(5);
constexpr base::Duration kCarrierWindow = std::chrono::seconds(10);
constexpr base::Duration kJoinWindow = std::chrono::seconds(20);

bool IsPrintableASCII(char c) { return c > ' ' && c < 0x7f; }

bool IsClient(const Event& e) { return e.source == kSourceClient; }

base::Duration Abs(base::Duration d) { return d < base::Duration::zero() ? -d : d; }

std::string ClosedTokenBefore(const Sorted& ev, std::size_t j) {
  const Event& drop = *ev[j];
  for (std::size_t i = j; i-- > 0;) {
    if (drop.at.Sub(ev[i]->at) > kClosedWindow) break;
    if (IsClient(*ev[i]) && ev[i]->kind == "closed" && ev[i]->sid == drop.sid) return ev[i]->cause;
  }
  return "";
}

// Indexes of the carrier events in the sorted events, in time order.
std::vector<std::size_t> CarrierIndexes(const Sorted& ev) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < ev.size(); ++i) {
    if (ev[i]->source == kSourceCarrier && ev[i]->kind == "carrier") out.push_back(i);
  }
  return out;
}

// The carrier event nearest to the drop within 10 s either way; the earlier
// one on a tie. -1 when none. A binary search, not a scan of every event.
long NearestCarrier(const Sorted& ev, const std::vector<std::size_t>& carriers, std::size_t j) {
  const base::Time at = ev[j]->at;
  auto it = std::lower_bound(carriers.begin(), carriers.end(), at,
                             [&](std::size_t idx, const base::Time& t) { return ev[idx]->at.Before(t); });
  long best = -1;
  base::Duration best_d{};
  auto consider = [&](std::size_t idx) {
    const base::Duration d = Abs(ev[idx]->at.Sub(at));
    if (d > kCarrierWindow) return;
    if (best == -1 || d < best_d || (d == best_d && static_cast<long>(idx) < best)) {
      best = static_cast<long>(idx);
      best_d = d;
    }
  };
  // Walk back over the carriers before the drop while they stay in reach;
  // the nearest earlier one is the last before `it`, but equal times need
  // the first in sorted order.
  for (auto b = it; b != carriers.begin();) {
    --b;
    if (at.Sub(ev[*b]->at) > kCarrierWindow) break;
    consider(*b);
    if (best != -1 && at.Sub(ev[*b]->at) > best_d) break;
  }
  for (auto f = it; f != carriers.end(); ++f) {
    if (ev[*f]->at.Sub(at) > kCarrierWindow) break;
    if (best != -1 && ev[*f]->at.Sub(at) > best_d) break;
    consider(*f);
  }
  return best;
}

std::optional<Event> RecoveryAfter(const Sorted& ev, std::size_t j) {
  const std::string& sid = ev[j]->sid;
  for (std::size_t i = j + 1; i < ev.size(); ++i) {
    const Event& e = *ev[i];
    if (!IsClient(e) || e.sid != sid) continue;
    if (e.kind == "drop") return std::nullopt;
    if (e.kind == "attach" && e.ok) return e;
  }
  return std::nullopt;
}

}  // namespace

base::Error DecodeLineInto(std::string_view line, Event& e, bool keep_raw) {
  // A line that starts and ends in a printable ASCII byte has nothing to
  // trim: the usual case, and no copy of it is made.
  std::string copy;
  std::string_view trimmed = line;
  if (line.empty() || !IsPrintableASCII(line.front()) || !IsPrintableASCII(line.back())) {
    copy = base::strings::TrimSpace(line);
    trimmed = copy;
  }
  WireLine w;
  if (base::Error err = base::json::Unmarshal(trimmed, w)) return base::Errorf("%w: %v", kErrMalformedLine, err);
  if (w.ts.empty() || w.event.empty()) return base::Errorf("%w: no ts or event", kErrMalformedLine);
  base::Result<base::Time> at = base::ParseRFC3339(w.ts);
  if (!at.ok()) return base::Errorf("%w: ts: %v", kErrMalformedLine, at.error());
  e.source = w.comp == kCarrierComp ? kSourceCarrier : kSourceClient;
  e.at = at->UTC();
  e.comp = std::move(w.comp);
  e.kind = std::move(w.event);
  e.sid = std::move(w.sid);
  e.cause = std::move(w.cause);
  e.action = std::move(w.action);
  e.ok = w.ok;
  if (keep_raw) {
    e.raw.assign(trimmed);
  } else {
    e.raw.clear();
  }
  return {};
}

base::Result<Event> DecodeLine(std::string_view line) {
  Event e;
  if (base::Error err = DecodeLineInto(line, e, true)) return err;
  return e;
}

bool Groups(const Event& e) {
  if (e.source == kSourceCarrier) return e.kind == "carrier";
  return e.kind == "drop" || e.kind == "closed" || (e.kind == "attach" && e.ok);
}

std::vector<Episode> Group(const std::vector<Event>& events) {
  Sorted ev;
  ev.reserve(events.size());
  for (const Event& e : events) ev.push_back(&e);
  std::stable_sort(ev.begin(), ev.end(), [](const Event* a, const Event* b) { return a->at.Before(b->at); });
  return GroupSorted(ev);
}

std::vector<Episode> GroupSorted(const Sorted& ev) {
  const std::vector<std::size_t> carriers = CarrierIndexes(ev);
  std::vector<Episode> out;
  std::map<std::pair<std::string, long>, std::size_t> open;  // key -> newest episode
  for (std::size_t j = 0; j < ev.size(); ++j) {
    if (!IsClient(*ev[j]) || ev[j]->kind != "drop") continue;
    const std::string token = ClosedTokenBefore(ev, j);
    const long carrier = token.empty() ? NearestCarrier(ev, carriers, j) : -1;
    Drop drop{*ev[j], RecoveryAfter(ev, j)};
    const std::pair<std::string, long> key{token, carrier};
    auto it = open.find(key);
    if (it != open.end() && ev[j]->at.Sub(out[it->second].end) <= kJoinWindow) {
      Episode& e = out[it->second];
      e.drops.push_back(std::move(drop));
      e.end = ev[j]->at;
      continue;
    }
    Episode e;
    e.start = e.end = ev[j]->at;
    e.drops.push_back(std::move(drop));
    if (!token.empty()) {
      e.attribution = Attribution::kClosed;
      e.closed_token = token;
    } else if (carrier >= 0) {
      e.attribution = Attribution::kCarrier;
      e.carrier = *ev[static_cast<std::size_t>(carrier)];
    }
    out.push_back(std::move(e));
    open[key] = out.size() - 1;
  }
  return out;
}

std::vector<std::string> Episode::SIDs() const {
  std::set<std::string> ids;
  for (const Drop& d : drops) ids.insert(d.event.sid);
  return std::vector<std::string>(ids.begin(), ids.end());
}

std::vector<Episode> FilterSID(const std::vector<Episode>& episodes, std::string_view prefix) {
  if (prefix.empty()) return episodes;
  std::vector<Episode> out;
  for (const Episode& e : episodes) {
    for (const Drop& d : e.drops) {
      if (base::strings::HasPrefix(d.event.sid, prefix)) {
        out.push_back(e);
        break;
      }
    }
  }
  return out;
}

std::string Verdict(const Episode& e) {
  switch (e.attribution) {
    case Attribution::kClosed:
      return "ravudid closed it: " + e.closed_token;
    case Attribution::kCarrier: {
      std::string v = "carrier " + e.carrier.action;
      if (!e.carrier.cause.empty()) v += ": " + e.carrier.cause;
      return v;
    }
    case Attribution::kUnknown:
      break;
  }
  return "the carrier log had nothing to say";
}

}  // namespace vantel::conn_episode
