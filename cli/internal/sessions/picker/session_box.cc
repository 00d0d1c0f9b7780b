// The top of the picker screen: the key hints of row 1 and the box below
// them (the purge question, the pairing header, the search field, or the
// identity of the box with the second legend).
#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/picker/picker_internal.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "cli/internal/screen_text/view_style/view_style.h"

namespace vantel::picker {
namespace {

using view_style::Key;

// The separator depends on the text so far, not on an index, so an empty list gives an empty
// string with no stray separator.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& it : items) {
    if (!out.empty()) out += " · ";
    out += it;
  }
  return out;
}

// Forms 1 to 3 share one hint and form 4 offers only relays and quit. TabBar calls this for every
// form but 0, so any other value draws an empty hint.
std::string PairFormHint(const Model& m) {
  const int form = m.pair_header.form;
  if (form >= 1 && form <= 3) {
    std::string out = Key("re-check", "c") + " · " + Key("re-send key", "s");
    if (m.relay_switch) out += " · " + Key("relays", "l");
    return out + " · " + Key("quit", "q");
  }
  if (form == 4) return (m.relay_switch ? Key("relays", "l") + " · " : std::string()) + Key("quit", "q");
  return {};
}

// SecondNavFit searches this line for the connections entry by its exact text and leading
// separator. A change to that label or key, or a move to the first place, must be matched there.
std::string SecondNav(const Model& m) {
  std::vector<std::string> items = {Key("pin", "i"), Key("restart", "t"), Key("watch", "w"), Key("connections", "c")};
  if (m.relay_switch) items.push_back(Key("relays", "l"));
  if (m.devices) items.push_back(Key("devices", "v"));
  if (m.gateway_switch) items.push_back(Key("switch", "g"));
  return Join(items);
}

// Emptiness is tested after Clean, so a name that cleans to nothing counts as missing. Name "gw"
// with fingerprint "ab" gives "gw (ab)".
std::string PairHeaderGatewayLabel(const PairHeader& h) {
  const std::string name = display_text::Clean(h.gateway), fp = display_text::Clean(h.gw_fp);
  if (name.empty() && fp.empty()) return "unknown gateway";
  if (name.empty()) return fp;
  if (fp.empty()) return name;
  return name + " (" + fp + ")";
}

list_frame::FrameBox IdentityBox(const Model& m) {
  list_frame::FrameBox box;
  box.tone = list_frame::kPlain;
  using display_text::Clean;
  if (!m.user_label.empty()) box.title_spans.push_back({Clean(m.user_label), "\x1b[38;2;190;170;245m"});
  if (!m.user_label.empty() && !m.gateway_label.empty()) box.title_spans.push_back({" @ ", ""});
  if (!m.gateway_label.empty()) box.title_spans.push_back({Clean(m.gateway_label), "\x1b[38;2;150;215;245m"});
  // The route is shown only behind a user or gateway label, never as a title of its own.
  if (!box.title_spans.empty() && !m.via.empty()) box.title_text = " · via " + Clean(m.via);
  if (!m.ravudid_version.empty()) {
    std::string_view v = m.ravudid_version;
    // Only the displayed copy loses the "v", so "v1.4" is drawn as "1.4" while Older below still
    // gets the full string.
    if (!v.empty() && v[0] == 'v') v.remove_prefix(1);
    box.badge = std::string(build_channel::Names().Daemon) + " " + display_text::Clean(v);
    if (build_version::Older(m.ravudid_version, m.ravudid_update)) box.badge_fg = "\x1b[38;2;255;215;70m";
  }
  return box;
}

// Sessions and harnesses are counted together: 2 of 8 sessions and 1 of 4 harnesses read "3 of 12
// match". With no match, harnesses are mentioned only if the model has some.
std::string MatchStatus(Model& m) {
  const int entries = static_cast<int>(m.Visible().size());
  const int harnesses = static_cast<int>(m.VisibleHarnesses().size());
  const int count = entries + harnesses;
  const int total = static_cast<int>(m.entries().size() + m.harnesses.size());
  if (count > 0) return base::Sprintf("%d of %d match", count, total);
  const std::string q = display_text::Clean(m.query());
  if (!m.harnesses.empty()) return "no session or harness name has “" + q + "”";
  return "no session name has “" + q + "”";
}

}  // namespace

