/*
 * Checks the naming of view sockets, links and state folders, the way back from an endpoint to a
 * box, and the order in which servers are asked for a block. The name tests use plain strings,
 * while the TrellViewMap tests put real links, files and sockets in a temporary views folder,
 * because the functions look at the disk at each call. Within such a test the order of steps
 * matters: adding a link or socket changes what the next call returns.
 */
#include "cli/internal/trell/trell_view/trell_view.h"
#include "cli/internal/trell/trell_view/block_locate.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "base/files.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::trell_view {
namespace trell_view_test {
namespace {

using client_config::BoxPref;

// The expected digits are written out instead of computed, because sockets and state folders are
// named by them: a change of digest or length would make existing ones unreachable.
TEST(TrellViewNames, HashIsTheDigestsFirst16HexDigits) {
  EXPECT_EQ(Hash(""), "e3b0c44298fc1c14");
  EXPECT_EQ(Hash("abc"), "ba7816bf8f01cfea");
}

// The rows separate runs that merge from runs that do not: "a  /  b" is one run and gives one
// dash, while "a/--b" is two and gives two. In "über" the two bytes of the first letter become one
// dash, which the trimming removes. Dots are cut at the front but kept at the end.
TEST(TrellViewNames, SafeTextInOneLeftmostFirstPass) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"lab", "lab"},
      {"a--/b", "a--b"},  // the dash run, then the slash: one pass, no second look
      {"a/--b", "a--b"},
      {"my box/x", "my-box-x"},
      {"a  /  b", "a-b"},
      {"x---y", "x-y"},
      {"..hidden", "hidden"},
      {".-.a", "a"},
      {"-a-", "a"},
      {"a.", "a."},
      {"a.-", "a."},
      {"über", "ber"},
      {"/ /", ""},
      {"", ""},
      {"A_b.c-9", "A_b.c-9"},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeText(c.in), c.want) << c.in;
}

TEST(TrellViewNames, FileNamesLinkNamesAndIDPrefixes) {
  EXPECT_EQ(FileName("1a2b3c4d"), "1a2b3c4d");
  // A leading dash is fine in a file name, although SafeText would cut it.
  EXPECT_EQ(FileName("-x.y_z"), "-x.y_z");
  EXPECT_EQ(FileName("a/b"), Hash("a/b"));
  EXPECT_EQ(FileName(".x"), Hash(".x"));
  EXPECT_EQ(FileName(""), Hash(""));
  EXPECT_EQ(IDPrefix("1a2b3c4d99"), "1a2b3c4d");
  EXPECT_EQ(IDPrefix("ab"), "ab");
  // No character of this head survives the cleaning, so the prefix comes from the hash.
  EXPECT_EQ(IDPrefix("////"), Hash("////").substr(0, 8));

  struct Case {
    std::string id, name, gateway, want;
    bool local = false;
  } cases[] = {
      {"1a2b3c4d", "lab", "9c2e5f01a7b3c4d5e6f7", "9c2e5f01a7b3c4d5-lab"},
      {"1a2b3c4d", "my lab/box  2", "9c2e5f01a7b3c4d5", "9c2e5f01a7b3c4d5-my-lab-box-2"},
      {"1a2b3c4d", "lab", "ab:cd:ef:01:23:45:67:89", "ab-cd-ef-01-23-4-lab"},
      {"1a2b3c4d", "/// ???", "9c2e5f01a7b3c4d5", "9c2e5f01a7b3c4d5-1a2b3c4d"},
      {"a/b", "☃", "9c2e5f01a7b3c4d5", "9c2e5f01a7b3c4d5-" + Hash("a/b")},
      {"1a2b3c4d", "lab", "", ""},
      {"1a2b3c4d", "", "", "", true},
  };
  for (const Case& c : cases) {
    BoxPref b;
    b.ID = c.id;
    b.Name = c.name;
    b.GatewayFP = c.gateway;
    b.Local = c.local;
    EXPECT_EQ(LinkName(b), c.want) << c.name;
  }
}

// A path of exactly n bytes below the temporary folder (a folder of it).
std::string rootOfLength(const std::string& base, std::size_t n) {
  std::string root = base + "/";
  // The subtraction is unsigned, so n must be at least the length of base plus one; a longer base
  // would wrap round to a huge count.
  root.append(n - root.size(), 'r');
  return root;
}

