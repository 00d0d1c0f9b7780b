/*
 * Runs control exchanges with the daemon and turns the device list it returns into ordered text.
 * FetchDevicesOn and DevicesCmd follow the same path: dial a stream, arm its deadline, write one
 * request, read one answer, close. The list then goes through SortDevicesResponse before
 * FormatDevices prints it or ResolveApproveArg picks from it. Those last two do not sort, so both
 * must be given the same sorted list for a printed number to name the same knock.
 */
#include "cli/internal/boxes/devices/devices.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "base/tabwriter.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "core/protocol/control.h"

namespace vantel::devices {
namespace {

constexpr std::string_view kEmDash = "\xE2\x80\x94";

// Declared after the shared pointer in both exchanges, so it is destroyed first and the connection
// still exists when Close runs. The result of Close is dropped because the exchange's own result
// is already settled by then.
struct CloseOnExit {
  base::Conn& c;
  ~CloseOnExit() { (void)c.Close(); }
};

// The deadline is one absolute moment, set after the dial: writing the request and reading the
// answer share the 5 seconds, and time spent dialing does not count.
void SetExchangeDeadline(base::Conn& conn) {
  conn.SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(kExchangeSeconds));
}

std::string OrDash(std::string_view text) {
  if (text.empty()) return std::string(kEmDash);
  return display_text::Clean(text);
}

}  // namespace

base::Result<protocol::DevicesListResponse> FetchDevicesOn(const Dialer& dial) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, dial());
  CloseOnExit guard{*conn};
  SetExchangeDeadline(*conn);
  VANTEL_TRY(protocol::WriteControl(*conn, protocol::kVerbDevicesList, 1));
  VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame reply, protocol::ReadControl(*conn));
  protocol::DevicesListResponse list;
  if (base::Error err = reply.Decode(list)) {
    return base::Errorf("%w: devices.list response could not be decoded: %v", route::kErrInternal, err);
  }
  return list;
}

base::Error DevicesCmd(const Dialer& dial, std::string_view verb, const base::json::Raw& request) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, dial());
  CloseOnExit guard{*conn};
  SetExchangeDeadline(*conn);
  VANTEL_TRY(protocol::WriteControl(*conn, verb, 1, request));
  return route::readControlAck(*conn, verb);
}

// Both arguments are captured by copy, so the dialer may outlive the caller's strings. Nothing is
// opened until it is called, and each call opens another stream.
Dialer SocketDialer(const std::string& socket, const route::AuthState& auth) {
  return [socket, auth]() { return route::openControl(socket, auth); };
}

base::Result<protocol::DevicesListResponse> FetchDevices(const std::string& socket, const route::AuthState& auth) {
  return FetchDevicesOn(SocketDialer(socket, auth));
}

protocol::DevicesListResponse SortDevicesResponse(protocol::DevicesListResponse reply) {
  std::stable_sort(reply.pending.begin(), reply.pending.end(),
                   [](const protocol::PendingKey& a, const protocol::PendingKey& b) {
                     return a.first_seen < b.first_seen;
                   });
  std::stable_sort(reply.enrolled.begin(), reply.enrolled.end(),
                   [](const protocol::EnrolledKey& a, const protocol::EnrolledKey& b) {
                     // Exactly one side is undated here, and the dated one goes first. Without
                     // this line the descending text order below would need to be trusted for
                     // blanks; two undated keys reach it, compare equal and keep their order.
                     if (a.added_at.empty() != b.added_at.empty()) return b.added_at.empty();
                     return a.added_at > b.added_at;
                   });
  return reply;
}

std::string FormatDevices(const protocol::DevicesListResponse& sorted) {
  std::string out;
  if (!sorted.pending.empty()) {
    out += "PENDING\n";
    base::TabWriter tw(&out, 0, 0, 2, ' ', 0);
    (void)tw.Write("#\tFINGERPRINT\tDEVICE\tKNOCKS\tLAST SEEN\n");
    // The numbers follow list position from 1, matching the pending[n - 1] lookup in
    // ResolveApproveArg.
    int n = 0;
    for (const protocol::PendingKey& k : sorted.pending) {
      (void)tw.Write(base::Sprintf("#%d\t%s\t%s\t%d\t%s\n", ++n, display_text::Clean(k.fp), OrDash(k.device), k.count,
                                   display_text::Clean(k.last_seen)));
    }
    (void)tw.Flush();
  }
  if (!sorted.enrolled.empty()) {
    // The first writer has been flushed into out by now, so a non-empty out means the PENDING
    // table came before.
    if (!out.empty()) out += "\n";
    out += "APPROVED\n";
    base::TabWriter tw(&out, 0, 0, 2, ' ', 0);
    (void)tw.Write("FINGERPRINT\tLABEL\tDEVICE\tROLE\tADDED\n");
    for (const protocol::EnrolledKey& k : sorted.enrolled) {
      const std::string role = k.role.empty() ? std::string(protocol::kRoleOwner) : display_text::Clean(k.role);
      (void)tw.Write(base::Sprintf("%s\t%s\t%s\t%s\t%s\n", display_text::Clean(k.fp), OrDash(k.label), OrDash(k.device),
                                   role, display_text::Clean(k.added_at)));
    }
    (void)tw.Flush();
  }
  return out;
}

bool IsUnknownVerbError(const base::Error& err) { return err && err.Text().find("unknown verb") != std::string::npos; }

std::string LabelVerbError(const base::Error& err, const std::function<std::string(const base::Error&)>& describe) {
  if (IsUnknownVerbError(err)) return base::Sprintf(kLabelTooOld, build_channel::Names().Daemon);
  return describe ? describe(err) : err.Text();
}

// A signed number such as -1 counts as a pick, so it ends in a range error instead of being taken
// for a fingerprint. A lone sign has no digits and is not a pick.
bool IsListedPick(std::string_view arg) {
  if (arg.empty()) return true;
  std::string_view digits = arg;
  if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Call it only when IsListedPick(arg) holds: the loop subtracts '0' from each character without
// checking that it is a digit.
base::Result<std::string> ResolveApproveArg(std::string_view arg, const std::vector<protocol::PendingKey>& pending) {
  if (arg.empty()) {
    if (pending.empty()) return base::Error::New("devices approve: no pending devices");
    return pending.front().fp;
  }
  // A number too long to read is out of range all the same.
  long long n = 0;
  bool negative = arg.front() == '-';
  std::string_view digits = arg;
  if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
  bool huge = false;
  for (char c : digits) {
    // Tested before the multiplication, so n stays far below the limit of long long. Twenty nines
    // stop at the fourteenth digit, when n is 9999999999999.
    if (n > 1'000'000'000'000LL) {
      huge = true;
      break;
    }
    n = n * 10 + (c - '0');
  }
  if (negative) n = -n;
  const long long count = static_cast<long long>(pending.size());
  if (huge || n < 1 || n > count) {
    // n holds just a prefix of the number here, so the message quotes the argument as typed.
    if (huge) return base::Errorf("devices approve: index %s out of range (%d pending)", std::string(arg), count);
    return base::Errorf("devices approve: index %d out of range (%d pending)", n, count);
  }
  return pending[static_cast<std::size_t>(n - 1)].fp;
}

}  // namespace vantel::devices
