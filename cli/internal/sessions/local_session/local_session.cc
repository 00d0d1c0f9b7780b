#include "cli/internal/sessions/local_session/local_session.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "base/random.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "core/protocol/instance_id.h"

namespace vantel::local_session {

const base::Error& kErrNoFreeID = base::Sentinel("local_session: could not allocate a free id");
const base::Error& kErrBadBucket = base::Sentinel("local_session: refusing bucket");

namespace {

using base::filepath::Join;

// Route keys come from outside (relay matrices, ssh aliases, the command
// line); as folder names they must not reach outside the store.
base::Result<std::string> BucketDir(std::string_view bucket) {
  if (bucket.empty()) return Root();
  if (!base::IsSafePathElement(bucket)) {
    return base::Error::Wrap(kErrBadBucket.Text() + " " + base::Quote(bucket), {kErrBadBucket});
  }
  return Join(Root(), bucket);
}

base::Error MakeDir(const std::string& path) {
  VANTEL_TRY(base::MkdirAll(path, 0700));
  return {};
}

std::string MetaPath(const std::string& dir) { return Join(dir, "meta.json"); }

base::Error WriteMeta(const std::string& dir, const Meta& meta) {
  VANTEL_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(meta));
  return base::WriteFileAtomic(MetaPath(dir), text, 0600);
}

// The record's files are read only when regular and of a sane size: a FIFO
// or a device planted in a record's folder must neither hang a listing nor
// exhaust memory.
constexpr std::size_t kMaxMetaBytes = 1 << 20;
constexpr std::size_t kMaxDraftBytes = 8 << 20;
constexpr std::size_t kMaxHistoryBytes = 16 << 20;

base::Result<Meta> ReadMeta(const std::string& dir) {
  VANTEL_ASSIGN_OR_RETURN(std::string text, base::ReadRegularFile(MetaPath(dir), kMaxMetaBytes));
  Meta meta;
  VANTEL_TRY(base::json::Unmarshal(text, meta));
  return meta;
}

bool IsDir(const std::string& path) {
  auto st = base::Lstat(path);
  return st.ok() && st->exists && st->is_dir;
}

bool Is16Hex(std::string_view name) {
  if (name.size() != 16) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::string TrimNewlines(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string Root() {
  const char* v = std::getenv("VANTEL_STATE_DIR");
  if (v && *v) return v;
  return build_channel::StateFile("state");
}

Meta Session::meta() const {
  std::lock_guard lock(mu_);
  return meta_;
}

base::Error Session::SaveLocked() { return WriteMeta(dir_, meta_); }

base::Error Session::SetBox(std::string_view box_id, std::string_view instance_id) {
  std::lock_guard lock(mu_);
  if (meta_.BoxID == box_id && meta_.InstanceID == instance_id) return {};
  meta_.BoxID = std::string(box_id);
  meta_.InstanceID = std::string(instance_id);
  return SaveLocked();
}

base::Error Session::Touch(int64_t now) {
  std::lock_guard lock(mu_);
  meta_.LastUsedAt = now;
  return SaveLocked();
}

base::Error Session::SetName(std::string_view name, std::string_view source) {
  std::lock_guard lock(mu_);
  meta_.Name = std::string(name);
  meta_.NameSource = source == "auto" ? "auto" : "";
  return SaveLocked();
}

base::Error Session::SetSyncedPtyName(std::string_view name) {
  std::lock_guard lock(mu_);
  meta_.SyncedPtyName = std::string(name);
  return SaveLocked();
}

base::Error Session::setUser(std::string_view user) {
  std::lock_guard lock(mu_);
  meta_.User = std::string(user);
  return SaveLocked();
}

base::Error Session::SaveDraft(std::string_view text) { return base::WriteFileAtomic(Join(dir_, "draft"), text, 0600); }

base::Result<std::string> Session::Draft() const {
  auto text = base::ReadRegularFile(Join(dir_, "draft"), kMaxDraftBytes);
  if (!text.ok() && base::Is(text.error(), base::kNotExist)) return std::string();
  return text;
}

base::Result<std::vector<std::string>> Session::History() const {
  auto text = base::ReadRegularFile(Join(dir_, "history"), kMaxHistoryBytes);
  if (!text.ok()) {
    if (base::Is(text.error(), base::kNotExist)) return std::vector<std::string>{};
    return text.error();
  }
  std::vector<std::string> lines;
  if (base::json::Unmarshal(*text, lines).ok()) return lines;
  // The old form: one entry per line.
  lines.clear();
  std::string body = TrimNewlines(*text);
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t nl = body.find('\n', start);
    if (nl == std::string::npos) nl = body.size();
    if (nl > start) lines.push_back(body.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

base::Error Session::AppendHistory(std::string_view line) {
  std::string entry = TrimNewlines(line);
  if (entry.find_first_not_of(" \t\n\r\v\f") == std::string::npos) return {};
  VANTEL_ASSIGN_OR_RETURN(std::vector<std::string> lines, History());
  lines.push_back(std::move(entry));
  if (lines.size() > kMaxHistory) lines.erase(lines.begin(), lines.end() - kMaxHistory);
  VANTEL_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(lines));
  return base::WriteFileAtomic(Join(dir_, "history"), text, 0600);
}

base::Result<std::shared_ptr<Session>> Create(std::string_view bucket, std::string_view gateway,
                                              std::string_view user, std::string_view name, int64_t now,
                                              std::string_view pty_sid, std::string_view socket) {
  VANTEL_ASSIGN_OR_RETURN(std::string bdir, BucketDir(bucket));
  VANTEL_TRY(MakeDir(bdir));
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char b[2];
    VANTEL_TRY(base::RandomBytes(b, sizeof b));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id{kHex[b[0] >> 4], kHex[b[0] & 15], kHex[b[1] >> 4], kHex[b[1] & 15]};
    std::string dir = Join(bdir, id);
    int rc;
    do {
      rc = ::mkdir(dir.c_str(), 0700);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      if (errno == EEXIST) continue;
      return base::PathError("mkdir", dir, errno);
    }
    VANTEL_TRY(base::Chmod(dir, 0700));
    Meta meta{.LocalID = id,
              .Name = std::string(name),
              .PtySid = std::string(pty_sid),
              .Socket = std::string(socket),
              .Gateway = std::string(gateway),
              .User = std::string(user),
              .CreatedAt = now,
              .LastUsedAt = now};
    VANTEL_TRY(WriteMeta(dir, meta));
    return std::make_shared<Session>(dir, std::move(meta));
  }
  return kErrNoFreeID;
}

base::Result<std::shared_ptr<Session>> Open(std::string_view bucket, std::string_view id) {
  VANTEL_ASSIGN_OR_RETURN(std::string bdir, BucketDir(bucket));
  if (!base::IsSafePathElement(id)) return base::PathError("open", MetaPath(Join(bdir, id)), ENOENT);
  std::string dir = Join(bdir, id);
  VANTEL_ASSIGN_OR_RETURN(Meta meta, ReadMeta(dir));
  return std::make_shared<Session>(dir, std::move(meta));
}

base::Result<Listing> List(std::string_view bucket) {
  VANTEL_ASSIGN_OR_RETURN(std::string bdir, BucketDir(bucket));
  Listing out;
  auto names = base::Readdir(bdir);
  if (!names.ok()) {
    if (base::Is(names.error(), base::kNotExist)) return out;
    return names.error();
  }
  for (const std::string& name : *names) {
    std::string dir = Join(bdir, name);
    if (!IsDir(dir)) continue;
    auto meta = ReadMeta(dir);
    if (meta.ok()) {
      out.records.push_back(std::move(*meta));
    } else if (!base::Is(meta.error(), base::kNotExist)) {
      out.bad.push_back(name);
    }
  }
  std::stable_sort(out.records.begin(), out.records.end(),
                   [](const Meta& a, const Meta& b) { return a.LastUsedAt > b.LastUsedAt; });
  return out;
}

base::Result<Listing> ListForUser(std::string_view bucket, std::string_view user) {
  VANTEL_ASSIGN_OR_RETURN(Listing all, List(bucket));
  Listing out{.records = {}, .bad = std::move(all.bad)};
  if (user.empty()) return out;
  for (Meta& m : all.records) {
    if (m.User == user) out.records.push_back(std::move(m));
  }
  return out;
}

base::Result<std::map<std::string, std::vector<Meta>>> ListAll() {
  std::map<std::string, std::vector<Meta>> out;
  const std::string root = Root();
  auto names = base::Readdir(root);
  if (!names.ok()) {
    if (base::Is(names.error(), base::kNotExist)) return out;
    return names.error();
  }
  for (const std::string& name : *names) {
    std::string dir = Join(root, name);
    if (!IsDir(dir)) continue;
    if (auto flat = ReadMeta(dir); flat.ok()) {
      out[flat->Gateway].push_back(std::move(*flat));
      continue;
    }
    if (!base::IsSafePathElement(name)) continue;
    VANTEL_ASSIGN_OR_RETURN(Listing bucket, List(name));
    for (Meta& m : bucket.records) {
      std::string key = m.Gateway.empty() ? name : m.Gateway;
      out[key].push_back(std::move(m));
    }
  }
  return out;
}

base::Result<std::map<std::string, std::vector<Meta>>> ListAllForUser(std::string_view user) {
  std::map<std::string, std::vector<Meta>> out;
  if (user.empty()) return out;
  VANTEL_ASSIGN_OR_RETURN(auto all, ListAll());
  for (auto& [gw, metas] : all) {
    for (Meta& m : metas) {
      if (m.User == user) out[gw].push_back(std::move(m));
    }
  }
  return out;
}

base::Error Remove(std::string_view bucket, std::string_view id) {
  VANTEL_ASSIGN_OR_RETURN(std::string bdir, BucketDir(bucket));
  std::string dir = Join(bdir, id);
  if (!base::IsSafePathElement(id) || !IsDir(dir)) {
    return base::Error::Wrap("local_session: no session " + base::Quote(id) + " in " + base::Quote(bucket) + ": " +
                                 base::ErrnoText(ENOENT),
                             {base::ErrnoError(ENOENT)});
  }
  return base::RemoveAll(dir);
}

base::Error RehomeFlat(std::string_view gateway) {
  if (gateway.empty()) return {};
  const std::string root = Root();
  auto names = base::Readdir(root);
  if (!names.ok()) {
    if (base::Is(names.error(), base::kNotExist)) return {};
    return names.error();
  }
  VANTEL_ASSIGN_OR_RETURN(std::string target, BucketDir(gateway));
  for (const std::string& name : *names) {
    if (Is16Hex(name)) continue;
    std::string dir = Join(root, name);
    if (!IsDir(dir)) continue;
    auto meta = ReadMeta(dir);
    if (!meta.ok()) continue;
    VANTEL_TRY(MakeDir(target));
    std::string moved = Join(target, name);
    VANTEL_TRY(base::Rename(dir, moved));
    meta->Gateway = std::string(gateway);
    VANTEL_TRY(WriteMeta(moved, *meta));
  }
  return {};
}

base::Error RehomeToInstance(std::string_view from, std::string_view to) {
  if (from.empty() || to.empty() || from == to) return {};
  if (!protocol::instance_id::Valid(to)) {
    return base::MakeError("local_session: refusing instance id " + base::Quote(to) + " as a store bucket");
  }
  VANTEL_ASSIGN_OR_RETURN(std::string src, BucketDir(from));
  VANTEL_ASSIGN_OR_RETURN(std::string dst, BucketDir(to));
  auto names = base::Readdir(src);
  if (!names.ok()) {
    if (base::Is(names.error(), base::kNotExist)) return {};
    return names.error();
  }
  for (const std::string& name : *names) {
    std::string dir = Join(src, name);
    if (!IsDir(dir) || !ReadMeta(dir).ok()) continue;
    auto taken = base::Stat(MetaPath(Join(dst, name)));
    if (taken.ok() && taken->exists) continue;
    VANTEL_TRY(MakeDir(dst));
    VANTEL_TRY(base::Rename(dir, Join(dst, name)));
  }
  return {};
}

base::Error StampUsers(const std::map<std::string, std::string>& users) {
  for (const auto& [bucket, user] : users) {
    if (user.empty()) continue;
    VANTEL_ASSIGN_OR_RETURN(Listing listing, List(bucket));
    for (const Meta& m : listing.records) {
      if (!m.User.empty()) continue;
      auto s = Open(bucket, m.LocalID);
      if (!s.ok()) continue;
      VANTEL_TRY((*s)->setUser(user));
    }
  }
  return {};
}

}  // namespace vantel::local_session
