#include "cli/internal/verb_support/doctor/doctor_report.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/relay_select/selector_init.h"
#include "cli/internal/routes/relay_select/relay_errors.h"
#include "cli/internal/routes/relay_select/selector.h"

namespace vantel::doctor {
namespace {

namespace str = base::strings;

constexpr int kLabelWidth = 22;
constexpr int kKeyWidth = 20;
constexpr int kHostWidth = 24;

void Write(base::Writer& out, const std::string& text) { (void)out.Write(text); }

// A URL's scheme as the classic parser finds it: letters first, then
// letters, digits, "+", "-" and "."; none when a ':' does not end such a run.
// A ':' first is a parse error.
bool SchemeOf(std::string_view raw, std::string& scheme, std::string_view& rest) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return false;
      scheme = std::string(raw.substr(0, i));
      rest = raw.substr(i + 1);
      return true;
    }
    break;
  }
  scheme.clear();
  rest = raw;
  return true;
}

// The classic parser's check of a host's optional port: ":" and digits.
bool ValidHost(std::string_view host) {
  std::size_t colon = host.rfind(':');
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (after.empty()) return true;
    if (after.front() != ':') return false;
    colon = close + 1;
  } else if (colon == std::string_view::npos) {
    return true;
  }
  for (char c : host.substr(colon + 1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

HealthRow Passed(std::string label, std::string detail) {
  return {std::string(kMarkPassed), std::move(label), std::move(detail), {}};
}
HealthRow Failed(std::string label, std::string detail) {
  return {std::string(kMarkFailed), std::move(label), std::move(detail), {}};
}
HealthRow NotProbed(std::string label, std::string detail) {
  return {std::string(kMarkNotProbed), std::move(label), std::move(detail), {}};
}

// Rows carry texts of the daemon, the relay daemon and the relay program
// (names, errors, addresses): every text is cleaned before it is printed, so
// none of them can steer the terminal. The program's own texts pass as they are.
void RenderHealth(base::Writer& out, const std::vector<HealthRow>& rows) {
  using display_text::Clean;
  const std::string indent(kLabelWidth + 3, ' ');
  for (const HealthRow& row : rows) {
    Write(out, base::Sprintf("%s %-*s %s\n", Clean(row.mark), kLabelWidth, Clean(row.label), Clean(row.detail)));
    for (const std::string& line : row.lines) Write(out, indent + Clean(line) + "\n");
  }
}

void RenderSection(base::Writer& out, std::string_view title, const std::vector<Pair>& pairs) {
  using display_text::Clean;
  if (pairs.empty()) return;
  std::string text = "\n" + Clean(title) + "\n";
  for (const Pair& p : pairs) text += base::Sprintf("    %-*s %s\n", kKeyWidth, Clean(p.key), Clean(p.value));
  Write(out, text);
}

void RenderQuillane(base::Writer& out, std::string_view report) {
  if (str::TrimSpace(report).empty()) return;
  std::string text = "\nquillane\n";
  for (std::string line : str::Split(str::TrimRight(report, "\n"), "\n")) {
    // A line ending of another system and tabs are layout, not danger.
    line = str::ReplaceAll(str::TrimSuffix(line, "\r"), "\t", "    ");
    text += line.empty() ? "\n" : "    " + display_text::Clean(line) + "\n";
  }
  Write(out, text);
}

RelayView ViewOf(std::shared_ptr<relay_select::Selector> selector) {
  RelayView view;
  view.gateway = [selector] { return selector->gateway(); };
  view.probe_now = [selector] { return selector->probeNow(); };
  view.preferred = [selector] {
    const relay_select::Preferred p = selector->preferred();
    return PreferredRelay{.id = p.relay, .priority = p.priority, .lan = p.lan, .pinned = p.pinned, .found = p.found};
  };
  view.cli_snapshot = [selector] {
    std::vector<RelayEntry> out;
    for (const relay_select::RelayRow& r : selector->cliSnapshot().rows) {
      out.push_back({.id = r.id, .address = r.url, .observed = r.observed, .eligible = r.eligible});
    }
    return out;
  };
  return view;
}

std::string RelayHost(std::string_view address) {
  std::string_view raw = address;
  if (std::size_t hash = raw.find('#'); hash != std::string_view::npos) raw = raw.substr(0, hash);
  if (std::size_t q = raw.find('?'); q != std::string_view::npos) raw = raw.substr(0, q);
  std::string scheme;
  std::string_view rest;
  if (!SchemeOf(raw, scheme, rest)) return "";
  std::string_view authority;
  if (str::HasPrefix(rest, "//") && (!scheme.empty() || !str::HasPrefix(rest, "///"))) {
    authority = rest.substr(2);
    if (std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      authority = authority.substr(0, slash);
    }
  } else {
    // An opaque address ("relay.example:443"), a path, or without a scheme a
    // first segment with a colon that does not parse: no host either way.
    return "";
  }
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (!ValidHost(authority)) return "";
  return std::string(authority);
}

std::string TrimRelayErr(std::string_view text) {
  std::string s = str::TrimPrefix(text, "failed to WebSocket dial: ");
  s = str::TrimPrefix(s, "failed to send handshake request: ");
  if (long i = str::Index(s, "\": "); i >= 0) s = s.substr(std::size_t(i) + 3);
  if (long i = str::Index(s, ": "); i >= 5 && str::HasPrefix(s, "dial ")) s = s.substr(std::size_t(i) + 2);
  if (str::HasPrefix(s, "lookup ")) {
    if (long i = str::Index(s, ": "); i >= 0) s = s.substr(std::size_t(i) + 2);
  }
  s = str::TrimPrefix(s, "connect: ");
  return s.empty() ? std::string("unknown") : s;
}

namespace {

void ActiveRelayLines(const StatusInfo& status, RelayGroup& g) {
  for (const quillane_transport::RelayStatus& r : status.relays) {
    std::string host = RelayHost(r.ws);
    if (host.empty()) host = r.id;
    if (!r.last_err.empty()) {
      g.lines.push_back({false, host, "dial: " + TrimRelayErr(r.last_err)});
      ++g.failed;
      continue;
    }
    ++g.ok;
    g.lines.push_back({true, host,
                       r.streams > 0 ? base::Sprintf("last ok %s (%d streams)", r.last_ok, r.streams)
                                     : std::string("idle (dials on first session)")});
  }
}

struct Preference {
  std::string note;
  bool usable = true;
  std::string id;
};

Preference RelayPreferenceText(const RelayView* selector) {
  if (selector == nullptr) return {};
  PreferredRelay p = selector->preferred();
  if (!p.found) {
    return {" · " + relay_select::kErrNoRelayLive.Text() + " (see /transport)", false, ""};
  }
  if (p.pinned) return {base::Sprintf(" · preferred %s (pinned)", p.id), true, p.id};
  return {base::Sprintf(" · preferred %s (prio %d%s)", p.id, p.priority, p.lan ? ", lan" : ""), true, p.id};
}

// Adds the probed relays; false when the preferred relay was seen unreachable.
bool ProbedRelayLines(const RelayView& selector, const std::string& preferred, RelayGroup& g) {
  bool preferred_ok = true;
  for (const RelayEntry& r : selector.cli_snapshot()) {
    if (!r.eligible) continue;
    std::string host = RelayHost(r.address);
    if (host.empty()) host = r.id;
    if (r.observed == "reachable") {
      g.lines.push_back({true, host, "reachable (no active pair yet)"});
      ++g.ok;
    } else if (r.observed == "unreachable") {
      g.lines.push_back({false, host, "unreachable"});
      ++g.failed;
      if (r.id == preferred) preferred_ok = false;
    } else {
      g.lines.push_back({true, host, "untested"});
    }
  }
  return preferred_ok;
}

}  // namespace

RelayGroup BuildRelayGroup(const RelayView* selector, const StatusInfo& status) {
  RelayGroup g;
  ActiveRelayLines(status, g);
  Preference pref = RelayPreferenceText(selector);
  if (!status.relays.empty() || selector == nullptr) {
    g.all_ok = g.ok > 0 && pref.usable;
  } else {
    bool preferred_ok = ProbedRelayLines(*selector, pref.id, g);
    g.all_ok = pref.usable && preferred_ok;
  }
  g.summary = base::Sprintf("%d ok · %d failed%s", g.ok, g.failed, pref.note);
  return g;
}

HealthRow RelaysRow(const RelayView* selector, const StatusInfo& status) {
  RelayGroup g = BuildRelayGroup(selector, status);
  int width = kHostWidth;
  for (const RelayLine& l : g.lines) width = std::max(width, int(base::utf8::RuneCount(l.host)));
  HealthRow row = g.all_ok ? Passed("relays", g.summary) : Failed("relays", g.summary);
  for (const RelayLine& l : g.lines) {
    row.lines.push_back(base::Sprintf("%s %-*s — %s", l.ok ? kMarkPassed : kMarkFailed, width, l.host, l.note));
  }
  return row;
}

}  // namespace vantel::doctor
