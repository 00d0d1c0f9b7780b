/*
 * Refuses route flags that cannot work together, probes over TCP whether an ssh alias answers in
 * time, and builds the group name of a box. The refusals return text and print nothing;
 * AttachFlagsRefusal runs its own two checks and then hands over to UiRefusal, so one reason is
 * given at a time. ProbeLANHost resolves the alias to addresses and tries them through
 * ConnectsBefore.
 */
#include "cli/internal/verb_support/verb_kit/cmd_host_integration.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/strings.h"
#include "base/io.h"
#include "cli/internal/trell/trell_client/trell_client.h"
#include "cli/internal/trell/trell_view/block_locate.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_usage.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::verb_kit {
namespace {

// One non-blocking connect to one address, waited for until the deadline.
bool ConnectsBefore(const addrinfo& ai, std::chrono::steady_clock::time_point deadline) {
  // Non-blocking, so that connect returns at once and the poll below decides how long to wait.
  base::Fd fd(::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol));
  if (!fd) return false;
  if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;
  for (;;) {
    // Worked out anew each round, so a poll cut short by a signal does not start the full wait
    // again. The check for zero or less also keeps a negative timeout from poll, which would wait
    // without end.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd.get(), POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A refused connect makes the socket writable too; only SO_ERROR tells it from an open one.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
    return err == 0;
  }
}

}  // namespace

std::string AttachFlagsRefusal(const AttachFlags& flags, std::string_view selector) {
  const std::string program(ProgramName());
  if (!flags.quillane.empty() && !flags.ssh_host.empty()) {
    return program + ": --quillane and --ssh name two different routes — pass one";
  }
  if (!flags.ssh_host.empty() && selector.empty()) {
    return program + ": --ssh needs the box it reaches — " + program + " <box> --ssh " + flags.ssh_host;
  }
  return UiRefusal(InterfaceMode());
}

std::string UiRefusal(std::string_view ui_mode) {
  if (ui_mode != "trell") return {};
  const trell_client::Host host = trell_view::DetectHost();
  if (host.Inside) return {};
  base::StringWriter usage;
  PrintUsage(usage);
  std::string text = usage.data();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return std::string(ProgramName()) + ": --ui=trell needs a Trell block: " + host.Reason + "\n\n" + text;
}

bool ProbeLANHost(std::string_view alias, std::chrono::milliseconds limit) {
  // The clock starts before the file is read and the name looked up: of 400 ms, a 150 ms lookup
  // leaves 250 ms for the connects.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string host(alias);
  std::string port = "22";
  // A configuration that does not load is no failure here: the alias itself is tried on port 22.
  if (auto stanzas = ssh_config::Load(ssh_config::DefaultPath()); stanzas.ok()) {
    // Every stanza of the alias, in file order; only one naming the host
    // moves the address, with its port when it gives one.
    for (const ssh_config::Stanza& s : *stanzas) {
      if (s.Wildcard || s.Alias != alias || s.HostName.empty()) continue;
      host = s.HostName;
      // An earlier port stays when a later stanza names a host without one: port 2222 first, then
      // a bare host, dials the new host on 2222.
      if (!s.Port.empty()) port = s.Port;
    }
  }
  // The limit bounds the connects; a host name is looked up before them.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  // The addresses share one deadline, so a longer list does not lengthen the wait; the first that
  // connects ends the loop.
  for (addrinfo* ai = found; ai != nullptr && !ok; ai = ai->ai_next) ok = ConnectsBefore(*ai, deadline);
  ::freeaddrinfo(found);
  return ok;
}

std::string TrellBoxGroupName(const client_config::BoxPref& box, const client_config::Config& cfg) {
  std::string label = box.DisplayName();
  std::string name = label.empty() ? std::string(client_config::kLocalRoute) : display_text::Clean(label);
  const std::string folded = base::strings::ToLower(label);
  for (const client_config::BoxPref* other : cfg.Boxes()) {
    if (other->ID == box.ID) continue;
    // Both sides of a clash get their id: "dev" and "DEV" become "dev (0000000a)" and "DEV
    // (0000000b)". The labels are compared as stored, before Clean.
    if (base::strings::ToLower(other->DisplayName()) == folded) return name + " (" + box.ID + ")";
  }
  return name;
}

}  // namespace vantel::verb_kit
