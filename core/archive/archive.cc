/*
 * Pack turns a folder into a gzip-compressed tar stream on a Writer, and Unpack reads such a
 * stream and hands its folders and regular files to a callback. Both call Load before their first
 * use of L, the table of library functions it fills. The library moves bytes through writeOut and
 * readIn, whose context structs keep the stream's own failure so that it can be returned in place
 * of the library's text. Packer walks the tree by directory descriptor, and EntryReader bounds
 * what one member can yield.
 */
#include "core/archive/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"

namespace vantel::archive {
namespace {

constexpr std::size_t kIOBuffer = 256 * 1024;

// The archive library is opened on the first pack or unpack rather than
// linked: mapped and relocated at every start with the compression and XML
// libraries it pulls in, it cost each run of the program a few milliseconds,
// though few runs move a folder.
struct Lib {
  // The types come from the library's headers, so a call through the table is checked like a
  // direct one. A new member also needs its bind line in Load, or it stays null.
  decltype(&archive_entry_copy_gname) entry_copy_gname;
  decltype(&archive_entry_copy_stat) entry_copy_stat;
  decltype(&archive_entry_copy_uname) entry_copy_uname;
  decltype(&archive_entry_filetype) entry_filetype;
  decltype(&archive_entry_free) entry_free;
  decltype(&archive_entry_hardlink) entry_hardlink;
  decltype(&archive_entry_new) entry_new;
  decltype(&archive_entry_pathname) entry_pathname;
  decltype(&archive_entry_perm) entry_perm;
  decltype(&archive_entry_set_mtime) entry_set_mtime;
  decltype(&archive_entry_set_nlink) entry_set_nlink;
  decltype(&archive_entry_set_pathname) entry_set_pathname;
  decltype(&archive_entry_set_size) entry_set_size;
  decltype(&archive_entry_unset_atime) entry_unset_atime;
  decltype(&archive_entry_unset_birthtime) entry_unset_birthtime;
  decltype(&archive_entry_unset_ctime) entry_unset_ctime;
  decltype(&archive_error_string) error_string;
  decltype(&archive_filter_code) filter_code;
  decltype(&archive_filter_count) filter_count;
  decltype(&archive_read_data) read_data;
  decltype(&archive_read_free) read_free;
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_next_header) read_next_header;
  decltype(&archive_read_open) read_open;
  decltype(&archive_read_support_filter_gzip) read_support_filter_gzip;
  decltype(&archive_read_support_format_tar) read_support_format_tar;
  decltype(&archive_write_add_filter_gzip) write_add_filter_gzip;
  decltype(&archive_write_close) write_close;
  decltype(&archive_write_data) write_data;
  decltype(&archive_write_finish_entry) write_finish_entry;
  decltype(&archive_write_free) write_free;
  decltype(&archive_write_header) write_header;
  decltype(&archive_write_new) write_new;
  decltype(&archive_write_open) write_open;
  decltype(&archive_write_set_bytes_in_last_block) write_set_bytes_in_last_block;
  decltype(&archive_write_set_filter_option) write_set_filter_option;
  decltype(&archive_write_set_format_pax_restricted) write_set_format_pax_restricted;
};

const Lib* L = nullptr;  // set by Load before any use

// The static's initialiser runs once, even with several threads calling, and its outcome is kept:
// after a failure, later calls return the same error without another try.
base::Error Load() {
  static const base::Error loaded = []() -> base::Error {
    // The handle is never closed on success, since the bound pointers have to stay valid for the
    // rest of the process.
    void* h = ::dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* why = ::dlerror();
      return base::MakeError(std::string("archive: cannot load libarchive.so.13: ") + (why != nullptr ? why : "not found"));
    }
    // Static because L goes on pointing at it after the lambda returns.
    static Lib l;
    std::string missing;
    auto bind = [&](const char* name, auto& fn) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
      if (fn == nullptr && missing.empty()) missing = name;
    };
    bind("archive_entry_copy_gname", l.entry_copy_gname);
    bind("archive_entry_copy_stat", l.entry_copy_stat);
    bind("archive_entry_copy_uname", l.entry_copy_uname);
    bind("archive_entry_filetype", l.entry_filetype);
    bind("archive_entry_free", l.entry_free);
    bind("archive_entry_hardlink", l.entry_hardlink);
    bind("archive_entry_new", l.entry_new);
    bind("archive_entry_pathname", l.entry_pathname);
    bind("archive_entry_perm", l.entry_perm);
    bind("archive_entry_set_mtime", l.entry_set_mtime);
    bind("archive_entry_set_nlink", l.entry_set_nlink);
    bind("archive_entry_set_pathname", l.entry_set_pathname);
    bind("archive_entry_set_size", l.entry_set_size);
    bind("archive_entry_unset_atime", l.entry_unset_atime);
    bind("archive_entry_unset_birthtime", l.entry_unset_birthtime);
    bind("archive_entry_unset_ctime", l.entry_unset_ctime);
    bind("archive_error_string", l.error_string);
    bind("archive_filter_code", l.filter_code);
    bind("archive_filter_count", l.filter_count);
    bind("archive_read_data", l.read_data);
    bind("archive_read_free", l.read_free);
    bind("archive_read_new", l.read_new);
    bind("archive_read_next_header", l.read_next_header);
    bind("archive_read_open", l.read_open);
    bind("archive_read_support_filter_gzip", l.read_support_filter_gzip);
    bind("archive_read_support_format_tar", l.read_support_format_tar);
    bind("archive_write_add_filter_gzip", l.write_add_filter_gzip);
    bind("archive_write_close", l.write_close);
    bind("archive_write_data", l.write_data);
    bind("archive_write_finish_entry", l.write_finish_entry);
    bind("archive_write_free", l.write_free);
    bind("archive_write_header", l.write_header);
    bind("archive_write_new", l.write_new);
    bind("archive_write_open", l.write_open);
    bind("archive_write_set_bytes_in_last_block", l.write_set_bytes_in_last_block);
    bind("archive_write_set_filter_option", l.write_set_filter_option);
    bind("archive_write_set_format_pax_restricted", l.write_set_format_pax_restricted);
    if (!missing.empty()) return base::MakeError("archive: libarchive.so.13 has no " + missing);
    // Set only when every name was found, so a partly filled table is never reachable through L.
    L = &l;
    return {};
  }();
  return loaded;
}