TEST(TrellViewNames, LongPathsAreHashedThenMovedToTheShortRoot) {
  vantel::testing::TempDir tmp;
  // Fixes the short root inside the temporary folder, so the result does not depend on the runtime
  // folder of the machine.
  ScopedOps ops({.short_root = [&] { return tmp.Join("rv"); }});
  const std::string name = "9c2e5f01a7b3c4d5-a-rather-long-box-name";
  const std::string h = Hash(name);
  // views folder + "/" + name + ".sock": fits exactly, one byte too many
  // (then the hash fits), and too long even for the hash.
  const std::size_t fixed = std::string("/trell-views/").size() + std::string(".sock").size();
  // The fixed part is 13 + 5 = 18 bytes, the name has 39 and its hash 16, which gives root lengths
  // of 46, 47, 69 and 70. At 46 the path is exactly 103 bytes and keeps the name. At 47 the hash
  // is needed, at 69 the hash just fits, and at 70 the socket moves to the short root.
  struct Case {
    std::size_t root_len;
    std::string file;  // the name the socket gets
    bool short_root;
  } cases[] = {
      {kMaxSocketPath - fixed - name.size(), name, false},
      {kMaxSocketPath - fixed - name.size() + 1, h, false},
      {kMaxSocketPath - fixed - h.size(), h, false},
      {kMaxSocketPath - fixed - h.size() + 1, h, true},
  };
  for (const Case& c : cases) {
    // The temporary folder's own path has to be shorter than the smallest of these lengths.
    const std::string root = rootOfLength(tmp.path(), c.root_len);
    BoxView v = Named("1a2b3c4d", name, root);
    const std::string folder = c.short_root ? tmp.Join("rv") : root + "/trell-views";
    EXPECT_EQ(v.server_sock, folder + "/" + c.file + ".sock") << c.root_len;
    // Named makes no link, so both socket fields are the same path.
    EXPECT_EQ(v.sock, v.server_sock);
    EXPECT_EQ(v.server, "unix://" + v.server_sock);
    EXPECT_EQ(v.dir, root + "/trell-views/" + c.file) << "the state folder stays in the views folder";
    EXPECT_EQ(v.LogPath(), v.dir + ".log");
    if (!c.short_root) {
      EXPECT_LE(v.server_sock.size(), kMaxSocketPath);
    }
  }
}

TEST(TrellViewNames, DefaultShortRootFollowsAnAbsoluteRuntimeFolder) {
  {
    // The inner block restores the variable before the second half sets it again.
    vantel::testing::ScopedEnv run("XDG_RUNTIME_DIR", "/run/user/7");
    EXPECT_EQ(DefaultShortRoot(), "/run/user/7/rv");
  }
  vantel::testing::ScopedEnv home("HOME", "/home/h");
  // A relative value is ignored, and the short root then comes from the per-user folder, which
  // follows HOME.
  vantel::testing::ScopedEnv run("XDG_RUNTIME_DIR", "relative");
  EXPECT_EQ(DefaultShortRoot(), "/home/h/.vantel/rv");
  EXPECT_EQ(DefaultRoot(), "/home/h/.local/state/vantel");
}

// The boxes are chosen to clash or to lack something: two share a name and a gateway and so want
// the same link, one has no gateway and so no link, and one is local.
class TrellViewMap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cfg_.UnmarshalJSON(
        R"({"boxes":{"1a2b3c4d":{"id":"1a2b3c4d","name":"lab","gateway_fp":"9c2e5f01a7b3c4d5e6f7"},)"
        R"("2b3c4d5e":{"id":"2b3c4d5e","name":"lab","gateway_fp":"9c2e5f01a7b3c4d5e6f7"},)"
        R"("3c4d5e6f":{"id":"3c4d5e6f","name":"ssh only","ssh_hosts":["s"]},)"
        R"("0000000a":{"id":"0000000a","name":"mac","local":true}}})"));
    root_ = tmp_.path();
    // The views folder must exist beforehand, since the tests create links, files and sockets in
    // it and the naming functions do not make it.
    ASSERT_FALSE(base::MkdirAll(ViewsDir(root_), 0700));
  }
  const BoxPref* box(const std::string& id) { return BoxByID(cfg_, id); }
  std::string views(const std::string& name) { return ViewsDir(root_) + "/" + name; }

  vantel::testing::TempDir tmp_;
  std::string root_;
  client_config::Config cfg_;
};

