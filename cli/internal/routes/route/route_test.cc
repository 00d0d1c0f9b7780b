/*
 * Checks the local route's fixed answers and its Open, first without a daemon socket and then with
 * a listener on the same path.
 */
#include "cli/internal/routes/route/route.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/internal/routes/local_transport/local_transport.h"

namespace vantel::route {
namespace route_test {
namespace {

TEST(LocalRoute, NameAndOpen) {
  testing::TempDir dir;
  for (const std::string& socket : {dir.Join("a.sock"), std::string("/nowhere/x.sock")}) {
    auto r = NewLocal(socket);
    EXPECT_EQ(r->Name(), "local") << socket;
    EXPECT_FALSE(r->HasRelay());
    EXPECT_EQ(r->kind(), Kind::kLocal);
  }
  auto missing = NewLocal(dir.Join("a.sock"))->Open();
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.error(), local_transport::ErrNoDaemon));

  // Nothing accepts the connection: a listening unix socket lets connect succeed from its backlog.
  // ln has to stay in scope until Open has returned.
  auto ln = base::ListenUnix(dir.Join("a.sock"));
  ASSERT_TRUE(ln.ok());
  auto conn = NewLocal(dir.Join("a.sock"))->Open();
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  EXPECT_TRUE(*conn != nullptr);
}

TEST(ServiceName, IsChannelService) { EXPECT_FALSE(serviceName().empty()); }

}  // namespace
}  // namespace route_test
}  // namespace vantel::route
