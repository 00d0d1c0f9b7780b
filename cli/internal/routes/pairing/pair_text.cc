#include "cli/internal/routes/pairing/pair_text.h"

#include <cstdio>

#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::pairing {
namespace {

bool AllHex(std::string_view s) {
  for (char c : s) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string ShortGwFP(const std::string& fp) {
  if (fp.size() > 8 && AllHex(fp)) return fp.substr(0, 8);
  return fp;
}

constexpr std::string_view kChecking = "checking…";

}  // namespace

PairHeader PairPickerHeader(bool probing, const PairView& view) {
  PairHeader h;
  h.active = true;
  switch (view.state) {
    case PairState::kPending: h.form = PairForm::kPending; break;
    case PairState::kNotPaired: h.form = PairForm::kNotPaired; break;
    case PairState::kUnreachable: h.form = PairForm::kUnreachable; break;
    case PairState::kChecking: h.form = PairForm::kChecking; break;
    default: h.form = PairForm::kNone; break;
  }
  h.gateway = view.gateway;
  h.gw_fp = ShortGwFP(view.gw_fp);
  h.status = PairStatusText(probing, view);
  if (view.state != PairState::kUnreachable && view.state != PairState::kChecking) h.key_fp = view.key_fp;
  return h;
}

std::string PairStatusText(bool probing, const PairView& view) {
  std::string text;
  switch (view.state) {
    case PairState::kPaired: text = "paired"; break;
    case PairState::kPending: text = PairPendingStatus(view); break;
    case PairState::kNotPaired: text = "not paired"; break;
    case PairState::kChecking:
      // A new probe is what this state already says.
      text = std::string(kChecking);
      if (!view.user.empty()) text += " — " + view.user;
      return text;
    default:
      text = "unreachable";
      if (!view.reason.empty()) text += " — " + view.reason;
      break;
  }
  if (probing) text += " · " + std::string(kChecking);
  return text;
}

std::string PairPendingStatus(const PairView& view) {
  static const char* const kDots[] = {".", "..", "..."};
  std::string text = "waiting for approval";
  if (!view.stopped) {
    int64_t i = view.tick % 3;
    if (i < 0) i += 3;
    text += " ";
    text += kDots[i];
  }
  text += " · " + PairElapsedText(view.elapsed);
  if (view.stopped) text += " · stopped — s re-send key";
  return text;
}

std::string PairElapsedText(base::Duration d) {
  int64_t s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s < 0) s = 0;
  char buf[64];
  if (s < 60) {
    std::snprintf(buf, sizeof buf, "%llds", static_cast<long long>(s));
  } else if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lldh %02lldm", static_cast<long long>(s / 3600),
                  static_cast<long long>((s % 3600) / 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lldm %02llds", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  }
  return buf;
}

std::vector<PairKey> PairKeyChoices(const std::vector<std::shared_ptr<client_auth::Signer>>& signers) {
  std::vector<PairKey> rows;
  for (const auto& s : signers) {
    if (!s) continue;
    rows.push_back(PairKey{client_auth::FingerprintSHA256(s->Public()), s->AgentComment(), s});
  }
  return rows;
}

std::string RenderPairKeys(const std::vector<PairKey>& rows, size_t cursor) {
  static constexpr std::string_view kEnd = "\r\n";
  std::string out = "\x1b[?25l\x1b[2J\x1b[H";
  out += "\x1b[7m " + std::string(build_channel::Names().Client) + " pairing \x1b[0m";
  out += kEnd;
  out += kEnd;
  out += "  which key should this gateway trust?";
  out += kEnd;
  out += "  \x1b[2mpairing enrols exactly one — the others stay untrusted\x1b[0m";
  out += kEnd;
  out += kEnd;
  for (size_t i = 0; i < rows.size(); ++i) {
    out += "  ";
    out += i == cursor ? "▸" : " ";
    out += " " + rows[i].fp;
    if (!rows[i].comment.empty()) out += "  " + display_text::Clean(rows[i].comment);
    out += kEnd;
  }
  out += kEnd;
  out += "  ↑↓ / j k  select   enter  pair with this key   q  cancel";
  out += kEnd;
  return out;
}

std::string PairRowLabel(PairForm form) {
  switch (form) {
    case PairForm::kNotPaired: return "pair";
    case PairForm::kPending: return "waiting…";
    case PairForm::kUnreachable: return "continue";
    case PairForm::kChecking: return "checking…";
    default: return "";
  }
}

std::string PairNotice(const PairView& view) {
  if (view.state != PairState::kPending && view.state != PairState::kNotPaired) return "";
  const std::string fp = view.key_fp.empty() ? "<fingerprint>" : view.key_fp;
  return "approve from an already-paired device:\n" + std::string(build_channel::Names().Client) +
         " devices approve " + fp + "\nfirst device here? add the key to the tenant's authorized_keys on the gateway";
}

std::vector<std::pair<std::string, std::string>> PairHints(PairForm form, bool has_relays) {
  std::vector<std::pair<std::string, std::string>> hints;
  const bool full = form == PairForm::kNotPaired || form == PairForm::kPending || form == PairForm::kUnreachable;
  if (full) {
    hints.emplace_back("re-check", "c");
    hints.emplace_back("re-send key", "s");
  }
  if (has_relays) hints.emplace_back("relays", "l");
  hints.emplace_back("quit", "q");
  return hints;
}

}  // namespace vantel::pairing
