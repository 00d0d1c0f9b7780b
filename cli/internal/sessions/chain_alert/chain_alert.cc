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

// The display names of a path's hops: name_of(the path so far) for each
// hop, else, when that is empty, the hop's first 8 bytes, cleaned.
template <class NameOf>
std::vector<std::string> HopNames(std::string_view path, const NameOf& name_of) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string name = name_of(path.substr(0, end));
    if (!name.empty()) {
      out.push_back(std::move(name));
    } else {
      const std::string_view hop = path.substr(start, end - start);
      out.push_back(display_text::Clean(hop.substr(0, std::min<std::size_t>(hop.size(), 8))));
    }
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// Whether two records have the same signature (state:kind:since). Equal
// fields are the common answer; different ones may still join to the same
// text ("a:b" + ":" + "c" and "a" + ":" + "b:c"), which counts as the same.
bool SameSignature(const protocol::ActivityRecord& a, const protocol::ActivityRecord& b) {
  if (a.state == b.state && a.kind == b.kind && a.since == b.since) return true;
  return RecordSignature(a) == RecordSignature(b);
}

}  // namespace

std::string AlertKind(const protocol::ActivityRecord& rec) {
  if (rec.state == "done" || rec.state == "error") return rec.state;
  if (rec.state == "blocked") return rec.kind.empty() ? "blocked" : display_text::Clean(rec.kind);
  return {};
}

std::vector<std::string> ChainPath(std::string_view path, const std::map<std::string, std::string>& names) {
  return HopNames(path, [&names](std::string_view upto) {
    const auto found = names.find(std::string(upto));
    return found == names.end() ? std::string() : found->second;
  });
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
  // The last table and its index move aside whole (a vector's swap moves no
  // element, so the index's views stay good), and the new table is copied
  // into the one before it, whose strings keep their room.
  std::swap(records_, last_);
  std::swap(by_path_, last_by_path_);
  records_ = records;
  // The last record of a path names it and is the one the next table is
  // compared with.
  by_path_.clear();
  by_path_.reserve(records_.size());
  for (const protocol::ActivityRecord& r : records_) by_path_[r.path] = &r;
  // The names of the hops are cleaned only for the chains of the alerts
  // kept or raised.
  auto name_of = [this](std::string_view upto) {
    const auto found = by_path_.find(upto);
    return found == by_path_.end() ? std::string() : display_text::Clean(found->second->session.name);
  };
  auto alert_of = [&name_of](const protocol::ActivityRecord& r, std::string kind) {
    return Alert{.path = r.path,
                 .notice = Notice{.Kind = std::move(kind), .Path = HopNames(r.path, name_of), .More = 0,
                                  .Sess = r.session}};
  };
  // An alerting record whose path's record in the last table had its
  // signature is unchanged (the last such record of a path counts); any
  // other is fresh.
  std::unordered_map<std::string_view, const protocol::ActivityRecord*> unchanged;
  std::vector<std::pair<const protocol::ActivityRecord*, std::string>> fresh;
  for (const protocol::ActivityRecord& r : records_) {
    if (r.path.empty()) continue;
    std::string kind = AlertKind(r);
    if (kind.empty()) continue;
    const auto old = last_by_path_.find(r.path);
    if (old != last_by_path_.end() && SameSignature(*old->second, r)) {
      unchanged[r.path] = &r;
    } else {
      fresh.emplace_back(&r, std::move(kind));
    }
  }
  std::vector<Alert> next;
  next.reserve(alerts_.size() + fresh.size());
  for (const Alert& a : alerts_) {
    const auto kept = unchanged.find(a.path);
    if (kept == unchanged.end()) continue;
    next.push_back(alert_of(*kept->second, AlertKind(*kept->second)));
    unchanged.erase(kept);
  }
  const bool any_new = !fresh.empty();
  for (auto& [r, kind] : fresh) next.push_back(alert_of(*r, std::move(kind)));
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