std::string TabBar(const Model& m, const Palette& p) {
  std::string hint;
  if (m.pair_header.form != 0) {
    hint = PairFormHint(m);
  } else {
    std::vector<std::string> items;
    if (m.auth.active) items.push_back(Key("auth", "a"));
    for (const auto& k : {Key("new", "n"), Key("stop", "s"), Key("purge", "p"), Key("reload", "r"), Key("quit", "q")})
      items.push_back(k);
    hint = Join(items);
  }
  return p.dim + hint + p.reset;
}

// Shortens the legend until it fits: connections goes first, then whole items from the right end,
// so pin is the last to remain.
std::string SecondNavFit(const Model& m) {
  // Without a usable column count a fixed width stands in.
  const int inner = m.cols < 1 ? 75 : list_frame::RuleWidth(m.cols) - 4;
  std::string nav = SecondNav(m);
  if (text_width::String(nav) <= inner) return nav;
  const std::string conn = " · " + Key("connections", "c");
  // The separator in front is erased with the entry, so watch is followed directly by the next
  // item's separator, or ends the line.
  if (const auto at = nav.find(conn); at != std::string::npos) nav.erase(at, conn.size());
  while (text_width::String(nav) > inner) {
    const auto at = nav.rfind(" · ");
    // A single item is left whole even if it is still too wide; without this break the loop would
    // not end.
    if (at == std::string::npos) break;
    nav.resize(at);
  }
  return nav;
}

// The order of the tests is the priority: a purge question hides a pairing header, which hides the
// search field, which hides the identity.
list_frame::FrameBox SessionBox(Model& m, const Palette& p) {
  if (!m.purging.sid.empty()) {
    list_frame::FrameBox box;
    box.title_text = display_text::Clean(m.purging.question);
    box.tone = list_frame::kAlert;
    return box;
  }
  if (m.pair_header.active) {
    list_frame::FrameBox box = IdentityBox(m);
    // The title loses its colours in this state, but the badge keeps the one IdentityBox chose.
    for (auto& s : box.title_spans) s.fg.clear();
    box.tone = list_frame::kAccent;
    const auto label = [&](std::string_view name) {
      // Names may be at most 10 bytes, as the subtraction is unsigned. "gateway" gets 3 spaces and
      // "key" gets 7, so the values line up.
      return p.dim + std::string(name) + std::string(10 - name.size(), ' ') + p.reset;
    };
    box.panel_lines.push_back(label("gateway") + PairHeaderGatewayLabel(m.pair_header));
    box.panel_lines.push_back(label("status") + display_text::Clean(m.pair_header.status));
    if (!m.pair_header.key_fp.empty()) {
      box.panel_lines.push_back(label("key") + display_text::Clean(m.pair_header.key_fp));
    }
    return box;
  }
  if (m.Searching()) {
    list_frame::FrameBox box;
    box.title_text = "filter sessions";
    box.tone = list_frame::kAccent;
    box.bottom_label = "attach (⏎) · clear (esc)";
    std::string field = view_style::InputBand() + m.query();
    const int w = text_width::String(m.query());
    // Width is measured in columns, not bytes. A query of 5 columns gets 35 spaces, so the match
    // status stays in place until the query passes 40 columns.
    if (w < 40) field.append(static_cast<size_t>(40 - w), ' ');
    // The reset follows the padding, so the blank cells belong to the band and the status does
    // not.
    field += "\x1b[0m";
    box.panel_lines.push_back(field + "   " + p.dim + MatchStatus(m) + "\x1b[0m");
    return box;
  }
  list_frame::FrameBox box = IdentityBox(m);
  box.panel_lines.push_back(p.dim + SecondNavFit(m) + p.reset);
  return box;
}

}  // namespace vantel::picker
