// DialExt's hand-over: a result that comes first is the caller's; once the
// context ended the caller returns its cause at once, and a connection the
// dial delivers after that, however late, is closed by the dialling thread.
#include "cli/verbs/ext/extension_dial_context.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/chan.h"
#include "base/wait_testutil.h"

namespace vantel::verbs::ext {
namespace extension_dial_context_test {
namespace {

class ScopedDialStep {
 public:
  explicit ScopedDialStep(DialHelloFn fn) : saved_(DialHelloStep()) { DialHelloStep() = std::move(fn); }
  ~ScopedDialStep() { DialHelloStep() = std::move(saved_); }

 private:
  DialHelloFn saved_;
};

// Our end of a socketpair as a Conn; the peer's descriptor.
std::pair<std::shared_ptr<base::Conn>, int> Pair() {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  auto c = base::Conn::FromFd(base::Fd(sv[0]));
  EXPECT_TRUE(c.ok());
  return {c.ok() ? *c : nullptr, sv[1]};
}

TEST(DialExt, TheResultThatComesFirstIsTheCallers) {
  auto [conn, peer] = Pair();
  ScopedDialStep step([conn = conn](const base::Context&, const agent_target::Target&) {
    return base::Result<agent_target::Dialled>(agent_target::Dialled{.conn = conn, .hello = {.version = "0.4.0"}});
  });
  base::Result<agent_target::Dialled> d = DialExt(base::Background(), agent_target::Target{});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->conn, conn);
  EXPECT_EQ(d->hello.version, "0.4.0");
  EXPECT_FALSE(conn->closed());
  ::close(peer);
}

TEST(DialExt, AConnectionArrivingAfterTheCallerGaveUpIsClosed) {
  auto [conn, peer] = Pair();
  base::Chan<std::monostate> deliver{1};
  ScopedDialStep step([conn = conn, deliver](const base::Context&, const agent_target::Target&) {
    deliver.Recv();  // as long as the test wants: past any grace a caller might allow
    return base::Result<agent_target::Dialled>(agent_target::Dialled{.conn = conn, .hello = {}});
  });
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  const base::Error why = base::MakeError("given up");
  cancel(why);
  base::Result<agent_target::Dialled> d = DialExt(ctx, agent_target::Target{});
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(d.error().SameAs(why)) << d.error().Text();
  EXPECT_FALSE(conn->closed());
  deliver.Send(std::monostate{});
  EXPECT_TRUE(vantel::testing::Eventually([&] { return conn->closed(); }));
  char byte;
  EXPECT_EQ(::read(peer, &byte, 1), 0);  // the peer sees the close
  ::close(peer);
}

}  // namespace
}  // namespace extension_dial_context_test
}  // namespace vantel::verbs::ext