base::Error sysErr(std::string_view op, std::string_view path, int err) { return base::PathError(op, path, err); }

using WritePtr = std::unique_ptr<struct archive, decltype(Lib::write_free)>;
using ReadPtr = std::unique_ptr<struct archive, decltype(Lib::read_free)>;
using EntryPtr = std::unique_ptr<struct archive_entry, decltype(Lib::entry_free)>;

// Has to run while the archive is still alive, as the library keeps the text in it; there may be
// none, hence the fallback.
base::Error archiveErr(struct archive* a) {
  const char* text = L->error_string(a);
  return base::MakeError(text != nullptr ? text : "unknown archive error");
}

// --- packing ------------------------------------------------------------------

struct PackOut {
  base::Writer* out = nullptr;
  base::Error err;  // the writer's own failure, handed back unchanged
};

// Called by the library with finished output. A failure is kept in the context, and the -1 makes
// the library call that led here fail in turn. Success reports all n bytes as taken, so Write has
// to consume the whole view or return an error.
la_ssize_t writeOut(struct archive*, void* ctx, const void* buf, size_t n) {
  auto* p = static_cast<PackOut*>(ctx);
  if (base::Error err = p->out->Write(std::string_view(static_cast<const char*>(buf), n))) {
    p->err = err;
    return -1;
  }
  return static_cast<la_ssize_t>(n);
}

// The owner and group names as the system reports them, looked up once each.
class Names {
 public:
  // A failed lookup leaves an empty name in the map, so an unknown uid is not looked up again. The
  // returned reference stays valid while other users are added, because map nodes do not move.
  const std::string& user(uid_t uid) {
    auto [it, fresh] = users_.try_emplace(uid);
    if (fresh) {
      std::vector<char> buf(16384);
      struct passwd pw {};
      struct passwd* found = nullptr;
      if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) it->second = pw.pw_name;
    }
    return it->second;
  }
  const std::string& group(gid_t gid) {
    auto [it, fresh] = groups_.try_emplace(gid);
    if (fresh) {
      std::vector<char> buf(16384);
      struct group gr {};
      struct group* found = nullptr;
      if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found != nullptr) it->second = gr.gr_name;
    }
    return it->second;
  }

 private:
  std::map<uid_t, std::string> users_;
  std::map<gid_t, std::string> groups_;
};

// Adds one folder tree to an archive that Pack has opened and will close; one buffer and one name
// cache serve the whole walk.
class Packer {
 public:
  Packer(struct archive* a, PackOut& out) : a_(a), out_(out), buf_(kIOBuffer) {}

