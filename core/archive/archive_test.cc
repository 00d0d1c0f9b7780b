// Folder archives against the real tools: GNU tar reads what Pack writes and
// writes what Unpack reads; hostile archives are made with python's tarfile.
#include "core/archive/archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/io.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"

namespace vantel::archive {
namespace archive_test {
namespace {

// Checks packing and unpacking from both ends, with GNU tar and python's tarfile as independent
// judges of the format. The helpers build a small tree in a temporary folder, pack it to memory
// and to disk, run outside programs under a time limit, and collect what Unpack hands over into
// plain values that can be compared. One case starts this binary again to see when the archive
// library gets loaded. The others compare member names, permission bits, bytes and exact error
// texts, so a reworded message or a changed walk order shows up here.
base::RunResult RunTool(const std::vector<std::string>& argv, const std::string& dir = "") {
  base::ProcessSpec launch;
  launch.argv = argv;
  launch.dir = dir;
  base::RunOptions opts;
  // 64 << 20 is 67108864 bytes, ample for the listings read from stdout; the archives themselves
  // go through files.
  opts.max_stdout = std::size_t(64) << 20;
  return base::Run(launch, std::chrono::steady_clock::now() + std::chrono::seconds(60), opts);
}

// A failed ASSERT returns from this helper only, so the calling test carries on after it. ASSERT
// also needs a void function, which is why the helpers that return a value use EXPECT.
void MustWrite(const std::string& path, std::string_view data, mode_t mode = 0644) {
  ASSERT_FALSE(base::WriteFile(path, data, mode)) << path;
  // The umask can strip bits when a file is created: 0640 under umask 077 would become 0600.
  // Setting the mode again makes the later permission checks independent of the umask.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The tree proj: a.txt, an empty folder e and a link l.
std::string MakeProj(const vantel::testing::TempDir& t) {
  const std::string proj = t.Join("proj");
  EXPECT_FALSE(base::MkdirAll(proj + "/e", 0755));
  MustWrite(proj + "/a.txt", "alpha\n");
  EXPECT_FALSE(base::Symlink("a.txt", proj + "/l"));
  return proj;
}

// Gives the same bytes twice: in the file out for outside tools and as the result for Unpack. A
// failed pack is recorded but does not stop the caller.
std::string PackToFile(const std::string& folder, const std::string& out) {
  base::StringWriter w;
  base::Error err = Pack(w, folder);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_FALSE(base::WriteFile(out, w.data(), 0600));
  return w.data();
}

// Holds the bytes themselves instead of a reader, so a member can be compared after Unpack has
// returned. The defaulted comparison covers all four fields, and a folder keeps empty bytes.
struct Seen {
  std::string name;
  std::uint32_t perm = 0;
  bool dir = false;
  std::string bytes;
  bool operator==(const Seen&) const = default;
};

// Every member Unpack hands over, with its bytes read whole.
base::Error UnpackAll(const std::string& data, std::vector<Seen>* seen) {
  base::StringReader in(data);
  return Unpack(in, [&](const Member& m) -> base::Error {
    Seen s{m.name, m.perm, m.dir, {}};
    if (m.data != nullptr) {
      base::Result<std::string> all = base::ReadAll(*m.data);
      // A stream that breaks inside a member can surface here. Returning the error ends Unpack
      // with it, and the half-read member never reaches seen.
      if (!all.ok()) return all.error();
      s.bytes = *all;
    }
    seen->push_back(std::move(s));
    return {};
  });
}

// Whether a library whose file name holds name is mapped into this process.
bool Mapped(const std::string& name) {
  // An unreadable maps file counts as not mapped. The test below expects false and later true, so
  // such a failure cannot pass for success.
  base::Result<std::string> maps = base::ReadFile("/proc/self/maps");
  return maps.ok() && maps->find(name) != std::string::npos;
}

// A run that moves no folder never maps the archive library: the first pack
// or unpack opens it. Checked in a fresh process of this test binary, where
// no other case has packed anything yet.
TEST(ArchiveLoad, TheLibraryIsMappedOnFirstUseOnly) {
  // Only the presence of the variable matters. Without it this is the parent, which runs the same
  // test in a child and judges the outcome; with it this is the child, which does the real check
  // and does not start another.
  if (std::getenv("VANTEL_ARCHIVE_FRESH") == nullptr) {
    base::ProcessSpec launch;
    launch.argv = {base::Readlink("/proc/self/exe").value_or("/proc/self/exe"),
                   "--gtest_filter=ArchiveLoad.TheLibraryIsMappedOnFirstUseOnly"};
    launch.env = {"VANTEL_ARCHIVE_FRESH=1"};
    const base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    EXPECT_TRUE(r.status.success()) << r.out << r.err;
    // A filter that matches no test also exits with success, so the count proves that the child
    // ran the case. Renaming the test means changing the filter string too.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    return;
  }
  // Has to come before Pack, which loads the library for the rest of the process.
  EXPECT_FALSE(Mapped("libarchive")) << "mapped at start";
  vantel::testing::TempDir dir;
  ASSERT_FALSE(base::MkdirAll(dir.Join("top"), 0700));
  base::StringWriter out;
  ASSERT_FALSE(Pack(out, dir.Join("top")));
  EXPECT_GT(out.data().size(), 0u);
  EXPECT_TRUE(Mapped("libarchive")) << "not mapped after a pack";
}

TEST(Pack, GnuTarListsTheFolderItsFileAndItsEmptyFolderWithoutTheLink) {
  vantel::testing::TempDir t;
  const std::string proj = MakeProj(t);
  PackToFile(proj, t.Join("p.tar.gz"));
  base::RunResult list = RunTool({"tar", "-tzvf", t.Join("p.tar.gz")});
  ASSERT_TRUE(list.status.success()) << list.err;
  std::vector<std::string> names;
  for (const std::string& line : base::strings::Split(base::strings::TrimSpace(list.out), "\n")) {
    // The name is the last field of a verbose line, which works because these names hold no
    // spaces. A packed link would print as "proj/l -> a.txt" and add a stray "a.txt" to the list.
    names.push_back(base::strings::Fields(line).back());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"proj/", "proj/a.txt", "proj/e/"}));
  // GNU tar unpacks the same bytes.
  ASSERT_FALSE(base::MkdirAll(t.Join("out"), 0700));
  ASSERT_TRUE(RunTool({"tar", "-xzf", t.Join("p.tar.gz"), "-C", t.Join("out")}).status.success());
  EXPECT_EQ(*base::ReadFile(t.Join("out/proj/a.txt")), "alpha\n");
}

TEST(Pack, WalksByNameAFolderBeforeItsContentsWithLongAndNonAsciiNames) {
  vantel::testing::TempDir t;
  const std::string root = t.Join("r");
  // The file below ends up with a name of 4 + 120 + 1 + 120 + 1 + 200 = 446 bytes. A ustar header
  // holds at most 155 + 1 + 100, so this name needs a PAX record.
  const std::string deep = root + "/b/" + std::string(120, 'd') + "/" + std::string(120, 'e');
  ASSERT_FALSE(base::MkdirAll(deep, 0700));
  MustWrite(root + "/c.txt", "c");
  MustWrite(root + "/a b.txt", "a", 0600);
  MustWrite(root + "/b/ünï.txt", "u", 0640);
  MustWrite(deep + "/" + std::string(200, 'f'), std::string(70000, 'z'), 0755);
  const std::string packed = PackToFile(root, t.Join("r.tar.gz"));
  std::vector<Seen> seen;
  ASSERT_FALSE(UnpackAll(packed, &seen));
  std::vector<std::string> names;
  for (const Seen& s : seen) names.push_back(s.name);
  const std::string d = "r/b/" + std::string(120, 'd');
  // Order is by bytes: the d folder comes before "ünï.txt" because the UTF-8 for ü starts with
  // 0xC3, above 'd' at 0x64. The indexes below follow this list, so 5 is the long-named file and 6
  // is "r/b/ünï.txt".
  EXPECT_EQ(names, (std::vector<std::string>{"r", "r/a b.txt", "r/b", d, d + "/" + std::string(120, 'e'),
                                             d + "/" + std::string(120, 'e') + "/" + std::string(200, 'f'),
                                             "r/b/ünï.txt", "r/c.txt"}));
  EXPECT_EQ(seen[1].perm, 0600u);
  EXPECT_EQ(seen[5].perm, 0755u);
  EXPECT_EQ(seen[5].bytes, std::string(70000, 'z'));
  EXPECT_EQ(seen[6].perm, 0640u);
  // GNU tar reads the long and non-ASCII names back as they were.
  base::RunResult list = RunTool({"tar", "-tzf", t.Join("r.tar.gz")});
  ASSERT_TRUE(list.status.success()) << list.err;
  EXPECT_NE(list.out.find("r/b/ünï.txt\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find(std::string(200, 'f') + "\n"), std::string::npos);
}

TEST(Pack, RefusesRootsWithoutAUsableBaseOrThatAreNotFolders) {
  vantel::testing::TempDir t;
  const std::string proj = MakeProj(t);
  // The link points at a real folder, yet as a root it must be refused: the root is not followed
  // either.
  ASSERT_FALSE(base::Symlink(proj, t.Join("link")));
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/", "archive: pack root \"/\" has no usable base name"},
      {".", "archive: pack root \".\" has no usable base name"},
      {"..", "archive: pack root \"..\" has no usable base name"},
      {proj + "/a.txt", "archive: pack root \"" + proj + "/a.txt\" is not a directory"},
      {t.Join("link"), "archive: pack root \"" + t.Join("link") + "\" is not a directory"},
  };
  for (const Case& c : cases) {
    base::StringWriter w;
    base::Error err = Pack(w, c.path);
    ASSERT_TRUE(err) << c.path;
    EXPECT_EQ(err.Text(), c.want);
  }
}

TEST(Unpack, HandsOverWhatGnuTarPackedNamesBitsAndBytes) {
  vantel::testing::TempDir t;
  const std::string src = t.Join("src");
  ASSERT_FALSE(base::MkdirAll(src + "/sub/deeper", 0750));
  ASSERT_EQ(::chmod((src + "/sub").c_str(), 0750), 0);
  // 0604 gives group and others different bits, so swapping or masking them would be noticed.
  MustWrite(src + "/x.bin", std::string(300000, '\x07'), 0604);
  MustWrite(src + "/sub/y", "why", 0700);
  ASSERT_FALSE(base::Symlink("x.bin", src + "/sub/link"));
  // Running in the temporary folder with a relative argument makes the member names start with
  // "src".
  ASSERT_TRUE(RunTool({"tar", "-czf", t.Join("g.tar.gz"), "src"}, t.path()).status.success());
  std::vector<Seen> seen;
  base::Error err = UnpackAll(*base::ReadFile(t.Join("g.tar.gz")), &seen);
  ASSERT_FALSE(err) << err.Text();
  std::map<std::string, Seen> by_name;
  // GNU tar stores a folder's contents in the order the file system lists them, so members are
  // looked up by name and not by position.
  for (const Seen& s : seen) by_name[s.name] = s;
  // The five are src, src/sub, src/sub/deeper, src/x.bin and src/sub/y.
  ASSERT_EQ(by_name.size(), 5u);
  EXPECT_TRUE(by_name["src/sub"].dir);
  EXPECT_EQ(by_name["src/sub"].perm, 0750u);
  EXPECT_TRUE(by_name["src/sub/deeper"].dir);
  EXPECT_EQ(by_name["src/x.bin"], (Seen{"src/x.bin", 0604, false, std::string(300000, '\x07')}));
  EXPECT_EQ(by_name["src/sub/y"], (Seen{"src/sub/y", 0700, false, "why"}));
  EXPECT_EQ(by_name.count("src/sub/link"), 0u);
  // Our own packing of the same tree hands over the same.
  ASSERT_FALSE(base::Remove(src + "/sub/link"));
  std::vector<Seen> ours;
  ASSERT_FALSE(UnpackAll(PackToFile(src, t.Join("o.tar.gz")), &ours));
  std::map<std::string, Seen> ours_by_name;
  for (const Seen& s : ours) ours_by_name[s.name] = s;
  by_name.erase("src/sub/link");
  EXPECT_EQ(ours_by_name.size(), by_name.size());
  // Looking up a missing name creates an empty Seen, whose empty name differs from s, so an absent
  // member fails the comparison.
  for (const auto& [name, s] : by_name) EXPECT_EQ(ours_by_name[name], s) << name;
}

// An archive python's tarfile makes with the members the script adds to t.
std::string PythonTar(const vantel::testing::TempDir& dir, const std::string& body) {
  const std::string out = dir.Join("py.tar.gz");
  // Building TarInfo by hand keeps names such as "../x" and "/etc/x" exactly as written. big
  // declares a size and feeds zeros from an endless reader, of which tarfile copies just that
  // many, so the 100 MiB members never sit in memory whole.
  const std::string script = "import io, sys, tarfile\n"
                             "t = tarfile.open(sys.argv[1], 'w:gz', compresslevel=1)\n"
                             "def f(name, data=b''):\n"
                             "    i = tarfile.TarInfo(name); i.size = len(data); i.mode = 0o644\n"
                             "    t.addfile(i, io.BytesIO(data))\n"
                             "def big(name, size):\n"
                             "    i = tarfile.TarInfo(name); i.size = size\n"
                             "    class Z(io.RawIOBase):\n"
                             "        def readable(self): return True\n"
                             "        def readinto(self, b):\n"
                             "            b[:] = bytes(len(b)); return len(b)\n"
                             "    t.addfile(i, io.BufferedReader(Z()))\n"
                             "def link(name, target):\n"
                             "    i = tarfile.TarInfo(name); i.type = tarfile.SYMTYPE; i.linkname = target\n"
                             "    t.addfile(i)\n" +
                             body + "\nt.close()\n";
  base::RunResult r = RunTool({"/usr/bin/python3", "-c", script, out});
  EXPECT_TRUE(r.status.success()) << r.err;
  base::Result<std::string> data = base::ReadFile(out);
  return data.ok() ? *data : std::string();
}

TEST(Unpack, HostileArchivesEndWithTheirMessageOrPass) {
  vantel::testing::TempDir t;
  // "a/../../x" cleans to "../x" and is refused, with the raw name in the message. A link's name
  // is checked although links are skipped, and skipped links do not count towards the limit: 20000
  // pass, while file 10001 ends the run after 10000 were handed over. 104857600 bytes is exactly
  // the cap and passes. One byte more fails only after the member was handed over, so a callback
  // can be given a member that is then refused.
  struct Case {
    std::string body;
    std::string want;     // the error, or empty for success
    std::size_t handed;   // members handed over before the end
    std::string first;    // the first member's name, when any
  } cases[] = {
      {"f('ok.txt', b'1')\nf('../x')", "archive: unsafe tar entry \"../x\"", 1, "ok.txt"},
      {"f('/etc/x')", "archive: unsafe tar entry \"/etc/x\"", 0, ""},
      {"f('a/../../x')", "archive: unsafe tar entry \"a/../../x\"", 0, ""},
      {"f('.')", "archive: unsafe tar entry \".\"", 0, ""},
      {"link('../x', 'y')", "archive: unsafe tar entry \"../x\"", 0, ""},
      {"f('a/../b', b'b')\nf('./x', b'x')", "", 2, "b"},
      {"for i in range(10000): f('d/%05d' % i)", "", 10000, "d/00000"},
      {"for i in range(10001): f('d/%05d' % i)", "archive: tar contains more than 10000 entries", 10000, "d/00000"},
      {"for i in range(20000): link('l%05d' % i, 'x')", "", 0, ""},
      {"big('exact', 104857600)", "", 1, "exact"},
      {"big('huge', 104857601)", "archive: tar entry \"huge\" exceeds per-file byte limit (104857600)", 1, "huge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string data = PythonTar(t, c.body);
    ASSERT_FALSE(data.empty());
    std::size_t handed = 0;
    std::string first;
    base::StringReader in(data);
    // The callback leaves m.data unread, so these cases also show that Unpack gets past unread
    // bytes by itself and still applies the size cap to them.
    base::Error err = Unpack(in, [&](const Member& m) -> base::Error {
      if (handed++ == 0) first = m.name;
      return {};
    });
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_EQ(handed, c.handed);
    EXPECT_EQ(first, c.first);
  }
}

TEST(Unpack, RefusesWhatIsNotGzipAndBrokenStreams) {
  vantel::testing::TempDir t;
  const std::string proj = MakeProj(t);
  // Packed before the noise file is added and kept intact, so in the last check below only the
  // callback's error can end the unpacking.
  const std::string packed = PackToFile(proj, t.Join("p.tar.gz"));
  ASSERT_TRUE(RunTool({"tar", "-cf", t.Join("plain.tar"), "proj"}, t.path()).status.success());
  // A stream cut in the middle of a member that does not compress.
  MustWrite(proj + "/noise", vantel::testing::PseudoRandomBytes(400000));
  const std::string noisy = PackToFile(proj, t.Join("n.tar.gz"));
  // Only the prefix is compared, as it names the step that failed. The plain tar is a valid
  // archive but not gzip, so it fails at opening. The noisy one is cut about 200000 bytes in,
  // inside the noise, and fails while reading.
  struct Case {
    std::string data, want_prefix;
  } cases[] = {
      {"not an archive at all, just text", "archive: gzip open: "},
      {*base::ReadFile(t.Join("plain.tar")), "archive: gzip open: "},
      {noisy.substr(0, noisy.size() / 2), "archive: tar read: "},
  };
  for (const Case& c : cases) {
    std::vector<Seen> seen;
    base::Error err = UnpackAll(c.data, &seen);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Text().starts_with(c.want_prefix)) << err.Text();
  }
  // A callback's own error ends the unpacking with it.
  const base::Error mine = base::MakeError("disk full");
  base::StringReader in(packed);
  base::Error err = Unpack(in, [&](const Member&) { return mine; });
  EXPECT_TRUE(base::Is(err, mine));
}

TEST(SafeMemberName, CleansOrRefuses) {
  // An empty out stands for a refusal. "a/../b" passes because the ".." is used up inside the
  // name, while "../x" still climbs out after cleaning.
  struct Case {
    std::string in, out;
  } cases[] = {{"a/./b", "a/b"}, {"x/", "x"}, {"a/../b", "b"}, {"./x", "x"}, {"../x", ""}, {"/x", ""}, {"..", ""}};
  for (const Case& c : cases) {
    base::Result<std::string> r = safeMemberName(c.in);
    EXPECT_EQ(r.ok() ? *r : std::string(), c.out) << c.in;
  }
}

}  // namespace
}  // namespace archive_test
}  // namespace vantel::archive
