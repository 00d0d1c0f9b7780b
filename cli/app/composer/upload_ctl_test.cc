#include "cli/app/composer/upload_ctl.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/unix_socket.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_stream.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::composer {
using attach::AckResult;

namespace upload_ctl_test {
namespace {

namespace pty = protocol::pty;

// The client end of a socket pair as the attach's stream, and the daemon's
// end read frame by frame.
struct BlobRig {
  BlobRig() {
    auto pair = base::SocketPair();
    EXPECT_TRUE(pair.ok());
    client = std::make_shared<attach::WriteBoundConn>(pair->first, std::chrono::seconds(30));
    daemon = pair->second;
  }
  // The blob steps read until the end step (sub-record 3).
  std::vector<std::string> ReadBlob() {
    std::vector<std::string> steps;
    for (;;) {
      base::Result<protocol::PTYFrame> f = protocol::ReadPTYFrame(*daemon);
      if (!f.ok()) return steps;
      if (f->type != pty::kBlob) continue;
      steps.push_back(f->payload);
      if (f->payload == "\x03") return steps;
    }
  }
  std::shared_ptr<attach::WriteBoundConn> client;
  std::shared_ptr<base::Conn> daemon;
  base::Chan<AckResult> acks{1};
  base::Chan<session::Pulse> done{0};
};

TEST(SendBlob, HeaderChunksEndThenTheAnswerDecides) {
  struct Case {
    std::string name;
    std::optional<AckResult> ack;
    bool end_attach;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"ok", AckResult{true, ""}, false, ""},
      {"rejected", AckResult{false, "disk full"}, false, "rejected: disk full"},
      {"attach ends", std::nullopt, true, "interrupted by reconnect"},
  };
  for (const Case& c : cases) {
    BlobRig rig;
    const std::string data(150000, 'd');
    // A stale answer from an earlier blob must not decide this one.
    (void)rig.acks.TrySend(AckResult{false, "stale"});
    session::UploadCtl ctl;
    auto [gen, cancel] = ctl.begin();
    base::Error err;
    std::thread sender([&] { err = sendBlob(".tmp/x.txt", data, rig.client, rig.acks, rig.done, &ctl, cancel); });
    const std::vector<std::string> steps = rig.ReadBlob();
    ASSERT_EQ(steps.size(), 5u) << c.name;  // header, three chunks, end
    EXPECT_EQ(steps[0], std::string("\x01\x00\x0a.tmp/x.txt\x00\x02\x49\xf0", 17)) << c.name;
    EXPECT_EQ(steps[1].size(), 1u + 65536u);
    EXPECT_EQ(steps[3].size(), 1u + (150000u - 2u * 65536u));
    if (c.ack) (void)rig.acks.TrySend(*c.ack);
    if (c.end_attach) rig.done.Close();
    sender.join();
    EXPECT_EQ(err ? err.Text() : "", c.err) << c.name;
    EXPECT_FALSE(rig.client->closed()) << c.name;
  }
}

TEST(SendBlob, CancelWhileWaitingClosesTheStream) {
  BlobRig rig;
  session::UploadCtl ctl;
  auto [gen, cancel] = ctl.begin();
  base::Error err;
  std::thread sender([&] { err = sendBlob("a", "abc", rig.client, rig.acks, rig.done, &ctl, cancel); });
  ASSERT_EQ(rig.ReadBlob().size(), 3u);
  EXPECT_TRUE(ctl.cancel());
  sender.join();
  EXPECT_TRUE(base::Is(err, kErrCancelled)) << err.Text();
  EXPECT_TRUE(rig.client->closed());
}

TEST(SendBlob, OverTheLimitSendsNothing) {
  BlobRig rig;
  session::UploadCtl ctl;
  auto [gen, cancel] = ctl.begin();
  const base::Error err =
      sendBlob("big.bin", std::string(kBlobMax + 1, 'b'), rig.client, rig.acks, rig.done, &ctl, cancel);
  EXPECT_EQ(err.Text(), "\"big.bin\" is 10485761 bytes, over the 10485760 limit");
  (void)rig.client->Close();
  EXPECT_TRUE(rig.ReadBlob().empty());
}

}  // namespace
}  // namespace upload_ctl_test
}  // namespace vantel::app::composer