  // The folder open as dir (at path, named member), then everything in it.
  base::Error Walk(int dir, const std::string& path, const std::string& member, const struct stat& st) {
    // The folder's own header goes out before its contents, so a reader meets a folder before what
    // lies in it. A root /srv/demo holding a file a and a folder sub gives demo/, demo/a,
    // demo/sub/.
    VANTEL_TRY(Header(member + "/", st));
    // closedir closes the descriptor its stream was made from, so the stream gets a duplicate; dir
    // stays the caller's and still serves the fstatat and openat calls below.
    base::Fd own(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!own.valid()) return sysErr("open", path, errno);
    // own keeps the duplicate until fdopendir succeeds: a failure closes it here, a success leaves
    // closedir as its sole closer.
    DIR* d = ::fdopendir(own.get());
    if (d == nullptr) return sysErr("open", path, errno);
    (void)own.Release();
    struct CloseDir {
      void operator()(DIR* p) const { ::closedir(p); }
    };
    // The duplicate shares its read position with dir, hence the rewind.
    std::unique_ptr<DIR, CloseDir> closer(d);
    ::rewinddir(d);
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; errno, cleared before each call, tells
    // the two apart.
    errno = 0;
    while (struct dirent* de = ::readdir(d)) {
      const std::string_view n(de->d_name);
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    if (errno != 0) return sysErr("readdirent", path, errno);
    // The order readdir gives depends on the filesystem; sorting gives the same tree the same
    // member order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string child = path + "/" + name;
      struct stat cst {};
      if (::fstatat(dir, name.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0) return sysErr("lstat", child, errno);
      const std::string child_member = member + "/" + name;
      // What is neither a folder nor a regular file, such as a symbolic link, socket or pipe, is
      // left out without an error.
      if (S_ISDIR(cst.st_mode)) {
        // Opened relative to dir with links refused: a folder swapped for a link since fstatat
        // makes this fail instead of leading out of the tree.
        base::Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.valid()) return sysErr("open", child, errno);
        // Each nested folder holds two descriptors, sub and the duplicate made in Walk, until its
        // whole subtree is packed.
        VANTEL_TRY(Walk(sub.get(), child, child_member, cst));
      } else if (S_ISREG(cst.st_mode)) {
        VANTEL_TRY(File(dir, name, child, child_member, cst));
      }
    }
    return {};
  }

 private:
  base::Error Header(const std::string& member, const struct stat& st) {
    EntryPtr e(L->entry_new(), L->entry_free);
    // This copies times, link count and size as well, so it has to come before the calls that
    // override them.
    L->entry_copy_stat(e.get(), &st);
    L->entry_set_pathname(e.get(), member.c_str());
    // Whole seconds, rounded: no sub-second time needs a PAX record.
    L->entry_set_mtime(e.get(), st.st_mtim.tv_sec + (st.st_mtim.tv_nsec >= 500000000 ? 1 : 0), 0);
    // Only the modification time is stored; the other times can differ while the content is the
    // same.
    L->entry_unset_atime(e.get());
    L->entry_unset_ctime(e.get());
    L->entry_unset_birthtime(e.get());
    // Hard links are not tracked: each name of a multiply linked file becomes a full member with
    // its own copy of the bytes.
    L->entry_set_nlink(e.get(), 1);
    // stat reports the size of the directory itself, but a folder member carries no data.
    if (S_ISDIR(st.st_mode)) L->entry_set_size(e.get(), 0);
    L->entry_copy_uname(e.get(), names_.user(st.st_uid).c_str());
    L->entry_copy_gname(e.get(), names_.group(st.st_gid).c_str());
    // A warning still leaves a written header. Worse statuses are more negative, hence the
    // comparison.
    if (L->write_header(a_, e.get()) < ARCHIVE_WARN) return Failed();
    return {};
  }

  base::Error File(int dir, const std::string& name, const std::string& path, const std::string& member,
                   const struct stat& st) {
    // Non-blocking, links refused: a file swapped for a pipe or a link after
    // the walk looked at it neither blocks nor leads elsewhere.
    base::Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return sysErr("open", path, errno);
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) return sysErr("stat", path, errno);
    // Tests the descriptor actually opened, and before the header, so a swapped file leaves no
    // half-written member.
    if (!S_ISREG(now.st_mode)) return base::Errorf("open %s: not a regular file", path);
    VANTEL_TRY(Header(member, st));
    // The header and this count both come from the walk's st, not from now, so the data fits the
    // size announced. A file of 10 bytes that has since grown to 14 is packed as its first 10.
    std::int64_t left = st.st_size;
    while (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, buf_.size()));
      const ssize_t got = ::read(fd.get(), buf_.data(), want);
      if (got < 0) {
        if (errno == EINTR) continue;
        return sysErr("read", path, errno);
      }
      if (got == 0) break;  // shrank meanwhile: the entry is padded to its size
      if (L->write_data(a_, buf_.data(), static_cast<std::size_t>(got)) < 0) return Failed();
      left -= got;
    }
    // The padding of a short entry is written here, so this call too can fail because of the
    // writer.
    if (L->write_finish_entry(a_) < ARCHIVE_WARN) return Failed();
    return {};
  }

  // The writer's stored error goes first, so Pack's caller gets back the error its own writer
  // gave.
  base::Error Failed() {
    if (out_.err) return out_.err;
    return archiveErr(a_);
  }

  struct archive* a_;
  PackOut& out_;
  std::vector<char> buf_;
  Names names_;
};

