// Reads connection-log lines back (the client's and the relay daemon's) and
// groups the client's drops into episodes, each blamed on one cause: a close
// reason the daemon gave just before, a nearby carrier event of the relay
// daemon, or nothing known.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace vantel::conn_episode {

// "conn_episode: malformed line"
extern const base::Error& kErrMalformedLine;

inline constexpr std::string_view kSourceClient = "client";
inline constexpr std::string_view kSourceCarrier = "carrier";
// The component name of the relay daemon's lines.
inline constexpr std::string_view kCarrierComp = "cli-daemon";

struct Event {
  std::string source;  // "client" or "carrier"
  base::Time at;       // UTC
  std::string comp;
  std::string kind;    // the line's event
  std::string sid;
  std::string cause;
  std::string action;
  bool ok = false;
  std::string raw;     // the trimmed line
};

// One line; on failure an error wrapping kErrMalformedLine.
base::Result<Event> DecodeLine(std::string_view line);
// The same into e; keep_raw false leaves raw empty (a reader that never
// prints the lines need not copy them). On failure e is unspecified.
base::Error DecodeLineInto(std::string_view line, Event& e, bool keep_raw);

// Whether grouping can use the event: a client drop, close or successful
// attach, or a carrier event of the relay daemon. Grouping the others out
// gives the same episodes.
bool Groups(const Event& e);

struct Drop {
  Event event;
  std::optional<Event> recovery;  // the successful attach that ended it
};

enum class Attribution : int { kUnknown = 0, kClosed = 1, kCarrier = 2 };

struct Episode {
  base::Time start;
  base::Time end;
  std::vector<Drop> drops;  // in time order
  Attribution attribution = Attribution::kUnknown;
  std::string closed_token;
  Event carrier;

  // The distinct session ids of the drops, sorted by bytes.
  std::vector<std::string> SIDs() const;
};

// The episodes of the events (any order), in the order they started.
std::vector<Episode> Group(const std::vector<Event>& events);
// Events in time order, held elsewhere: ordering a million events moves
// their addresses, not them.
using Sorted = std::vector<const Event*>;
// The same for events already stably sorted by time: nothing is copied but
// what the episodes hold.
std::vector<Episode> GroupSorted(const Sorted& sorted);

// The episodes with a drop whose session id starts with prefix (all of them
// for an empty prefix).
std::vector<Episode> FilterSID(const std::vector<Episode>& episodes, std::string_view prefix);

// The one-line explanation of an episode.
std::string Verdict(const Episode& e);

}  // namespace vantel::conn_episode