TEST_F(TrellViewMap, OwnViewsAndServedViews) {
  // The three ways to an own view are a null box, a box whose id is the own id, and a box without
  // an id. The box id is filled in where there is one, and the socket fields stay empty.
  EXPECT_EQ(ViewFor(nullptr, "", root_), (BoxView{.own = true}));
  EXPECT_EQ(ViewFor(box("1a2b3c4d"), "1a2b3c4d", root_), (BoxView{.box_id = "1a2b3c4d", .own = true}));
  BoxPref no_id;
  EXPECT_TRUE(ViewFor(&no_id, "", root_).own);

  // Nothing is on disk yet, so the link's path is free and the plain name is taken. The link is
  // named by gateway and display name, the server socket and folder by id.
  BoxView lab = ViewFor(box("1a2b3c4d"), "0000000a", root_);
  EXPECT_EQ(lab, (BoxView{.box_id = "1a2b3c4d",
                          .server = "unix://" + views("9c2e5f01a7b3c4d5-lab.sock"),
                          .sock = views("9c2e5f01a7b3c4d5-lab.sock"),
                          .server_sock = views("1a2b3c4d.sock"),
                          .dir = views("1a2b3c4d")}));
  EXPECT_TRUE(lab.HasLink());
  EXPECT_TRUE(lab.IsServedView());
  EXPECT_EQ(lab.ServerArgv(), (std::vector<std::string>{"server", "run", "--listen", "unix://" + views("1a2b3c4d.sock"),
                                                        "--state-dir", views("1a2b3c4d")}));

  // Without a gateway there is no link.
  BoxView ssh = ViewFor(box("3c4d5e6f"), "", root_);
  EXPECT_FALSE(ssh.HasLink());
  EXPECT_EQ(ssh.sock, views("3c4d5e6f.sock"));
  EXPECT_EQ(ssh.server, "unix://" + views("3c4d5e6f.sock"));
}

TEST_F(TrellViewMap, ANameHeldByAnotherServerGetsTheIDPrefix) {
  // The link dangles, as no socket was made, but its target text is enough to decide. It points at
  // the first box's server socket, so that box keeps the name and the second has "-2b3c4d5e"
  // added.
  ASSERT_FALSE(base::Symlink(views("1a2b3c4d.sock"), views("9c2e5f01a7b3c4d5-lab.sock")));
  EXPECT_EQ(ViewFor(box("1a2b3c4d"), "", root_).sock, views("9c2e5f01a7b3c4d5-lab.sock"));
  EXPECT_EQ(ViewFor(box("2b3c4d5e"), "", root_).sock, views("9c2e5f01a7b3c4d5-lab-2b3c4d5e.sock"));
  // A file (not a link) takes the name from every box.
  ASSERT_FALSE(base::Remove(views("9c2e5f01a7b3c4d5-lab.sock")));
  // Even the box that held the link moves to its longer name now, because a plain file can never
  // be claimed.
  ASSERT_FALSE(base::WriteFile(views("9c2e5f01a7b3c4d5-lab.sock"), "", 0600));
  EXPECT_EQ(ViewFor(box("1a2b3c4d"), "", root_).sock, views("9c2e5f01a7b3c4d5-lab-1a2b3c4d.sock"));
  EXPECT_FALSE(LinkClaimable(views("9c2e5f01a7b3c4d5-lab.sock"), views("1a2b3c4d.sock")));
  EXPECT_TRUE(LinkClaimable(views("absent.sock"), views("1a2b3c4d.sock")));
}

TEST_F(TrellViewMap, EndpointsMapBackToTheirBox) {
  BoxView lab = ViewFor(box("1a2b3c4d"), "", root_);
  ASSERT_FALSE(base::Symlink(lab.server_sock, lab.sock));
  // No box would get this name today; the endpoint is matched through the link's target alone.
  ASSERT_FALSE(base::Symlink(lab.server_sock, views("older-name.sock")));
  for (const std::string& path : {lab.sock, lab.server_sock, views("older-name.sock")}) {
    BoxView v = ViewOfServer("unix://" + path, "0000000a", root_, cfg_);
    EXPECT_EQ(v.box_id, "1a2b3c4d") << path;
    // The view is published at the path that was asked about, not at the current link, so a caller
    // goes on using the endpoint it was given.
    EXPECT_EQ(v.sock, path);
    EXPECT_EQ(v.server_sock, lab.server_sock);
    EXPECT_EQ(ViewOfServer(path, "0000000a", root_, cfg_).box_id, "1a2b3c4d") << "bare " << path;
  }
  // "default" has no scheme and is tried as a path, which matches no view. Unknown and empty
  // endpoints end the same way, in an own view that carries the own box id.
  for (const std::string& e : {std::string("default"), "unix://" + views("nobody.sock"), std::string()}) {
    EXPECT_EQ(ViewOfServer(e, "0000000a", root_, cfg_), (BoxView{.box_id = "0000000a", .own = true})) << e;
  }
}

TEST_F(TrellViewMap, LiveServersAreTheViewsWhoseSocketExists) {
  EXPECT_TRUE(ViewServers("", root_, cfg_).empty());
  BoxView lab = ViewFor(box("1a2b3c4d"), "", root_);
  // Binding creates the file that LiveSocket looks for, which is why the list was empty before.
  auto ln = base::ListenUnix(lab.server_sock);
  ASSERT_TRUE(ln.ok());
  EXPECT_EQ(LiveSocket(lab), lab.server_sock);
  // Once the link exists it is preferred over the server socket, though both reach the same
  // server.
  ASSERT_FALSE(base::Symlink(lab.server_sock, lab.sock));
  EXPECT_EQ(LiveSocket(lab), lab.sock);
  // Both lab boxes share a name, and the second's view has no socket.
  EXPECT_EQ(ViewServers("", root_, cfg_), std::vector<std::string>{"unix://" + lab.sock});
  EXPECT_TRUE(ViewServers("1a2b3c4d", root_, cfg_).empty()) << "the own box has no view";
}