// The base name of a cleaned pack root, after checking it is a folder.
base::Result<std::string> packRootBase(const std::string& path, struct stat* st) {
  // A root that is itself a symbolic link is refused, not followed. The stat result later fills
  // the root folder's header.
  if (::lstat(path.c_str(), st) != 0) return sysErr("lstat", path, errno);
  if (!S_ISDIR(st->st_mode)) return base::Errorf("archive: pack root %q is not a directory", path);
  const std::string base = base::filepath::Base(path);
  // The base name heads every member's path, so it has to be a real folder name: a root of ..
  // would give members like ../a, which safeMemberName refuses on unpacking.
  if (base == "." || base == ".." || base == "/") {
    return base::Errorf("archive: pack root %q has no usable base name", path);
  }
  return base;
}

// --- unpacking ----------------------------------------------------------------

struct UnpackIn {
  base::Reader* in = nullptr;
  // The library goes on reading from buf after readIn returns, so the buffer lives here and not in
  // the callback.
  std::vector<char> buf = std::vector<char>(kIOBuffer);
  base::Error err;
};

la_ssize_t readIn(struct archive*, void* ctx, const void** out) {
  auto* p = static_cast<UnpackIn*>(ctx);
  *out = p->buf.data();
  base::Result<std::size_t> n = p->in->Read(p->buf.data(), p->buf.size());
  // The library takes 0 as the end of input, so a Read that succeeds with no bytes would end the
  // stream just as kEOF does.
  if (n.ok()) return static_cast<la_ssize_t>(*n);
  if (base::Is(n.error(), base::kEOF)) return 0;
  p->err = n.error();
  return -1;
}

// A member's bytes, at most limit of them.
class EntryReader final : public base::Reader {
 public:
  // Serves the callback, through the member's data, and then Unpack's drain loop, which carries on
  // where the callback stopped.
  EntryReader(struct archive* a, UnpackIn& in, std::int64_t limit) : a_(a), in_(in), left_(limit) {}
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    // Reading again after the end is allowed and gives kEOF once more; the drain loop relies on
    // this when the callback has already read everything.
    if (left_ <= 0 || done_) return base::kEOF;
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(n)));
    const la_ssize_t got = L->read_data(a_, buf, want);
    if (got < 0) {
      if (in_.err) return base::Errorf("archive: tar read: %w", in_.err);
      return base::Errorf("archive: tar read: %w", archiveErr(a_));
    }
    if (got == 0) {
      done_ = true;
      return base::kEOF;
    }
    left_ -= got;
    read_ += got;
    return static_cast<std::size_t>(got);
  }
  // Bytes handed out so far, to the callback and the drain loop together; Unpack compares this
  // with the limit.
  std::int64_t read() const { return read_; }

 private:
  struct archive* a_;
  UnpackIn& in_;
  std::int64_t left_;
  std::int64_t read_ = 0;
  bool done_ = false;
};

}  // namespace

