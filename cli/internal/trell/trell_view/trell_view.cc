/*
 * Derives the socket, link and state folder of a box's trell server from the box's id, name and
 * gateway fingerprint, and maps endpoints back to boxes. ViewFor is the centre: it names the
 * server socket by id, then picks a published link by display name, and the lookups over the
 * configuration call it for box after box. Nothing is created here, but the results depend on the
 * disk, because links and sockets are inspected at each call. The replaceable Ops are shared by
 * the whole process and guarded by one mutex.
 */
#include "cli/internal/trell/trell_view/trell_view.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "base/files.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::trell_view {

namespace {

constexpr std::string_view kUnix = "unix://";

bool plainChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

std::string_view cutUnix(std::string_view endpoint) {
  if (endpoint.starts_with(kUnix)) endpoint.remove_prefix(kUnix.size());
  return endpoint;
}

// Allocated and not freed, like the slot below, so both stay usable by code that runs while static
// objects are being destroyed.
std::mutex& opsMu() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}
Ops& opsSlot() {
  static Ops* ops = new Ops{DefaultShortRoot, [] { return ::getuid(); }};
  return *ops;
}

std::string shortRoot() {
  std::function<std::string()> f;
  {
    // The function is copied under the lock and called after its release. Calling it inside would
    // deadlock if it used CurrentOps or ScopedOps, which take the same mutex.
    std::lock_guard<std::mutex> lock(opsMu());
    f = opsSlot().short_root;
  }
  return f ? f() : DefaultShortRoot();
}

}  // namespace

Ops CurrentOps() {
  std::lock_guard<std::mutex> lock(opsMu());
  return opsSlot();
}

ScopedOps::ScopedOps(Ops ops) {
  std::lock_guard<std::mutex> lock(opsMu());
  // The whole state is saved, while an empty function in ops leaves the current one in force.
  // Nested scopes must end in reverse order, or an older state is put back too early.
  old_ = opsSlot();
  if (ops.short_root) opsSlot().short_root = std::move(ops.short_root);
  if (ops.uid) opsSlot().uid = std::move(ops.uid);
}

ScopedOps::~ScopedOps() {
  std::lock_guard<std::mutex> lock(opsMu());
  opsSlot() = std::move(old_);
}

BoxView BoxView::At(std::string_view path) const {
  BoxView v = *this;
  v.sock = std::string(path);
  v.server = std::string(kUnix) + v.sock;
  return v;
}

std::vector<std::string> BoxView::ServerArgv() const {
  // The server listens on its own socket and not on the link, so a renamed box does not need a new
  // server.
  return {"server", "run", "--listen", std::string(kUnix) + server_sock, "--state-dir", dir};
}

std::string BoxView::HiddenLabel(std::string_view label) const {
  if (!IsServedView()) return std::string(label);
  // The cut is at the first '@', so "alice@lab@x" gives "alice". A label with nothing before or
  // after that '@' is kept whole.
  const std::size_t at = label.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == label.size()) return std::string(label);
  return std::string(label.substr(0, at));
}

std::string DefaultRoot() {
  base::Result<std::string> home = base::HomeDir();
  if (!home.ok() || home->empty()) return {};
  return base::filepath::Join(*home, ".local/state/vantel");
}

std::string ViewsDir(std::string_view root) { return base::filepath::Join(root, "trell-views"); }

std::string DefaultShortRoot() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run != nullptr && run[0] == '/') return base::filepath::Join(run, "rv");
  return base::filepath::Join(build_channel::UserDir(), "rv");
}

std::string Hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failed digest leaves no bytes, and the result is then empty.
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1) len = 0;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len && out.size() < 16; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string SafeText(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!plainChar(text[i])) {
      while (i < text.size() && !plainChar(text[i])) ++i;
      out.push_back('-');
      continue;
    }
    // A dash is a plain character, so a dash run and a neighbouring run of other characters are
    // replaced separately: "a--/b" becomes "a-" for the dashes, then "-" for the slash, giving
    // "a--b". A single dash falls through and is copied.
    if (text[i] == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] == '-') ++i;
      out.push_back('-');
      continue;
    }
    out.push_back(text[i++]);
  }
  std::size_t b = 0;
  while (b < out.size() && (out[b] == '.' || out[b] == '-')) ++b;
  // Trailing dots stay: "a.-" becomes "a.". Text made of dashes alone ends with b equal to e and
  // gives an empty result.
  std::size_t e = out.size();
  while (e > b && out[e - 1] == '-') --e;
  return out.substr(b, e - b);
}

std::string FileName(std::string_view box_id) {
  // Refusing a leading dot also rules out "." and "..", which would name a folder.
  bool plain = !box_id.empty() && box_id[0] != '.';
  for (char c : box_id) plain = plain && plainChar(c);
  return plain ? std::string(box_id) : Hash(box_id);
}

std::string GW16(const client_config::BoxPref& box) {
  // The cut comes before the cleaning, so separators count: "ab:cd:ef:01:23:45" is cut to
  // "ab:cd:ef:01:23:4" and becomes "ab-cd-ef-01-23-4".
  return SafeText(std::string_view(box.GatewayFP).substr(0, 16));
}

