/*
 * Checks the path, file and folder helpers of base/files.h against real files, down to exact error
 * texts, errno kinds and permission bits. Tests that need files build them in a testing::TempDir,
 * mostly with Put and raw system calls, then call a helper and look at what is on disk. An Error
 * is true when something failed, so ASSERT_FALSE(call) means the call must succeed. Umask, working
 * folder, environment variables and the rename step are shared by the whole process, so tests that
 * change them do so for a limited stretch and cannot run beside others in one process.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/fd_testutil.h"
#include "base/testing.h"

namespace vantel::base {
namespace files_test {
namespace {

// lstat reports on a link itself rather than its target. The mask keeps setuid, setgid and sticky
// bits, so one set by mistake fails a comparison with a plain mode.
mode_t Perm(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The temporary stream is closed at the end of the statement, so the data is in the file before
// the next line runs. An existing file is truncated in place and stays the same inode.
void Put(const std::string& path, const std::string& data) { std::ofstream(path) << data; }

// Readdir sorts, so callers compare with a list in byte order. On failure the test is marked
// failed and an empty list comes back, so the error is never dereferenced as a value.
std::vector<std::string> Names(const std::string& dir) {
  auto r = Readdir(dir);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : std::vector<std::string>{};
}

TEST(FilePath, CleanJoinDirBaseExt) {
  struct Case {
    const char* in;
    const char* clean;
    const char* dir;
    const char* base;
    const char* ext;
  };
  // Dir, Base and Ext work on the path as given, not on its cleaned form: "a//b/./c/.." cleans to
  // "a/b", yet its last element is ".." and the extension is the final dot.
  for (const Case& c : {
           Case{"", ".", ".", ".", ""},
           Case{"abc", "abc", ".", "abc", ""},
           Case{"a/b/c.txt", "a/b/c.txt", "a/b", "c.txt", ".txt"},
           Case{"a//b/./c/..", "a/b", "a/b/c", "..", "."},
           Case{"/../a/b/../../..", "/", "/", "..", "."},
           Case{"../../a", "../../a", "../..", "a", ""},
           Case{"a/b/", "a/b", "a/b", "b", ""},
           Case{"/", "/", "/", "/", ""},
           Case{"//", "/", "/", "/", ""},
           Case{"./a/.b", "a/.b", "a", ".b", ".b"},
           Case{"x.tar.gz", "x.tar.gz", ".", "x.tar.gz", ".gz"},
           Case{"a.d/b", "a.d/b", "a.d", "b", ""},
       }) {
    EXPECT_EQ(filepath::Clean(c.in), c.clean) << c.in;
    EXPECT_EQ(filepath::Dir(c.in), c.dir) << c.in;
    EXPECT_EQ(filepath::Base(c.in), c.base) << c.in;
    EXPECT_EQ(filepath::Ext(c.in), c.ext) << c.in;
  }
  EXPECT_EQ(filepath::Join("a", "b", "c"), "a/b/c");
  // The leading empties vanish and the rest is joined to "a//b/", which Clean turns into "a/b".
  EXPECT_EQ(filepath::Join("", "", "a", "", "b/"), "a/b");
  EXPECT_EQ(filepath::Join("/home/u", "../v", "./x"), "/home/v/x");
  EXPECT_EQ(filepath::Join("", ""), "");
  EXPECT_EQ(filepath::Join("/", "a"), "/a");
  EXPECT_TRUE(filepath::IsAbs("/a"));
  EXPECT_FALSE(filepath::IsAbs("a/b"));
  EXPECT_FALSE(filepath::IsAbs(""));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // Abs must clean after joining: "x/../y" under the working folder loses both x and the "..".
  EXPECT_EQ(*filepath::Abs("x/../y"), filepath::Join(cwd, "y"));
  EXPECT_EQ(*filepath::Abs("/a/./b"), "/a/b");
}

TEST(FilePath, Rel) {
  struct Case {
    const char* base;
    const char* targ;
    const char* rel;  // "" for an error
  };
  // Rows cover equal paths, targets below, beside and above base, and pairs with no answer.
  // "/../../a/b" works because Clean drops a ".." at the root, while base ".." fails for targ "."
  // since the folder to come back into has no known name.
  for (const Case& c : {
           Case{"a/b", "a/b/.", "."},
           Case{"./a/b", "a/b", "."},
           Case{"ab/cd", "ab/cde", "../cde"},
           Case{"a/b", "a/b/c/d", "c/d"},
           Case{"a/b/../c", "a/b", "../b"},
           Case{"a/b", "c/d", "../../c/d"},
           Case{"a/b/c/d/", "a/b", "../.."},
           Case{"../../a/b", "../../a/b/c/d", "c/d"},
           Case{"/a/b", "/a/b", "."},
           Case{"/ab/cd", "/ab/c", "../c"},
           Case{"/a/b/c", "/a/c/d", "../../c/d"},
           Case{"/home/u", "/home", ".."},
           Case{"/home/u", "/", "../.."},
           Case{"/", "/etc/hosts", "etc/hosts"},
           Case{"/../../a/b", "/../../a/b/c/d", "c/d"},
           Case{".", "a/b", "a/b"},
           Case{".", "..", ".."},
           Case{"..", ".", ""},
           Case{"../..", "..", ""},
           Case{"a", "/a", ""},
           Case{"/a", "a", ""},
       }) {
    Result<std::string> r = filepath::Rel(c.base, c.targ);
    // An empty rel can mark an error because a successful result is never empty: equal paths give
    // ".".
    if (*c.rel == '\0') {
      ASSERT_FALSE(r.ok()) << c.base << " " << c.targ;
      // The message quotes both paths as the caller gave them, not cleaned, with the target first.
      EXPECT_EQ(r.error().Text(), std::string("Rel: can't make ") + c.targ + " relative to " + c.base);
    } else {
      ASSERT_TRUE(r.ok()) << c.base << " " << c.targ << ": " << r.error().Text();
      EXPECT_EQ(*r, c.rel) << c.base << " " << c.targ;
    }
  }
}

TEST(FilePath, EvalSymlinks) {
  testing::TempDir dir;
  const std::string d = dir.path();
  ASSERT_FALSE(MkdirAll(d + "/real/sub"));
  Put(d + "/real/sub/f", "x");
  ASSERT_FALSE(Symlink("real", d + "/rel"));           // relative target
  ASSERT_FALSE(Symlink(d + "/real/sub", d + "/abs"));  // absolute target
  // Resolving this one takes two links: ".." leads from real back to d, then rel is itself a link
  // to real.
  ASSERT_FALSE(Symlink("../rel/sub/f", d + "/real/up"));
  ASSERT_FALSE(Symlink("loop", d + "/loop"));
  struct Case {
    std::string in;
    std::string want;  // or the error's text
    bool ok = true;
  };
  // The wanted paths are built from d, so they hold only when d has no symbolic link in it.
  // "/abs/.." gives real, not d, because ".." applies after the link is followed. The missing
  // file's error names the resolved path real/nope, not rel/nope.
  for (const Case& c : {
           Case{d + "/rel/sub/f", d + "/real/sub/f"},
           Case{d + "/abs/f", d + "/real/sub/f"},
           Case{d + "/real/up", d + "/real/sub/f"},
           Case{d + "/rel/sub/../sub/./f", d + "/real/sub/f"},
           Case{d + "/abs/..", d + "/real"},
           Case{d + "//real///sub/", d + "/real/sub"},
           Case{d + "/rel/nope", "lstat " + d + "/real/nope: no such file or directory", false},
           Case{d + "/real/sub/f/g", "not a directory", false},
           Case{d + "/loop", "EvalSymlinks: too many links", false},
       }) {
    Result<std::string> r = filepath::EvalSymlinks(c.in);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().Text(), c.want) << c.in;
    }
  }
  EXPECT_TRUE(Is(filepath::EvalSymlinks(d + "/nope").error(), kNotExist));
  // A relative path stays relative.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(d.c_str()), 0);
  Result<std::string> rel = filepath::EvalSymlinks("rel/sub/../sub");
  // The old working folder is restored before the result is checked, since a failing ASSERT leaves
  // the test at once and later tests would run from the temporary folder.
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(rel.ok()) << rel.error().Text();
  EXPECT_EQ(*rel, "real/sub");
}

TEST(IsSafePathElement, Table) {
  // Dots inside a name, spaces, colons and bytes above 0x7f are all allowed.
  for (std::string ok : {"gw", "SHA256:abc+def", "local", "web-1.example", "a b", "x..y", "caf\xc3\xa9"}) {
    EXPECT_TRUE(IsSafePathElement(ok)) << ok;
  }
  // The NUL case passes its length of 3, since a plain literal would end at the NUL and become the
  // acceptable name "a".
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                          std::string("a/b"), std::string("/"), std::string(".hidden"), std::string("a\0b", 3),
                          std::string("a\nb"), std::string("a\x1b"), std::string("a\x7f")}) {
    EXPECT_FALSE(IsSafePathElement(bad)) << bad;
  }
}

TEST(PermString, NineBitsOnly) {
  EXPECT_EQ(PermString(0644), "-rw-r--r--");
  EXPECT_EQ(PermString(0755), "-rwxr-xr-x");
  EXPECT_EQ(PermString(0700), "-rwx------");
  EXPECT_EQ(PermString(0), "----------");
  EXPECT_EQ(PermString(0100777 | 04000), "-rwxrwxrwx");  // kind and setuid bits are not shown
  // One bit per group of three, each in a different place, so swapped groups or a reversed bit
  // order would show.
  EXPECT_EQ(PermString(0421), "-r---w---x");
}

TEST(ReadFile, ContentsAndErrors) {
  testing::TempDir dir;
  const std::string f = dir.Join("f");
  Put(f, std::string("a\0b", 3));
  auto r = ReadFile(f);
  ASSERT_TRUE(r.ok());
  // The NUL in the middle must survive, so the content is compared by length and not as a C
  // string.
  EXPECT_EQ(*r, std::string("a\0b", 3));

  r = ReadFile(dir.Join("missing"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "open " + dir.Join("missing") + ": no such file or directory");
  EXPECT_TRUE(Is(r.error(), kNotExist));

  r = ReadFile(dir.path());
  ASSERT_FALSE(r.ok());
  // Opening a folder for reading succeeds and the read on it fails, hence "read" in the text where
  // the missing file has "open".
  EXPECT_EQ(r.error().Text(), "read " + dir.path() + ": is a directory");
  EXPECT_FALSE(Is(r.error(), kNotExist));
}

TEST(ReadRegularFile, CapsSizeAndRefusesWhatIsNotAFile) {
  testing::TempDir dir;
  const std::string f = dir.Join("f");
  Put(f, "12345");
  // The cap is inclusive: 5 bytes pass with a cap of 5 and fail with 4.
  auto r = ReadRegularFile(f, 5);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(*r, "12345");

  r = ReadRegularFile(f, 4);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "read " + f + ": larger than 4 bytes");
  EXPECT_TRUE(Is(r.error(), kFileTooLarge));

  // A link to an endless device would grow without bound; a FIFO would block.
  const std::string zero = dir.Join("zero");
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const std::string fifo = dir.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The FIFO has no writer, so an ordinary blocking open for reading would hang the test here. The
  // device link also shows that the kind is judged after following links.
  for (const std::string& p : {zero, fifo, dir.path()}) {
    r = ReadRegularFile(p, 1 << 20);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error().Text(), "read " + p + ": not a regular file");
    EXPECT_TRUE(Is(r.error(), kNotRegularFile));
  }

  r = ReadRegularFile(dir.Join("missing"), 10);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kNotExist));
}

// The pieces are the whole file in order, under the same checks.
TEST(ReadRegularFilePieces, TheWholeFileInPiecesUnderTheSameChecks) {
  testing::TempDir dir;
  const std::string f = dir.Join("f");
  std::string body(700 << 10, '\0');  // several reads' worth
  // i * 7 alone repeats every 256 bytes, which would make all 4096-byte blocks equal. Adding i /
  // 4096 shifts each block by one, so a swapped, lost or repeated block changes the content.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 4096);
  Put(f, body);
  std::string got;
  int pieces = 0;
  ASSERT_FALSE(ReadRegularFilePieces(f, body.size(), [&](std::string_view p) { got.append(p), ++pieces; }));
  EXPECT_EQ(got, body);
  // More than one call shows that the file was not gathered whole and handed over at the end.
  EXPECT_GT(pieces, 1);

  const std::string fifo = dir.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir.Join("zero");
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  struct Case {
    std::string path;
    std::size_t max;
    std::string err;
  } cases[] = {
      {f, body.size() - 1, "read " + f + ": larger than " + std::to_string(body.size() - 1) + " bytes"},
      {fifo, 10, "read " + fifo + ": not a regular file"},
      {zero, 10, "read " + zero + ": not a regular file"},
      {dir.Join("missing"), 10, "open " + dir.Join("missing") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    bool called = false;
    const Error err = ReadRegularFilePieces(c.path, c.max, [&](std::string_view) { called = true; });
    EXPECT_EQ(err.Text(), c.err);
    // A refused file must fail before the first piece, so that a caller never works on part of it.
    EXPECT_EQ(called, false) << c.path;
    EXPECT_EQ(err.Text(), ReadRegularFile(c.path, c.max).error().Text());
  }
}

// Read ahead on a thread, the pieces still come whole and in order from the
// file's offset on, also to a consumer slower than the reader (the reader
// must not refill a piece not yet handed over), with the same errors.
TEST(ReadRegularFileRestAhead, ThePiecesInOrderWhateverTheConsumersPace) {
  testing::TempDir dir;
  constexpr std::size_t kPiece = 4096;
  struct Case {
    std::size_t size;
    std::size_t from;  // the descriptor's offset when the read starts
    bool slow;
  } cases[] = {
      {0, 0, false},          {1, 0, false},          {kPiece - 1, 0, false}, {kPiece, 0, false},
      {kPiece + 1, 0, false}, {9 * kPiece + 3, 0, true}, {9 * kPiece + 3, 5000, true}, {64 * kPiece, 0, false},
  };
  // Sizes run from empty through one byte less than, equal to and one more than a piece, up to 64
  // pieces. 9 * 4096 + 3 ends in a 3-byte tail, and an offset of 5000 starts inside the second
  // piece, so the pieces do not line up with multiples of 4096.
  for (const Case& c : cases) {
    const std::string f = dir.Join("f" + std::to_string(c.size) + "-" + std::to_string(c.from));
    std::string body(c.size, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 4096);
    Put(f, body);
    Result<RegularFile> file = OpenRegularFile(f, c.size);
    ASSERT_TRUE(file.ok()) << file.error().Text();
    // The read starts at the descriptor's own offset, so moving it here is what selects the part
    // to be read.
    ASSERT_EQ(::lseek(file->fd.get(), static_cast<off_t>(c.from), SEEK_SET), static_cast<off_t>(c.from));
    std::string got;
    int pieces = 0;
    const Error err = ReadRegularFileRestAhead(*file, f, c.size, kPiece, [&](std::string_view p) {
      EXPECT_LE(p.size(), kPiece);
      // Slow at first, so that the reader fills every slot and waits.
      if (c.slow && pieces < 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      got.append(p);
      ++pieces;
    });
    EXPECT_FALSE(err) << err.Text();
    // Bytes before the offset must not appear. The min keeps substr within the string, as it
    // throws for a start past the end.
    EXPECT_EQ(got, body.substr(std::min(c.from, body.size()))) << "size " << c.size << " from " << c.from;
  }

  // A file grown past the cap since it was opened: what fitted, then the
  // cap's error; a descriptor that cannot be read: the read's error.
  const std::string grows = dir.Join("grows");
  Put(grows, std::string(3 * kPiece, 'a'));
  Result<RegularFile> file = OpenRegularFile(grows, 3 * kPiece);
  ASSERT_TRUE(file.ok());
  // Put rewrites the same inode, so the open descriptor now sees 20480 bytes while file->size
  // still says 12288. The check at opening has passed, so the cap has to be applied again during
  // the read.
  Put(grows, std::string(5 * kPiece, 'b'));
  std::size_t seen = 0;
  Error err = ReadRegularFileRestAhead(*file, grows, 3 * kPiece, kPiece, [&](std::string_view p) { seen += p.size(); });
  EXPECT_EQ(err.Text(), "read " + grows + ": larger than " + std::to_string(3 * kPiece) + " bytes");
  EXPECT_TRUE(Is(err, kFileTooLarge));
  // The three pieces within the cap are delivered before the error, so a caller must not take
  // pieces received as a sign of success.
  EXPECT_EQ(seen, 3 * kPiece);

  // Built by hand, since OpenRegularFile would refuse a folder. This gets a descriptor that opens
  // well but fails on its first read.
  RegularFile folder{Fd(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY)), 0};
  ASSERT_TRUE(folder.fd.valid());
  bool called = false;
  err = ReadRegularFileRestAhead(folder, dir.path(), 10, kPiece, [&](std::string_view) { called = true; });
  EXPECT_EQ(err.Text(), "read " + dir.path() + ": is a directory");
  EXPECT_FALSE(called);
}

TEST(WriteFile, ModesWhateverTheUmask) {
  testing::TempDir dir;
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  // Umask 077 would cut 0644 to 0600, and 0277 would cut 0600 to 0400. With umask 0 nothing is
  // cut, so surplus bits would show instead.
  for (const Case& c : {Case{0, 0600}, Case{0, 0640}, Case{077, 0644}, Case{0277, 0600}}) {
    testutil::ScopedUmask mask(c.umask);
    const std::string atomic = dir.Join("atomic" + std::to_string(c.umask) + std::to_string(c.mode));
    const std::string plain = dir.Join("plain" + std::to_string(c.umask) + std::to_string(c.mode));
    Put(atomic, "old");
    // The old file gets a mode that no row asks for, so the check below proves the mode comes from
    // the call and not from the replaced file.
    ASSERT_EQ(::chmod(atomic.c_str(), 0666), 0);
    ASSERT_FALSE(WriteFileAtomic(atomic, "new", c.mode));
    EXPECT_EQ(Perm(atomic), c.mode);
    EXPECT_EQ(*ReadFile(atomic), "new");
    ASSERT_FALSE(WriteFile(plain, "data", c.mode));
    EXPECT_EQ(Perm(plain), c.mode);
    // The new text is shorter than "data", so bytes left from the first write would show. Under
    // umask 0277 this second open also relies on the first having set the owner's write bit.
    ASSERT_FALSE(WriteFile(plain, "x", c.mode));  // truncates
    EXPECT_EQ(*ReadFile(plain), "x");
  }
  AtomicWriteOptions durable;
  durable.sync = true;
  ASSERT_FALSE(WriteFileAtomic(dir.Join("synced"), "s", durable));
  EXPECT_EQ(*ReadFile(dir.Join("synced")), "s");
  // No temporary file stays behind.
  for (const auto& n : Names(dir.path())) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

TEST(WriteFileAtomic, FailureLeavesTheTargetAndNoTemporary) {
  testing::TempDir dir;
  const std::string target = dir.Join("config.json");
  Put(target, "old");
  {
    // Failing at the rename means the temporary file has already been written, which is the state
    // the clean-up has to deal with. The override ends with this block, so the writes below use
    // the real rename.
    ScopedRenameOverride fail([](const std::string& from, const std::string& to) {
      return MakeError("rename " + from + " " + to + ": injected");
    });
    Error err = WriteFileAtomic(target, "new");
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("injected"), std::string::npos);
  }
  EXPECT_EQ(*ReadFile(target), "old");
  // The target is the sole name left, so the temporary file was removed after the failed rename.
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"config.json"});

  // Real failures: the target is a non-empty folder; its folder is a file.
  const std::string folder = dir.Join("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  Put(folder + "/inside", "kept");
  // A file cannot be renamed over a folder, so here the system itself refuses the last step.
  Error err = WriteFileAtomic(folder, "new");
  ASSERT_TRUE(err);
  EXPECT_EQ(*ReadFile(folder + "/inside"), "kept");
  // target is a plain file, so nothing can be created below it and the write fails before any
  // rename.
  err = WriteFileAtomic(target + "/below", "new");
  ASSERT_TRUE(err);
  EXPECT_EQ(ErrnoOf(err), ENOTDIR) << err.Text();
  EXPECT_EQ(*ReadFile(target), "old");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"config.json", "folder"}));
}

// Through links, a write replaces the file a chain of links ends at, with
// its temporary file beside that file, and leaves every link; a link to a
// missing file makes it; without the option the link itself is replaced.
TEST(WriteFileAtomic, ThroughLinksWritesTheLinkedFile) {
  testing::TempDir dir;
  ASSERT_EQ(::mkdir(dir.Join("dots").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.Join("conf").c_str(), 0700), 0);
  Put(dir.Join("dots/real.json"), "old");
  // A relative link is read from the folder that holds it, so "../dots" starts at conf and not at
  // the working folder.
  ASSERT_FALSE(Symlink("../dots/real.json", dir.Join("conf/hop.json")));
  ASSERT_FALSE(Symlink("hop.json", dir.Join("conf/config.json")));
  AtomicWriteOptions through;
  through.through_links = true;
  ASSERT_FALSE(WriteFileAtomic(dir.Join("conf/config.json"), "new", through));
  EXPECT_EQ(*Readlink(dir.Join("conf/config.json")), "hop.json");
  EXPECT_EQ(*Readlink(dir.Join("conf/hop.json")), "../dots/real.json");
  EXPECT_EQ(*ReadFile(dir.Join("dots/real.json")), "new");
  // Both folders are listed, so a temporary file left beside the link would be caught as well as
  // one beside the target.
  EXPECT_EQ(Names(dir.Join("dots")), std::vector<std::string>{"real.json"});
  EXPECT_EQ(Names(dir.Join("conf")), (std::vector<std::string>{"config.json", "hop.json"}));

  // The link dangles at first: through_links has to follow it to a name that does not exist yet
  // and create the file there.
  ASSERT_FALSE(Symlink(dir.Join("dots/later.json"), dir.Join("conf/later.json")));
  ASSERT_FALSE(WriteFileAtomic(dir.Join("conf/later.json"), "made", through));
  EXPECT_EQ(*ReadFile(dir.Join("dots/later.json")), "made");
  EXPECT_TRUE(Lstat(dir.Join("conf/later.json"))->is_symlink);

  ASSERT_FALSE(Symlink("loop", dir.Join("conf/loop")));
  // A link to itself names no file, so the write must give an error instead of following it for
  // ever.
  EXPECT_TRUE(WriteFileAtomic(dir.Join("conf/loop"), "x", through));

  ASSERT_FALSE(WriteFileAtomic(dir.Join("conf/config.json"), "plain"));
  EXPECT_FALSE(Lstat(dir.Join("conf/config.json"))->is_symlink);
  // With the default options the new file took the link's place, and the file formerly reached
  // through it keeps its earlier content.
  EXPECT_EQ(*ReadFile(dir.Join("dots/real.json")), "new");
}

TEST(WriteFileAtomic, TemporaryNamePattern) {
  testing::TempDir dir;
  std::string seen;
  // Records the temporary name, which is gone once the write is over, and then does the real
  // rename so that the write can finish.
  ScopedRenameOverride spy([&](const std::string& from, const std::string& to) -> Error {
    seen = from;
    if (::rename(from.c_str(), to.c_str()) != 0) return MakeError("rename failed");
    return {};
  });
  struct Case {
    std::string pattern, prefix, suffix;
  };
  // For target "t" the empty pattern gives ".t.tmp" plus a random part, the second puts the random
  // part where the '*' is, and the third has no '*', so it goes at the end.
  for (const Case& c : {Case{"", ".t.tmp", ""}, Case{".cfg-*.tmp", ".cfg-", ".tmp"}, Case{"pre-", "pre-", ""}}) {
    AtomicWriteOptions o;
    o.temp_pattern = c.pattern;
    ASSERT_FALSE(WriteFileAtomic(dir.Join("t"), "x", o));
    const std::string base = filepath::Base(seen);
    // The temporary file has to be in the target's folder, since a rename cannot cross file
    // systems.
    EXPECT_EQ(filepath::Dir(seen), dir.path());
    EXPECT_EQ(base.rfind(c.prefix, 0), 0u) << base;
    // Longer than prefix and suffix together means that the random part is not empty.
    EXPECT_GT(base.size(), c.prefix.size() + c.suffix.size()) << base;
    EXPECT_EQ(base.substr(base.size() - c.suffix.size()), c.suffix) << base;
  }
  AtomicWriteOptions bad;
  bad.temp_pattern = "a/b*";
  EXPECT_TRUE(WriteFileAtomic(dir.Join("t"), "x", bad));
}

TEST(MkdirAll, ModesOfCreatedFoldersOnly) {
  testing::TempDir dir;
  testutil::ScopedUmask mask(077);
  const std::string existing = dir.Join("e");
  ASSERT_EQ(::mkdir(existing.c_str(), 0700), 0);
  // 0711 differs from both modes asked for below, so a change to the existing folder would be
  // noticed.
  ASSERT_EQ(::chmod(existing.c_str(), 0711), 0);
  // Two levels are missing and the path ends in a slash. Umask 077 would leave both at 0700 if the
  // mode were not set explicitly.
  ASSERT_FALSE(MkdirAll(existing + "/a/b/", 0755));
  EXPECT_EQ(Perm(existing), 0711u);
  EXPECT_EQ(Perm(existing + "/a"), 0755u);
  EXPECT_EQ(Perm(existing + "/a/b"), 0755u);
  ASSERT_FALSE(MkdirAll(existing + "/a/b", 0700));  // exists: nothing changes
  EXPECT_EQ(Perm(existing + "/a/b"), 0755u);

  // With the umask now 0, the 0700 found below can only come from EnsurePrivateDir itself.
  testutil::ScopedUmask open(0);
  ASSERT_FALSE(EnsurePrivateDir(dir.Join("p/q")));
  EXPECT_EQ(Perm(dir.Join("p")), 0700u);
  EXPECT_EQ(Perm(dir.Join("p/q")), 0700u);

  const std::string file = dir.Join("file");
  Put(file, "");
  // The file is in the way once as the last element and once as a parent. Both must give ENOTDIR,
  // although mkdir on an existing file reports EEXIST.
  for (const std::string& p : {file, file + "/sub"}) {
    Error err = EnsurePrivateDir(p);
    ASSERT_TRUE(err) << p;
    EXPECT_EQ(ErrnoOf(err), ENOTDIR);
  }
  EXPECT_EQ(MkdirAll(file, 0700).Text(), "mkdir " + file + ": not a directory");
}

TEST(Stat, FieldsAndKinds) {
  testing::TempDir dir;
  const std::string f = dir.Join("f");
  Put(f, "12345");
  ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
  ASSERT_FALSE(Symlink("f", dir.Join("link")));
  const std::string sock = dir.Join("s.sock");
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  // bind creates the socket file at sock, which gives Stat a socket to report on.
  ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct stat raw;
  // The reference values come straight from the system call, so the conversion into FileInfo is
  // checked against an independent source.
  ASSERT_EQ(::stat(f.c_str(), &raw), 0);
  auto fi = Stat(f);
  ASSERT_TRUE(fi.ok());
  EXPECT_TRUE(fi->exists && fi->is_reg && !fi->is_dir && !fi->is_symlink);
  EXPECT_EQ(fi->mode, 0640u);
  EXPECT_EQ(fi->size, 5);
  EXPECT_EQ(fi->mtime_ns, raw.st_mtim.tv_sec * 1000000000LL + raw.st_mtim.tv_nsec);
  EXPECT_EQ(fi->ino, raw.st_ino);
  EXPECT_EQ(fi->dev, raw.st_dev);
  EXPECT_EQ(fi->uid, ::getuid());

  EXPECT_TRUE(Stat(dir.Join("link"))->is_reg);
  EXPECT_TRUE(Lstat(dir.Join("link"))->is_symlink);
  EXPECT_TRUE(Stat(sock)->is_socket);
  EXPECT_TRUE(Stat(dir.path())->is_dir);
  // A missing name is an answer, ok with exists false, while a path that goes through a plain
  // file, as below, is an error.
  auto missing = Stat(dir.Join("missing"));
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->exists);
  auto below = Stat(f + "/x");
  ASSERT_FALSE(below.ok());
  EXPECT_EQ(below.error().Text(), "stat " + f + "/x: not a directory");

  EXPECT_EQ(*Readlink(dir.Join("link")), "f");
  // readlink on something that is not a link fails with EINVAL, hence "invalid argument".
  EXPECT_EQ(Readlink(f).error().Text(), "readlink " + f + ": invalid argument");
}

TEST(Folders, ReaddirRemoveRenameRemoveAll) {
  testing::TempDir dir;
  testing::TempDir outside;
  Put(outside.Join("keep"), "k");
  const std::string t = dir.Join("tree");
  ASSERT_FALSE(MkdirAll(t + "/b/deep", 0700));
  for (const char* n : {"c", "a", "B", "b/x", "b/deep/y"}) Put(t + "/" + n, n);
  ASSERT_FALSE(Symlink(outside.path(), t + "/out"));
  // Byte order puts "B" before "a". The link to the other folder is listed like any other name.
  EXPECT_EQ(Names(t), (std::vector<std::string>{"B", "a", "b", "c", "out"}));
  EXPECT_TRUE(Is(Readdir(dir.Join("missing")).error(), kNotExist));

  Error err = Remove(t + "/b");
  EXPECT_EQ(err.Text(), "remove " + t + "/b: directory not empty");
  // A folder that is not empty counts as kExist too, not just EEXIST.
  EXPECT_TRUE(Is(err, kExist));
  EXPECT_FALSE(Remove(t + "/c"));
  // c was removed just above, so the source is missing. The text of a failed rename carries both
  // paths.
  EXPECT_EQ(Rename(t + "/c", t + "/d").Text(),
            "rename " + t + "/c " + t + "/d: no such file or directory");
  EXPECT_FALSE(Rename(t + "/a", t + "/d"));

  ASSERT_FALSE(RemoveAll(t));
  EXPECT_FALSE(Stat(t)->exists);
  EXPECT_EQ(*ReadFile(outside.Join("keep")), "k");  // links are not followed
  EXPECT_FALSE(RemoveAll(t));                        // already gone: fine
  Put(dir.Join("single"), "");
  EXPECT_FALSE(RemoveAll(dir.Join("single")));
  EXPECT_TRUE(Names(dir.path()).empty());
}

TEST(Environment, HomeAndTempDir) {
  {
    testing::ScopedEnv home("HOME", "/somewhere");
    EXPECT_EQ(*HomeDir(), "/somewhere");
  }
  {
    testing::ScopedEnv home("HOME", std::nullopt);
    auto h = HomeDir();
    ASSERT_TRUE(h.ok()) << h.error().Text();
    // Without HOME the answer depends on the machine's user database, so the test can only ask for
    // an absolute path.
    EXPECT_TRUE(filepath::IsAbs(*h));
  }
  testing::ScopedEnv tmp("TMPDIR", "/var/tmp/x");
  EXPECT_EQ(TempDir(), "/var/tmp/x");
  // Both guards on TMPDIR live to the end of the test and are destroyed in reverse order, this one
  // first.
  testing::ScopedEnv none("TMPDIR", std::nullopt);
  EXPECT_EQ(TempDir(), "/tmp");
}

TEST(AppendFile, WholeLinesFromManyWriters) {
  testing::TempDir dir;
  const std::string path = dir.Join("log");
  // Umask 0277 would leave a new log at 0400, so the 0600 expected below has to be set by Open.
  testutil::ScopedUmask mask(0277);
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      // Every thread opens the file for itself, so no file offset is shared and keeping lines
      // whole rests on O_APPEND and the single write per line.
      auto f = AppendFile::Open(path);
      ASSERT_TRUE(f.ok()) << f.error().Text();
      EXPECT_TRUE(::fcntl(f->fd(), F_GETFD) & FD_CLOEXEC);
      // A digit names the writer and its own letter fills the rest: thread 2 writes "2" and 1000
      // times 'c', 1001 bytes before the newline.
      const std::string line = std::to_string(t) + std::string(1000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) EXPECT_FALSE(f->WriteLine(line));
    });
  }
  // All writers must be done before the file is read, or the count would depend on timing.
  for (auto& t : ts) t.join();
  EXPECT_EQ(Perm(path), 0600u);
  std::ifstream in(path);
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    ASSERT_EQ(line.size(), 1001u);
    const char c = static_cast<char>('a' + (line[0] - '0'));
    // The letter is worked out from the leading digit, so one byte from another writer inside the
    // line fails here, even if the length is right.
    EXPECT_EQ(line.find_first_not_of(c, 1), std::string::npos);
  }
  // 4 threads times 500 lines makes 2000, so a lost or overwritten line shows in the count.
  EXPECT_EQ(count, kThreads * kLines);

  auto f = AppendFile::Open(path);
  ASSERT_TRUE(f.ok());
  ASSERT_FALSE(f->WriteLine("done\n"));
  ASSERT_FALSE(f->Write("raw"));
  const std::string all = *ReadFile(path);
  // The last 9 bytes are the newline of the final thread line, "done" with its one newline, and
  // "raw" with none. This shows that WriteLine does not double a newline, Write adds nothing, and
  // reopening appends.
  EXPECT_EQ(all.substr(all.size() - 9), "\ndone\nraw");
}

}  // namespace
}  // namespace files_test
}  // namespace vantel::base