base::Error Pack(base::Writer& out, std::string_view path) {
  const std::string clean = base::filepath::Clean(path);
  struct stat st {};
  VANTEL_ASSIGN_OR_RETURN(std::string base, packRootBase(clean, &st));
  // Links are refused again because the folder may have been replaced since packRootBase looked at
  // it.
  base::Fd root(::open(clean.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.valid()) return sysErr("open", clean, errno);
  // Comes after the checks on the path, so a bad path is reported without opening the library.
  VANTEL_TRY(Load());

  WritePtr a(L->write_new(), L->write_free);
  PackOut po{.out = &out};
  // Format, filter and options have to be set before the archive is opened. A last block of 1 byte
  // keeps the library from padding the end of the output.
  if (L->write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
      L->write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
      L->write_set_filter_option(a.get(), "gzip", "compression-level", "6") != ARCHIVE_OK ||
      L->write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      L->write_open(a.get(), &po, nullptr, writeOut, nullptr) != ARCHIVE_OK) {
    return po.err ? po.err : archiveErr(a.get());
  }
  Packer packer(a.get(), po);
  base::Error walked = packer.Walk(root.get(), clean, base, st);
  // Closing writes the tar's end and the compressor's tail through writeOut, so it has to happen
  // while po exists, after a failed walk too, and its result matters: the last write may be the
  // one that fails.
  const int closed = L->write_close(a.get());
  // The walk's error goes first, as a failed close may merely follow from it.
  if (walked) return walked;
  if (closed != ARCHIVE_OK) return po.err ? po.err : archiveErr(a.get());
  return {};
}

base::Result<std::string> safeMemberName(std::string_view name) {
  // Cleaning resolves the dots first, so the tests see where the name leads: a/../../b becomes
  // ../b and is refused, a/./b passes as a/b. The slash in the last prefix lets a plain name such
  // as ..x through.
  const std::string clean = base::filepath::Clean(name);
  if (clean.starts_with('/') || clean == "." || clean == ".." || clean.starts_with("../")) {
    return base::Errorf("archive: unsafe tar entry %q", name);
  }
  return clean;
}

// Members reach fn while the stream is still being read, so an error can come after earlier
// members were delivered, and the caller has to expect a partial result.
base::Error Unpack(base::Reader& in, const MemberFn& fn) {
  VANTEL_TRY(Load());
  ReadPtr a(L->read_new(), L->read_free);
  UnpackIn ui{.in = &in};
  // Only gzip and tar: nothing else is ever guessed at.
  L->read_support_filter_gzip(a.get());
  L->read_support_format_tar(a.get());
  if (L->read_open(a.get(), &ui, nullptr, readIn, nullptr) != ARCHIVE_OK) {
    return base::Errorf("archive: gzip open: %w", ui.err ? ui.err : archiveErr(a.get()));
  }
  // A plain tar would open as well, so gzip is required here. The count includes the raw input,
  // which makes 2 for gzip over it; index 0 is the filter nearest the tar.
  if (L->filter_count(a.get()) < 2 || L->filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) {
    return base::Errorf("archive: gzip open: %w", base::MakeError("gzip: invalid header"));
  }
  int members = 0;
  std::vector<char> scratch(kIOBuffer);
  for (;;) {
    struct archive_entry* e = nullptr;
    const int r = L->read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return base::Errorf("archive: tar read: %w", ui.err ? ui.err : archiveErr(a.get()));
    const char* raw = L->entry_pathname(e);
    const std::string header_name = raw != nullptr ? raw : "";
    // Checked before the entry's kind, so even a link or device that would be skipped stops the
    // unpacking when its name leads outside.
    VANTEL_ASSIGN_OR_RETURN(std::string name, safeMemberName(header_name));
    const mode_t type = L->entry_filetype(e);
    const bool dir = type == AE_IFDIR;
    // A hard link can carry a regular file's type, so it needs its own test. Skipped entries do
    // not count towards kMaxMembers.
    const bool file = type == AE_IFREG && L->entry_hardlink(e) == nullptr;
    if (!dir && !file) continue;
    if (members >= kMaxMembers) return base::Errorf("archive: tar contains more than %d entries", kMaxMembers);
    // The mask drops the set-user-ID, set-group-ID and sticky bits.
    Member m{.name = name, .perm = static_cast<std::uint32_t>(L->entry_perm(e) & 0777), .dir = dir};
    if (dir) {
      VANTEL_TRY(fn(m));
      ++members;
      continue;
    }
    // The extra byte tells a member at the limit from one beyond it: were the limit 100, a
    // 100-byte member would read 100 and pass, and a longer one would read 101 and be refused
    // below.
    EntryReader data(a.get(), ui, kMaxMemberBytes + 1);
    // The reader lasts for this pass of the loop only, so fn must not keep the pointer.
    m.data = &data;
    VANTEL_TRY(fn(m));
    // Reads what fn left, so that the size check and any read error cover the member even when fn
    // ignored its data.
    for (;;) {
      base::Result<std::size_t> n = data.Read(scratch.data(), scratch.size());
      if (n.ok()) continue;
      if (base::Is(n.error(), base::kEOF)) break;
      return base::Errorf("archive: drain entry %q: %w", header_name, n.error());
    }
    // fn has already run for this member, so whatever it stored from the data is the caller's to
    // discard.
    if (data.read() > kMaxMemberBytes) {
      return base::Errorf("archive: tar entry %q exceeds per-file byte limit (%d)", header_name, kMaxMemberBytes);
    }
    ++members;
  }
}

}  // namespace vantel::archive