std::string LinkName(const client_config::BoxPref& box) {
  const std::string gw = GW16(box);
  if (gw.empty()) return {};
  std::string name = SafeText(box.DisplayName());
  if (name.empty()) name = FileName(box.ID);
  return gw + "-" + name;
}

std::string IDPrefix(std::string_view box_id) {
  const std::string_view head = box_id.substr(0, 8);
  std::string p = SafeText(head);
  if (!p.empty()) return p;
  return Hash(head).substr(0, 8);
}

BoxView Named(std::string_view box_id, std::string_view name, std::string_view root) {
  const std::string views = ViewsDir(root);
  std::string file(name);
  std::string path = base::filepath::Join(views, file + ".sock");
  // The limit applies to the whole path, so the same name may be hashed under a long root and kept
  // under a short one. Since file also names the state folder, a hashed socket has a hashed
  // folder.
  if (path.size() > kMaxSocketPath) {
    file = Hash(name);
    path = base::filepath::Join(views, file + ".sock");
    if (path.size() > kMaxSocketPath) path = base::filepath::Join(shortRoot(), file + ".sock");
  }
  BoxView v;
  v.box_id = std::string(box_id);
  v.sock = v.server_sock = path;
  v.server = std::string(kUnix) + path;
  v.dir = base::filepath::Join(views, file);
  return v;
}

bool LinkClaimable(const std::string& path, const std::string& server_sock) {
  // Lstat looks at the link itself, so one whose socket is gone is still seen as a link. An error
  // other than absence refuses the path.
  base::Result<base::FileInfo> fi = base::Lstat(path);
  if (!fi.ok()) return false;
  if (!fi->exists) return true;
  if (!fi->is_symlink) return false;
  base::Result<std::string> target = base::Readlink(path);
  // The targets are compared as text, so a link that reaches the same socket by another spelling
  // is refused.
  return target.ok() && *target == server_sock;
}

BoxView ViewFor(const client_config::BoxPref* box, std::string_view own_box_id, std::string_view root) {
  if (box == nullptr || box->ID.empty() || box->ID == own_box_id) {
    BoxView own;
    own.own = true;
    if (box != nullptr) own.box_id = box->ID;
    return own;
  }
  BoxView v = Named(box->ID, FileName(box->ID), root);
  const std::string link = LinkName(*box);
  if (link.empty()) return v;
  // Only the socket path of this view is used. The server socket and state folder keep the name
  // made from the id, so a new display name moves the link alone.
  BoxView l = Named(box->ID, link, root);
  if (!LinkClaimable(l.sock, v.server_sock)) l = Named(box->ID, link + "-" + IDPrefix(box->ID), root);
  return v.At(l.sock);
}

BoxView ViewOfServer(std::string_view endpoint, std::string_view own_box_id, std::string_view root,
                     const client_config::Config& cfg) {
  const std::string path(cutUnix(endpoint));
  // Reading the target lets a link of any name, such as one left from an earlier display name,
  // lead back to its box. An endpoint that is no link gives an empty target.
  const std::string target = path.empty() ? std::string() : base::Readlink(path).value_or("");
  if (!path.empty()) {
    for (const client_config::BoxPref* box : cfg.Boxes()) {
      BoxView v = ViewFor(box, own_box_id, root);
      if (v.own) continue;
      if (v.server_sock == path || v.sock == path || (!target.empty() && v.server_sock == target)) return v.At(path);
    }
  }
  BoxView own;
  own.own = true;
  own.box_id = std::string(own_box_id);
  return own;
}

std::string LiveSocket(const BoxView& view) {
  for (const std::string* p : {&view.sock, &view.server_sock}) {
    if (p->empty()) continue;
    // Stat follows links, so a link whose socket is gone is passed over for the server socket.
    // This shows that the path exists, not that a server answers.
    base::Result<base::FileInfo> fi = base::Stat(*p);
    if (fi.ok() && fi->exists) return *p;
  }
  return {};
}

std::vector<std::string> ViewServers(std::string_view own_box_id, std::string_view root,
                                     const client_config::Config& cfg) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const client_config::BoxPref* box : cfg.Boxes()) {
    BoxView v = ViewFor(box, own_box_id, root);
    if (v.own) continue;
    const std::string live = LiveSocket(v);
    // An endpoint shared by several views is listed once, at the place of the first.
    if (live.empty() || !seen.insert(live).second) continue;
    out.push_back(std::string(kUnix) + live);
  }
  return out;
}

bool SameEndpoint(std::string_view a, std::string_view b) { return cutUnix(a) == cutUnix(b); }

bool SameView(const BoxView& a, const BoxView& b) {
  if (a.own != b.own) return false;
  // Own views all stand for the default server, so differing box ids do not matter.
  if (a.own) return true;
  return SameEndpoint(a.server, b.server);
}

const client_config::BoxPref* BoxByID(const client_config::Config& cfg, std::string_view id) {
  if (id.empty()) return nullptr;
  auto it = cfg.BoxSet.find(std::string(id));
  // The pointer leads into cfg, which must outlive it and keep the box.
  return it == cfg.BoxSet.end() ? nullptr : &it->second;
}

}  // namespace vantel::trell_view
