#include "cli/internal/sessions/attach_handle/attach_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "core/protocol/control.h"

namespace vantel::attach_handle {
namespace attach_handle_test {
namespace {

TEST(TailRawLines, Cuts) {
  struct Case {
    std::string in;
    std::int64_t n;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a\nb\nc\n", 2, "b\nc\n"},  {"a\nb\nc", 2, "b\nc"},      {"a\nb\nc\n", 5, "a\nb\nc\n"},
      {"a\nb\nc", 5, "a\nb\nc"},   {"a\nb\nc\n", 0, ""},        {"a\nb\nc\n", -1, "a\nb\nc\n"},
      {"a\nb\nc\n", 1, "c\n"},     {"", 3, ""},                 {"\n\n", 1, "\n"},
      {"x", 1, "x"},               {"a\nb\nc\n", 3, "a\nb\nc\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(TailRawLines(c.in, c.n), c.want) << c.in << " " << c.n;
}

TEST(SocketPath, NamesAndLimits) {
  const std::string client(build_channel::Names().Client);
  base::Result<std::string> p = SocketPath("/run/user/1000", "SHA256:abc", "w1", "");
  ASSERT_TRUE(p.ok()) << p.error().Text();
  // The handle base of the gateway and the sid: no sid in the name.
  const std::string prefix = "/run/user/1000/" + client + "/attach/";
  ASSERT_EQ(p->compare(0, prefix.size(), prefix), 0) << *p;
  std::string name = p->substr(prefix.size());
  EXPECT_EQ(name, HandleBase("SHA256:abc", "w1") + ".sock");
  EXPECT_EQ(*SocketPath("/r", "local", "s1", ""), "/r/" + client + "/attach/dc4dba07262f.sock");
  // Another gateway, another name; the same one, the same name.
  EXPECT_NE(*SocketPath("/r", "SHA256:abd", "w1", ""), *SocketPath("/r", "SHA256:abc", "w1", ""));
  EXPECT_EQ(*SocketPath("/r", "SHA256:abc", "w1", ""), *SocketPath("/r", "SHA256:abc", "w1", ""));
  EXPECT_EQ(*SocketPath("/r", "fp", "w1", "mine"), "/r/" + client + "/attach/mine.sock");

  // A sid from the daemon never reaches the name: one that would leave the
  // folder is hashed like any other. A --handle name stays one file name.
  for (std::string odd : {"../x", "a/b", ".hidden", ""}) {
    base::Result<std::string> r = SocketPath("/r", "fp", odd, "");
    ASSERT_TRUE(r.ok()) << odd;
    EXPECT_EQ(*r, "/r/" + client + "/attach/" + HandleBase("fp", odd) + ".sock");
  }
  EXPECT_FALSE(SocketPath("/r", "fp", "w1", "../up").ok());

  const std::string dir = "/" + std::string(60, 'd');
  const std::string handle(100 - dir.size() - client.size() - 14, 'h');
  base::Result<std::string> at = SocketPath(dir, "fp", "w1", handle);
  ASSERT_TRUE(at.ok()) << at.error().Text();
  EXPECT_EQ(at->size(), 100u);
  base::Result<std::string> over = SocketPath(dir, "fp", "w1", handle + "h");
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(base::Is(over.error(), kErrPathTooLong));
  EXPECT_EQ(over.error().Text(),
            "attach_handle: socket path too long: \"" + dir + "/" + client + "/attach/" + handle +
                "h.sock\" is 101 bytes, over our 100-byte margin below the 104-byte sun_path limit (shorten --handle, "
                "or $XDG_RUNTIME_DIR/$TMPDIR)");
}

TEST(DefaultRuntimeDir, Order) {
  {
    testing::ScopedEnv x("XDG_RUNTIME_DIR", "/run/x");
    testing::ScopedEnv t("TMPDIR", "/tmp/t");
    EXPECT_EQ(DefaultRuntimeDir(), "/run/x");
  }
  {
    testing::ScopedEnv x("XDG_RUNTIME_DIR", "");
    testing::ScopedEnv t("TMPDIR", "/tmp/t");
    EXPECT_EQ(DefaultRuntimeDir(), "/tmp/t");
  }
  testing::ScopedEnv x("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv t("TMPDIR", std::nullopt);
  EXPECT_EQ(DefaultRuntimeDir(), "/tmp");
}

TEST(Backlog, AnswersOnlyWhatItHolds) {
  Backlog b(1 << 20);
  EXPECT_TRUE(base::Is(b.Read(1).error(), kErrBacklog));  // never connected
  EXPECT_EQ(b.Read(0)->offset, 0);
  b.Append("a\nb\nc", 5);
  EXPECT_EQ(b.Read(2)->text, "b\nc");
  EXPECT_EQ(b.Read(3)->text, "a\nb\nc");
  EXPECT_EQ(b.Read(3)->offset, 5);
  EXPECT_TRUE(base::Is(b.Read(4).error(), kErrBacklog));
  EXPECT_TRUE(base::Is(b.Read(-1).error(), kErrBacklog));
  b.MarkDisconnected();
  EXPECT_TRUE(base::Is(b.Read(1).error(), kErrBacklog));
  base::Result<ReadResult> none = b.Read(0);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->text, "");
  EXPECT_EQ(none->offset, 5);
  b.MarkConnected();
  EXPECT_EQ(b.Read(1)->text, "c");
}

TEST(Backlog, CutsTheOldestWholeLines) {
  Backlog b(10);
  b.Append("0123\n4567\n", 10);
  EXPECT_EQ(b.size(), 10u);
  b.Append("89\n", 13);  // over by 3: the cut runs to the end of that line
  EXPECT_EQ(b.Read(1)->text, "89\n");
  EXPECT_EQ(b.Read(2)->text, "4567\n89\n");
  EXPECT_TRUE(base::Is(b.Read(3).error(), kErrBacklog));
  // A line longer than the cap leaves nothing of itself behind.
  b.Append(std::string(25, 'x'), 38);
  EXPECT_EQ(b.size(), 0u);
  for (int i = 0; i < 1000; ++i) b.Append("ab\n", 41 + 3 * i);
  EXPECT_LE(b.size(), 10u);
  EXPECT_EQ(b.Read(3)->text, "ab\nab\nab\n");
}

class HandleServer : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Result<std::string> p = SocketPath(dir_.path(), "SHA256:gw", "w1", "");
    ASSERT_TRUE(p.ok());
    path_ = *p;
  }
  Handler Backed() {
    return Handler{.sid = "w1",
                   .input = [this](std::string_view b) -> base::Error {
                     if (b == "refuse") return base::Error::New("read-only: writer is laptop (tui)");
                     typed_.push_back(std::string(b));
                     return {};
                   },
                   .read = [this](std::int64_t tail) { return backlog_.Read(tail); }};
  }
  vantel::testing::TempDir dir_;
  std::string path_;
  std::vector<std::string> typed_;
  Backlog backlog_{1 << 20};
};

TEST_F(HandleServer, ServesInputAndReads) {
  base::Result<std::unique_ptr<Server>> srv = Listen(path_, Backed());
  ASSERT_TRUE(srv.ok()) << srv.error().Text();
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(base::filepath::Dir(path_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  backlog_.Append("one\ntwo\nthree\n", 14);
  base::Result<std::shared_ptr<base::Conn>> c = Dial(path_, std::chrono::seconds(20));
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_FALSE(InputSid(**c, "w1", "y"));
  base::Error refused = InputSid(**c, "w1", "refuse");
  EXPECT_EQ(refused.Text(), "read-only: writer is laptop (tui)");
  base::Result<ReadResult> two = ReadSid(**c, "w1", 2, 0);
  ASSERT_TRUE(two.ok()) << two.error().Text();
  EXPECT_EQ(two->text, "two\nthree\n");
  EXPECT_EQ(two->offset, 14);
  base::Result<ReadResult> all = ReadSid(**c, "w1", -1, 0);
  ASSERT_FALSE(all.ok());
  EXPECT_TRUE(base::Is(all.error(), kErrFollowRefused));
  EXPECT_NE(all.error().Text().find(kErrBacklog.Text()), std::string::npos) << all.error().Text();
  EXPECT_EQ(typed_, std::vector<std::string>{"y"});

  // A follow that would stream, and a verb the handle does not serve.
  ASSERT_FALSE(protocol::WriteControl(**c, protocol::kVerbSessionFollow, 3,
                                      protocol::SessionFollowRequest{.sid = "w1", .tail = 0, .follow = true}));
  base::Result<protocol::SessionFollowChunk> chunk = NextChunk(**c);
  ASSERT_TRUE(chunk.ok());
  EXPECT_TRUE(chunk->end);
  EXPECT_EQ(chunk->error, "the handle serves session.follow with follow:false only");
  ASSERT_FALSE(protocol::WriteControl(**c, "session.list", 4));
  base::Result<protocol::ControlFrame> other = protocol::ReadControl(**c);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(protocol::ReplyError(other->payload), "unsupported on the attach handle: session.list");

  // A second listener on the same path is refused while the first runs.
  base::Result<std::unique_ptr<Server>> second = Listen(path_, Backed());
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(base::Is(second.error(), kErrSocketHeld));
  EXPECT_EQ(second.error().Text(),
            "attach_handle: socket is held by a running attach: " + path_ + " (use --handle for a second one)");

  (*srv)->Close();
  EXPECT_FALSE(base::Lstat(path_)->exists);
  base::Result<std::shared_ptr<base::Conn>> gone = Dial(path_, std::chrono::seconds(5));
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(base::Is(gone.error(), kErrNoAttach)) << gone.error().Text();
}

TEST_F(HandleServer, StaleSocketIsReplaced) {
  {
    base::Result<std::unique_ptr<Server>> first = Listen(path_, Backed());
    ASSERT_TRUE(first.ok());
    // A crashed attach leaves its socket behind: nobody answers on it.
    ASSERT_FALSE(base::Rename(path_, path_ + ".kept"));
    (*first)->Close();
    ASSERT_FALSE(base::Rename(path_ + ".kept", path_));
  }
  ASSERT_TRUE(base::Lstat(path_)->exists);
  base::Result<std::unique_ptr<Server>> again = Listen(path_, Backed());
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_TRUE(Dial(path_, std::chrono::seconds(20)).ok());
}

TEST_F(HandleServer, OnlyAPrivateFolderCounts) {
  base::Result<std::unique_ptr<Server>> srv = Listen(path_, Backed());
  ASSERT_TRUE(srv.ok());
  const std::string folder = base::filepath::Dir(path_);
  ASSERT_FALSE(base::Chmod(folder, 0755));
  base::Result<std::shared_ptr<base::Conn>> c = Dial(path_, std::chrono::seconds(5));
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(base::Is(c.error(), kErrNoAttach));
  EXPECT_EQ(c.error().Text(), "attach_handle: no running attach at socket: " + kErrNotPrivate.Text() + ": " + folder);
  base::Result<std::unique_ptr<Server>> other = Listen(base::filepath::Join(folder, "other.sock"), Backed());
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().Text(), "attach_handle: socket directory is not private to this user: " + folder);
  ASSERT_FALSE(base::Chmod(folder, 0700));
  EXPECT_TRUE(Dial(path_, std::chrono::seconds(20)).ok());
}

// The answers as they go on the wire; each refusal leaves the connection
// usable for the next request.
TEST_F(HandleServer, RefusalsOnTheWire) {
  base::Result<std::unique_ptr<Server>> srv = Listen(path_, Backed());
  ASSERT_TRUE(srv.ok()) << srv.error().Text();
  backlog_.Append("one\n", 4);
  base::Result<std::shared_ptr<base::Conn>> c = Dial(path_, std::chrono::seconds(20));
  ASSERT_TRUE(c.ok()) << c.error().Text();
  (*c)->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  struct Case {
    std::string verb;
    std::string payload;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"session.input", R"({"sid":"w1","bytes":"%%%"})", {R"({"error":"bad session.input payload"})"}},
      {"session.follow", R"({"sid":"w1","tail":1,"follow":true})",
       {R"({"offset":0,"end":true,"error":"the handle serves session.follow with follow:false only"})"}},
      {"session.follow", R"({"sid":"w1","tail":0})", {R"({"offset":4,"end":true})"}},
      {"session.follow", R"({"sid":"w1","tail":1})", {R"({"offset":4,"text":"one\n"})", R"({"offset":4,"end":true})"}},
      {"session.list", "{}", {R"({"error":"unsupported on the attach handle: session.list"})"}},
  };
  for (const Case& k : cases) {
    ASSERT_FALSE(protocol::WriteControl(**c, k.verb, 7, base::json::Raw(k.payload))) << k.verb;
    for (const std::string& want : k.want) {
      base::Result<protocol::ControlFrame> got = protocol::ReadControl(**c);
      ASSERT_TRUE(got.ok()) << k.payload;
      EXPECT_EQ(got->verb, k.verb);
      EXPECT_EQ(got->id, 7u);
      EXPECT_EQ(std::string(got->payload), want) << k.payload;
    }
  }
  EXPECT_TRUE(typed_.empty());
}

}  // namespace
}  // namespace attach_handle_test
}  // namespace vantel::attach_handle
