// Where a box's own trell server (its "view") lives on this machine: the
// socket it listens on, its state folder and log, and the link published
// under the box's gateway and display name. A box other than this machine's
// own gets one; the own box uses trell's default server.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::client_config {
struct BoxPref;
class Config;
}  // namespace vantel::client_config

namespace vantel::trell_view {

// Socket paths longer than this do not fit a unix socket address.
inline constexpr std::size_t kMaxSocketPath = 103;

// The view of one box.
struct BoxView {
  std::string box_id;       // may be empty for an own view
  bool own = false;         // trell's default server; every other field empty
  std::string server;       // "unix://" + sock
  std::string sock;         // the published socket: the link, else server_sock
  std::string server_sock;  // what the view server listens on
  std::string dir;          // the server's state folder

  // A copy published at path.
  BoxView At(std::string_view path) const;
  bool HasLink() const { return sock != server_sock; }
  bool IsServedView() const { return !own && !server.empty(); }
  // The server's log: the state folder's path and ".log".
  std::string LogPath() const { return dir + ".log"; }
  // The words that start the server: server run --listen … --state-dir ….
  std::vector<std::string> ServerArgv() const;
  // A served view's label without its box part ("alice@lab" -> "alice").
  std::string HiddenLabel(std::string_view label) const;

  friend bool operator==(const BoxView&, const BoxView&) = default;
};

// The replaceable parts of the naming and the checks: the short root (for
// socket paths too long under the views folder) and the user the checks
// hold the folders to.
struct Ops {
  std::function<std::string()> short_root;
  std::function<uid_t()> uid;
};
Ops CurrentOps();
class ScopedOps {
 public:
  explicit ScopedOps(Ops ops);
  ~ScopedOps();
  ScopedOps(const ScopedOps&) = delete;
  ScopedOps& operator=(const ScopedOps&) = delete;

 private:
  Ops old_;
};

// ~/.local/state/vantel, the same for both channels; empty without a home.
std::string DefaultRoot();
// root/trell-views.
std::string ViewsDir(std::string_view root);
// $XDG_RUNTIME_DIR/rv when that is absolute, else the per-user folder's rv.
std::string DefaultShortRoot();

// The first 16 lower-case hex digits of the text's SHA-256.
std::string Hash(std::string_view text);
// Runs outside [A-Za-z0-9._-] and runs of two or more dashes become one
// dash, in one leftmost-first pass; then leading dots and dashes, and
// trailing dashes, are cut. May be empty.
std::string SafeText(std::string_view text);
// The id itself when it is a plain file name, else its hash.
std::string FileName(std::string_view box_id);
// The safe text of the first 16 characters of the gateway fingerprint.
std::string GW16(const client_config::BoxPref& box);
// <gw16>-<safe display name, else the file name>; empty without a gateway.
std::string LinkName(const client_config::BoxPref& box);
// The safe text of the id's first 8 characters, else the hash of them cut to 8.
std::string IDPrefix(std::string_view box_id);

// A view whose socket is views/<name>.sock: the name hashed when that path
// is too long, and the short root used when still too long; the state
// folder stays in the views folder.
BoxView Named(std::string_view box_id, std::string_view name, std::string_view root);

// Whether a link may be made at path for server_sock: nothing there, or a
// link whose target is server_sock.
bool LinkClaimable(const std::string& path, const std::string& server_sock);

// The view of a box (null, id-less or the own box: the own view).
BoxView ViewFor(const client_config::BoxPref* box, std::string_view own_box_id, std::string_view root);
// The configured box's view an endpoint reaches (published link, server
// socket, or any link to the server socket), published at that endpoint's
// path; else the own view.
BoxView ViewOfServer(std::string_view endpoint, std::string_view own_box_id, std::string_view root,
                     const client_config::Config& cfg);
// The endpoints of the configured views whose socket exists, in box order.
std::vector<std::string> ViewServers(std::string_view own_box_id, std::string_view root,
                                     const client_config::Config& cfg);
// The first of sock and server_sock that exists (links followed); else empty.
std::string LiveSocket(const BoxView& view);

// The endpoints are the same once a leading "unix://" is cut from each.
bool SameEndpoint(std::string_view a, std::string_view b);
bool SameView(const BoxView& a, const BoxView& b);

// The configured box with that id, or null.
const client_config::BoxPref* BoxByID(const client_config::Config& cfg, std::string_view id);

}  // namespace vantel::trell_view
