#include "core/protocol/init_line.h"

#include "base/format.h"
#include "base/utf8.h"
#include "core/protocol/frame.h"
#include "core/protocol/harness_ref.h"

namespace vantel::protocol {

const base::Error& kErrInvalidInitLine = base::Sentinel("protocol: invalid init-line");

namespace {

constexpr std::uint8_t kReattachShort = 2;
constexpr std::uint8_t kReattachLong = 5;

bool IsViewChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-'; }

// ^[0-9a-z-]{min,max}$
bool MatchViewChars(std::string_view s, std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s) {
    if (!IsViewChar(c)) return false;
  }
  return true;
}

bool HasHarnessFields(const InitLine& l) { return !l.harness.empty() || l.view; }

bool HasExtFields(const InitLine& l) {
  return !l.ext.empty() || !l.op.empty() || !l.action.empty() || l.args.has_value();
}

bool HasSessionFields(const InitLine& l) {
  return !l.sid.empty() || l.cols != 0 || l.rows != 0 || l.from_offset != 0 || l.demote_in_place ||
         l.pane_role || l.reattach_screens != 0 || l.away || !l.hop_view.empty() || !l.client_id.empty() ||
         l.auto_write;
}

base::Error Invalid(std::string_view detail) { return base::Errorf("%w: %s", kErrInvalidInitLine, detail); }

base::Error validatePTYInitLine(const InitLine& l) {
  if (l.sid.empty()) return Invalid("pty requires sid");
  if (l.from_offset < 0) return Invalid("negative from_offset");
  if (l.reattach_screens != 0 && l.reattach_screens != kReattachShort && l.reattach_screens != kReattachLong) {
    return base::Errorf("%w: reattach_screens %d is not 0, %d or %d", kErrInvalidInitLine,
                        static_cast<unsigned>(l.reattach_screens), static_cast<unsigned>(kReattachShort),
                        static_cast<unsigned>(kReattachLong));
  }
  if (!l.hop_view.empty() && !MatchViewChars(l.hop_view, 1, kMaxHopView)) {
    return base::Errorf("%w: hop_view %q is not [0-9a-z-]{1,%d}", kErrInvalidInitLine, l.hop_view, kMaxHopView);
  }
  if (!l.client_id.empty() && !MatchViewChars(l.client_id, 8, 64)) {
    return base::Errorf("%w: client_id %q", kErrInvalidInitLine, l.client_id);
  }
  return {};
}

base::Error validateHarnessInitLine(const InitLine& l) {
  if (HasExtFields(l)) return Invalid("harness carries no ext fields");
  if (!l.sid.empty() || l.demote_in_place || l.pane_role) {
    return Invalid("harness carries no sid, demote_in_place or pane_role");
  }
  if (l.reattach_screens != 0 || l.away || !l.hop_view.empty()) {
    return Invalid("harness carries no reattach_screens, away or hop_view");
  }
  if (!l.client_id.empty() || l.auto_write) return Invalid("harness carries no client_id or auto_write");
  if (l.from_offset < 0) return Invalid("negative from_offset");
  if (auto ref = ParseHarnessRef(l.harness); !ref.ok()) {
    return base::Errorf("%w: %w", kErrInvalidInitLine, ref.error());
  }
  return {};
}

bool ValidExtArg(std::string_view arg) {
  return arg.size() <= kMaxExtArg && arg.find('\0') == std::string_view::npos && base::utf8::ValidString(arg);
}

base::Error validateExtInitLine(const InitLine& l) {
  if (HasSessionFields(l)) return Invalid("ext carries no session fields");
  if (!ValidExtName(l.ext)) return base::Errorf("%w: ext %q is not an extension name", kErrInvalidInitLine, l.ext);
  if (l.op == "stream") {
    if (!l.action.empty() || l.args.has_value()) return Invalid("an ext stream carries no action or args");
  } else if (l.op == "call") {
    if (!ValidExtName(l.action)) {
      return base::Errorf("%w: an ext call needs an action name, not %q", kErrInvalidInitLine, l.action);
    }
  } else {
    return base::Errorf("%w: ext op %q is not stream or call", kErrInvalidInitLine, l.op);
  }
  if (!l.args) return {};
  const std::vector<std::string>& args = *l.args;
  if (args.size() > kMaxExtArgs) {
    return base::Errorf("%w: %d ext args, at most %d", kErrInvalidInitLine, args.size(), kMaxExtArgs);
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!ValidExtArg(args[i])) {
      return base::Errorf("%w: ext arg %d is over %d bytes, not UTF-8 or holds a NUL", kErrInvalidInitLine, i,
                          kMaxExtArg);
    }
  }
  return {};
}

}  // namespace

bool ValidExtName(std::string_view name) {
  if (name.empty() || name.size() > kMaxExtName || name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

base::Error validateInitLine(const InitLine& l) {
  if (l.kind == "harness") return validateHarnessInitLine(l);
  if (HasHarnessFields(l)) return base::Errorf("%w: %s carries no harness fields", kErrInvalidInitLine, l.kind);
  if (l.kind == "ext") return validateExtInitLine(l);
  if (HasExtFields(l)) return base::Errorf("%w: %s carries no ext fields", kErrInvalidInitLine, l.kind);
  if (l.kind == "pty") return validatePTYInitLine(l);
  if (l.kind == "upload" || l.kind == "control" || l.kind == "download") {
    if (HasSessionFields(l)) return base::Errorf("%w: %s carries no session fields", kErrInvalidInitLine, l.kind);
    return {};
  }
  return base::Errorf("%w: unknown kind %q", kErrInvalidInitLine, l.kind);
}

base::Error EncodeInitLine(base::Writer& w, const InitLine& line) {
  VANTEL_TRY(validateInitLine(line));
  base::Result<std::string> payload = [&] {
    if (!line.args || !line.args->empty()) return base::json::Marshal(line);
    // An empty list is left out like every empty member (an engaged optional
    // would be written as []).
    InitLine wire = line;
    wire.args.reset();
    return base::json::Marshal(wire);
  }();
  if (!payload.ok()) return payload.error();
  return WriteFrame(w, *payload);
}

base::Result<InitLine> DecodeInitLine(std::string_view payload) {
  InitLine line;
  VANTEL_TRY(base::json::Unmarshal(payload, line));
  VANTEL_TRY(validateInitLine(line));
  return line;
}

base::Result<InitLine> ReadInitLine(base::Reader& r) {
  VANTEL_ASSIGN_OR_RETURN(std::string payload, ReadFrameMax(r, MaxFrame));
  return DecodeInitLine(payload);
}

}  // namespace vantel::protocol