// Where a block alone is looked for: TRELL_SERVER's server alone; else the
// default server, the own boxes' live views in box order, then the other
// boxes' live view servers, a local box that is not this machine's box
// being listed both ways.
TEST_F(TrellViewMap, ABlockIsLookedForOnTheDefaultServerThenTheOwnViewsThenTheOthers) {
  EXPECT_EQ(BlockCandidates("unix:///x.sock", "", root_, cfg_), std::vector<std::string>{"unix:///x.sock"});
  EXPECT_EQ(BlockCandidates("", "", root_, cfg_), std::vector<std::string>{""}) << "no view has a socket";
  // ViewFor with mac's own id would return a view without a socket, so the own box's socket path
  // has to come from OwnBoxView.
  const BoxView mac = OwnBoxView(*box("0000000a"), root_, cfg_);
  const BoxView lab = ViewFor(box("1a2b3c4d"), "", root_);
  auto mac_ln = base::ListenUnix(mac.server_sock);
  ASSERT_TRUE(mac_ln.ok());
  auto lab_ln = base::ListenUnix(lab.server_sock);
  ASSERT_TRUE(lab_ln.ok());
  // No links exist yet, so the live sockets are the server sockets themselves.
  const std::string m = "unix://" + mac.server_sock, l = "unix://" + lab.server_sock;
  // Without a box id of this machine, the local box's view is an own view
  // and one of the others too.
  EXPECT_EQ(BlockCandidates("", "", root_, cfg_), (std::vector<std::string>{"", m, m, l}));
  // With mac known as this machine's box, ViewServers skips it, and its endpoint appears once
  // instead of twice.
  EXPECT_EQ(BlockCandidates("", "0000000a", root_, cfg_), (std::vector<std::string>{"", m, l}));
  // This machine is lab: its view is an own view, and mac's is listed again
  // among the others.
  EXPECT_EQ(BlockCandidates("", "1a2b3c4d", root_, cfg_), (std::vector<std::string>{"", m, l, m}));
  // A published link is the view's socket.
  ASSERT_FALSE(base::Symlink(lab.server_sock, lab.sock));
  // The link changes lab's endpoint alone: mac has none on disk and is still reached by its server
  // socket.
  EXPECT_EQ(BlockCandidates("", "0000000a", root_, cfg_), (std::vector<std::string>{"", m, "unix://" + lab.sock}));
}

// An own view keeps its labels whole, since they may contain an '@' that has nothing to do with a
// box. In a served view the cut is at the first '@', and a label that would lose its name or has
// an empty box part is not touched.
TEST(TrellViewLabels, HiddenLabelCutsTheBoxPartOfAServedView) {
  // HiddenLabel looks at own and server to tell a served view, so the server must be filled in
  // here.
  const BoxView served{.box_id = "b", .server = "unix:///v.sock", .sock = "/v.sock", .server_sock = "/v.sock"};
  const BoxView own{.own = true};
  struct Case {
    std::string label, served, own;
  } cases[] = {
      {"alice@lab", "alice", "alice@lab"},
      {"alice@lab@x", "alice", "alice@lab@x"},
      {"@lab", "@lab", "@lab"},
      {"alice@", "alice@", "alice@"},
      {"alice", "alice", "alice"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(served.HiddenLabel(c.label), c.served) << c.label;
    EXPECT_EQ(own.HiddenLabel(c.label), c.own) << c.label;
  }
}

TEST(TrellViewLabels, SameViewComparesEndpointsWithOrWithoutTheScheme) {
  const BoxView a{.box_id = "b", .server = "unix:///v.sock"};
  const BoxView bare{.box_id = "b", .server = "/v.sock"};
  const BoxView other{.box_id = "b", .server = "unix:///w.sock"};
  EXPECT_TRUE(SameView(a, bare));
  EXPECT_FALSE(SameView(a, other));
  // An own view and a served one differ before their endpoints are compared.
  EXPECT_FALSE(SameView(a, BoxView{.own = true}));
  // Both mean the default server, so the box id that only one of them carries is ignored, unlike
  // in the == operator.
  EXPECT_TRUE(SameView(BoxView{.box_id = "x", .own = true}, BoxView{.own = true}));
  EXPECT_TRUE(SameEndpoint("unix:///v.sock", "/v.sock"));
}

}  // namespace
}  // namespace trell_view_test
}  // namespace vantel::trell_view
