#include "cli/internal/sessions/chain_alert/chain_alert.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/format.h"
#include "cli/internal/screen_text/cell_cut/cell_cut.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::chain_alert {
namespace {

constexpr std::string_view kGrey = "\x1b[38;2;116;120;128m";
constexpr std::string_view kSegEnd = "\x1b[22;39m";
constexpr std::string_view kRowEnd = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kLongHint = "ctrl+] o open · esc dismiss";
constexpr std::string_view kShortHint = "^]o open · esc";
constexpr std::string_view kSep = " › ";

struct Colours {
  std::string_view fg;
  std::string_view bg;
};

Colours ColoursOf(std::string_view kind) {
  if (kind == "done") return {"\x1b[1;38;2;124;196;138m", "\x1b[48;2;28;48;34m"};
  if (kind == "error") return {"\x1b[1;38;2;224;122;110m", "\x1b[48;2;58;32;30m"};
  return {"\x1b[1;38;2;255;215;70m", "\x1b[48;2;54;48;22m"};
}

int W(std::string_view s) { return text_width::String(s); }

// The notice's first row up to its filler: the coloured kind, then the
// ancestors, the bold name and the count.
std::string Segments(const Colours& c, std::string_view head, std::string_view ancestors, std::string_view name,
                     std::string_view more) {
  std::string row;
  row += c.bg;
  row += c.fg;
  row += head;
  row += kSegEnd;
  row += kGrey;
  row += " · ";
  row += kSegEnd;
  row += ancestors;
  row += kBold;
  row += name;
  row += kSegEnd;
  row += kGrey;
  row += more;
  row += kSegEnd;
  return row;
}

std::string RecordSignature(const protocol::ActivityRecord& r) {
  return r.state + ":" + r.kind + ":" + std::to_string(r.since);
}

bool LowerHex(std::string_view s, std::size_t n) {
  if (s.size() != n) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string Join(const std::vector<std::string>& parts, std::size_t n, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string Spaces(int n) { return std::string(static_cast<std::size_t>(std::max(0, n)), ' '); }

std::string MoreText(const Notice& n) { return n.More > 0 ? base::Sprintf(" (+%d)", n.More) : std::string(); }

std::string NameOf(const Notice& n) { return n.Path.empty() ? std::string() : n.Path.back(); }

}  // namespace

std::string AlertKind(const protocol::ActivityRecord& rec) {
  if (rec.state == "done" || rec.state == "error") return rec.state;
  if (rec.state == "blocked") return rec.kind.empty() ? "blocked" : display_text::Clean(rec.kind);
  return {};
}

std::vector<std::string> ChainPath(std::string_view path, const std::map<std::string, std::string>& names) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string upto(path.substr(0, end));
    const auto found = names.find(upto);
    if (found != names.end() && !found->second.empty()) {
      out.push_back(found->second);
    } else {
      const std::string_view hop = path.substr(start, end - start);
      out.push_back(display_text::Clean(hop.substr(0, std::min<std::size_t>(hop.size(), 8))));
    }
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

bool AddressValid(const protocol::ActivitySession& sess) {
  if (!LowerHex(sess.sid, 32)) return false;
  if (!sess.gateway_fp.empty() && !LowerHex(sess.gateway_fp, 16)) return false;
  return display_text::Clean(sess.user) == sess.user && sess.user.find('/') == std::string::npos;
}

void Watch::Update(const std::vector<protocol::ActivityRecord>& records) {
  std::lock_guard lk(mu_);
  // Most room events bring the table back unchanged: nothing alerts anew.
  if (records == records_) {
    if (alerts_.empty()) dismissed_ = false;
    return;
  }
  records_ = records;
  // The names of the hops are cleaned only for the chains of alerts; the
  // last record of a path names it.
  std::unordered_map<std::string_view, const protocol::ActivityRecord*> by_path;
  by_path.reserve(records_.size());
  for (const protocol::ActivityRecord& r : records_) by_path[r.path] = &r;
  auto names_of = [&by_path](std::string_view path) {
    std::map<std::string, std::string> names;
    for (std::size_t end = 0;; ++end) {
      end = path.find('/', end);
      const std::string_view upto = path.substr(0, end);
      if (const auto found = by_path.find(upto); found != by_path.end())
        names.emplace(std::string(upto), display_text::Clean(found->second->session.name));
      if (end == std::string_view::npos) return names;
    }
  };
  std::map<std::string, std::string> sigs;
  std::map<std::string, Alert> unchanged;
  std::vector<Alert> fresh;
  for (const protocol::ActivityRecord& r : records_) {
    if (r.path.empty()) continue;
    const std::string sig = RecordSignature(r);
    sigs[r.path] = sig;
    const std::string kind = AlertKind(r);
    if (kind.empty()) continue;
    Alert a{.path = r.path, .notice = Notice{.Kind = kind, .Path = ChainPath(r.path, names_of(r.path)), .More = 0, .Sess = r.session}};
    const auto old = prev_.find(r.path);
    if (old != prev_.end() && old->second == sig) {
      unchanged[r.path] = std::move(a);
    } else {
      fresh.push_back(std::move(a));
    }
  }
  prev_ = std::move(sigs);
  std::vector<Alert> next;
  for (const Alert& a : alerts_) {
    const auto kept = unchanged.find(a.path);
    if (kept == unchanged.end()) continue;
    next.push_back(std::move(kept->second));
    unchanged.erase(kept);
  }
  const bool any_new = !fresh.empty();
  for (Alert& a : fresh) next.push_back(std::move(a));
  alerts_ = std::move(next);
  if (any_new || alerts_.empty()) dismissed_ = false;
}

void Watch::Dismiss() {
  std::lock_guard lk(mu_);
  dismissed_ = true;
}

bool Watch::CurrentLocked(Notice* out) const {
  if (!popup_ || dismissed_ || alerts_.empty()) return false;
  if (out != nullptr) {
    *out = alerts_.back().notice;
    out->More = static_cast<int>(alerts_.size()) - 1;
  }
  return true;
}

bool Watch::Current(Notice* out) const {
  std::lock_guard lk(mu_);
  return CurrentLocked(out);
}

std::vector<protocol::ActivityRecord> Watch::Records() const {
  std::lock_guard lk(mu_);
  return records_;
}

std::string Watch::Signature() const {
  std::lock_guard lk(mu_);
  Notice n;
  if (!CurrentLocked(&n)) return "false";
  std::string path;
  for (const std::string& p : n.Path) path += p + "\x1f";
  return base::Sprintf("true %s|%s|%d|%s|%s|%s|%s|%s|%s", n.Kind, path, n.More, n.Sess.gateway, n.Sess.gateway_fp,
                       n.Sess.box, n.Sess.user, n.Sess.sid, n.Sess.name);
}

std::string WideRow(const Notice& n, int width, std::string_view icon) {
  const Colours c = ColoursOf(n.Kind);
  const std::string head = std::string(icon) + " " + n.Kind;
  const std::string more = MoreText(n);
  const std::string fixed = head + " · " + more;
  const std::string_view hint = width >= 12 + W(fixed) + W(kLongHint) ? kLongHint : kShortHint;
  std::string name = NameOf(n);
  std::string ancestors;
  if (n.Path.size() > 1) ancestors = Join(n.Path, n.Path.size() - 1, kSep) + std::string(kSep);
  const int room = width - W(fixed) - W(hint) - 4;
  if (!ancestors.empty() && room < W(ancestors) + W(name)) ancestors = "… › ";
  if (room < W(ancestors) + W(name)) {
    name = cell_cut::CutRight(name, room > 0 ? room : 1);
    ancestors.clear();
  }
  const int filler = width - W(head + " · " + ancestors + name + more) - W(hint) - 2;
  std::string row = Segments(c, head, ancestors, name, more);
  row += Spaces(filler);
  row += kGrey;
  row += hint;
  row += kSegEnd;
  row += "  ";
  row += kRowEnd;
  return row;
}

std::vector<std::string> NarrowRows(const Notice& n, int width, std::string_view icon) {
  const Colours c = ColoursOf(n.Kind);
  const std::string head = std::string(icon) + " " + n.Kind;
  const std::string more = MoreText(n);
  const std::string name = cell_cut::CutRight(NameOf(n), width - W(head + " · " + more));
  std::string one = Segments(c, head, "", name, more);
  one += Spaces(width - W(head + " · " + name + more));
  one += kRowEnd;
  std::string body = "  " + std::string(kShortHint);
  if (n.Path.size() > 1) {
    body = "  via " + cell_cut::CutLeft(Join(n.Path, n.Path.size() - 1, kSep), width - 19) + " · " +
           std::string(kShortHint);
  }
  std::string two;
  two += c.bg;
  two += kGrey;
  two += body;
  two += Spaces(width - W(body));
  two += kRowEnd;
  return {std::move(one), std::move(two)};
}

std::vector<std::string> Rows(const Notice& n, int width, std::string_view icon) {
  if (width < 60) return NarrowRows(n, width, icon);
  return {WideRow(n, width, icon)};
}

}  // namespace vantel::chain_alert
