// GET against the download host stand-in (standin/extpkg/serve.py): a real
// TLS server on 127.0.0.1 with a certificate of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/https.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "standin/extpkg_harness.h"

namespace vantel::base::https {
namespace https_standin_test {
namespace {

// Test fixture that serves the files in root_ over TLS. server_ stays null until Start has run, so
// each test calls Start before Url or any request, passing the special answers it needs.
class HttpsServer : public ::testing::Test {
 protected:
  // Each answer reads "path=what": a status code, "redirect:" with a target, or "hang". The ASSERT
  // macros here return from Start only, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
  // stop the test as well.
  void Start(const std::vector<std::string>& answers = {}) {
    ASSERT_FALSE(WriteFile(root_.Join("ten.txt"), "0123456789"));
    auto s = standin::CatalogServer::Start(root_.path(), answers);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    server_ = std::move(*s);
    // The server's certificate is its own root, so only a client that names it gets through the
    // handshake. A default Client is refused, as TrustsOnlyTheRootsItIsGiven shows.
    client_.ca_file = server_->cert_path();
  }
  std::string Url(const std::string& path) const { return server_->base() + path; }

  // Declared before server_ and so destroyed after it: the directory outlives the server that
  // serves from it.
  testing::TempDir root_;
  std::unique_ptr<standin::CatalogServer> server_;
  Client client_;
};

TEST_F(HttpsServer, BodyStatusAndCap) {
  ASSERT_NO_FATAL_FAILURE(Start({"/empty=204", "/gone=404"}));
  Result<Response> r = Get(Background(), Url("/ten.txt"), 100, client_);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "0123456789");
  EXPECT_FALSE(r->cut);
  // A body as long as the cap is whole; a longer one, whose answer tells
  // its length, is not read at all and is marked cut, without an error.
  for (std::size_t cap : {std::size_t(10), std::size_t(4), std::size_t(0)}) {
    Result<Response> cut = Get(Background(), Url("/ten.txt"), cap, client_);
    ASSERT_TRUE(cut.ok()) << cut.error().Text();
    // With cap 4 the body is "" and not "0123", because the told length of 10 is over the cap and
    // nothing is read.
    EXPECT_EQ(cut->body, cap == 10 ? "0123456789" : "") << cap;
    EXPECT_EQ(cut->cut, cap < 10) << cap;
  }
  // An HTTP error status is still a successful Get; only a failed exchange gives an error.
  // /nothing has neither an answer nor a file, which also ends in 404.
  for (auto [path, status] : {std::pair{"/empty", 204}, std::pair{"/gone", 404}, std::pair{"/nothing", 404}}) {
    Result<Response> s = Get(Background(), Url(path), 100, client_);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    EXPECT_EQ(s->status, status) << path;
    EXPECT_EQ(s->body, "");
  }
}

TEST_F(HttpsServer, RedirectsUpToTen) {
  std::vector<std::string> answers;
  // Builds the chain /r11 to /r10 and so on down to /r0, which leads to the file. Starting at /rN
  // therefore takes N + 1 redirects: ten from /r9, eleven from /r10.
  for (int i = 1; i <= 11; ++i) answers.push_back("/r" + std::to_string(i) + "=redirect:/r" + std::to_string(i - 1));
  answers.push_back("/r0=redirect:/ten.txt");
  ASSERT_NO_FATAL_FAILURE(Start(answers));
  Result<Response> ten = Get(Background(), Url("/r9"), 100, client_);  // ten redirects
  ASSERT_TRUE(ten.ok()) << ten.error().Text();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "0123456789");
  Result<Response> eleven = Get(Background(), Url("/r10"), 100, client_);
  ASSERT_FALSE(eleven.ok());
  // The text names the URL first asked for, not the hop that went over the limit. A policy's
  // refusal names the hop's target instead.
  EXPECT_EQ(eleven.error().Text(), "Get " + Quote(Url("/r10")) + ": stopped after 10 redirects");
}

// A redirect policy sees every hop, with the requests made so far, and its
// refusal ends the GET; the address that answered comes back with the body.
TEST_F(HttpsServer, ARedirectPolicySeesEveryHop) {
  ASSERT_NO_FATAL_FAILURE(
      Start({"/a=redirect:/b", "/b=redirect:/ten.txt", "/plain=redirect:http://127.0.0.1:9/ten.txt"}));
  std::vector<std::string> seen;
  // A copy, so that client_ keeps no policy for the last request of this test.
  Client c = client_;
  c.redirect = [&](const std::string&, const std::string& next, int made) {
    seen.push_back(next + " " + std::to_string(made));
    // An empty Error lets the redirect go on. The http target of /plain is refused here, before
    // anything is sent to it.
    return next.starts_with("https://") ? Error() : MakeError("not https");
  };
  Result<Response> r = Get(Background(), Url("/a"), 100, c);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->body, "0123456789");
  EXPECT_EQ(r->url, Url("/ten.txt"));
  // The server's relative targets reach the policy as absolute URLs. The count is 1 when /a has
  // answered and 2 when /b has; the file's own answer asks nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{Url("/b") + " 1", Url("/ten.txt") + " 2"}));
  Result<Response> refused = Get(Background(), Url("/plain"), 100, c);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(), "Get \"http://127.0.0.1:9/ten.txt\": not https");
  // Without a policy the final address is reported too.
  Result<Response> plain = Get(Background(), Url("/a"), 100, client_);
  ASSERT_TRUE(plain.ok()) << plain.error().Text();
  EXPECT_EQ(plain->url, Url("/ten.txt"));
}

TEST_F(HttpsServer, TrustsOnlyTheRootsItIsGiven) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Cleared first, so that a value from the surrounding environment cannot decide whether the
  // default client trusts the server.
  testing::ScopedEnv no_file("SSL_CERT_FILE", std::nullopt);
  Result<Response> untrusted = Get(Background(), Url("/ten.txt"), 100);
  ASSERT_FALSE(untrusted.ok());
  // Only the start is compared, since the rest is the transport's own text.
  EXPECT_TRUE(untrusted.error().Text().starts_with("Get " + Quote(Url("/ten.txt")) + ": "));
  {
    // The classic client's environment names the roots too.
    testing::ScopedEnv file("SSL_CERT_FILE", server_->cert_path());
    // Again without client_: the environment variable is the only thing that differs from the
    // refused request above.
    Result<Response> r = Get(Background(), Url("/ten.txt"), 100);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->body, "0123456789");
  }
  // The name is checked: the certificate is for 127.0.0.1 and localhost.
  Result<Response> by_name = Get(Background(), "https://localhost:" + std::to_string(server_->port()) + "/ten.txt",
                                 100, client_);
  EXPECT_TRUE(by_name.ok()) << by_name.error().Text();
}

TEST_F(HttpsServer, LoopbackIsNeverProxied) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Nothing listens there: a proxied request would fail.
  testing::ScopedEnv proxy("HTTPS_PROXY", "127.0.0.1:9");
  Result<Response> r = Get(Background(), Url("/ten.txt"), 100, client_);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->body, "0123456789");
}

TEST_F(HttpsServer, TheContextEndsAWaitingRequest) {
  ASSERT_NO_FATAL_FAILURE(Start({"/hang=hang"}));
  auto [ctx, cancel] = WithCancel(Background());
  // The init capture gives the task its own copy of the context. Get blocks on /hang, so it needs
  // a thread of its own while this one cancels.
  auto pending = std::async(std::launch::async, [ctx = ctx, this] { return Get(ctx, Url("/hang"), 100, client_); });
  // Waits until the server has noted the request, so that the cancel meets a Get already waiting
  // for its answer and not one that has yet to send.
  ASSERT_TRUE(testing::Eventually([&] { return server_->Requests().size() == 1; }));
  cancel();
  // Comes after cancel() because /hang gives no answer: before it, this call would wait for a Get
  // with nothing to end it.
  Result<Response> r = pending.get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kCanceled)) << r.error().Text();
  EXPECT_EQ(r.error().Text(), "Get " + Quote(Url("/hang")) + ": context canceled");

  auto [short_ctx, stop] = WithTimeout(Background(), 200 * kMillisecond);
  Result<Response> late = Get(short_ctx, Url("/hang"), 100, client_);
  stop();
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(Is(late.error(), kDeadlineExceeded)) << late.error().Text();
}

// Is must still find this sentinel after Get has put its own text in front of it.
const Error& kRefusedHop = Sentinel("refused hop");

TEST_F(HttpsServer, ARedirectPolicySeesWhereEachHopComesFrom) {
  ASSERT_NO_FATAL_FAILURE(Start(
      {"/r2=redirect:/r1", "/r1=redirect:" + std::string("https://localhost:") + "{port}/r0", "/r0=redirect:/ten.txt"}));
  std::vector<std::pair<std::string, std::string>> hops;
  Client c = client_;
  c.redirect = [&hops](const std::string& from, const std::string& to, int) {
    hops.emplace_back(from, to);
    return Error();
  };
  Result<Response> r = Get(Background(), Url("/r2"), 100, c);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->body, "0123456789");
  const std::string local = "https://localhost:" + std::to_string(server_->port());
  // Each target is the next hop's source. The relative /ten.txt is resolved against localhost, the
  // host that answered /r0, not against the host of the first request.
  EXPECT_EQ(hops, (std::vector<std::pair<std::string, std::string>>{
                      {Url("/r2"), Url("/r1")}, {Url("/r1"), local + "/r0"}, {local + "/r0", local + "/ten.txt"}}));
  // A refusal ends the GET with it as the cause.
  const Error& refused = kRefusedHop;
  // Lets the first hop pass and refuses the second, so the error below must name the localhost
  // address and not /r2.
  c.redirect = [&](const std::string&, const std::string& to, int) { return to.ends_with("/r1") ? Error() : refused; };
  Result<Response> stopped = Get(Background(), Url("/r2"), 100, c);
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(Is(stopped.error(), refused));
  EXPECT_EQ(stopped.error().Text(), "Get " + Quote(local + "/r0") + ": refused hop");
}

TEST_F(HttpsServer, HeadersAndAnOverallLimit) {
  ASSERT_NO_FATAL_FAILURE(Start({"/hang=hang"}));
  // The .headers file beside ten.txt adds header lines to its answer, with {port} filled in. It is
  // written when the server is already running.
  ASSERT_FALSE(WriteFile(root_.Join("ten.txt.headers"), "Link: <https://127.0.0.1:{port}/2>; rel=\"next\"\n"));
  Client c = client_;
  c.headers = {"Accept: application/json"};
  Result<Response> r = Get(Background(), Url("/ten.txt"), 100, c);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // Asked for as LINK though sent as Link, since case is ignored. The value comes without the
  // space after the colon or the line end.
  EXPECT_EQ(r->Header("LINK"), "<https://127.0.0.1:" + std::to_string(server_->port()) + "/2>; rel=\"next\"");
  EXPECT_EQ(r->Header("X-None"), "");
  // The client's own limit ends a request that gets no answer.
  c.timeout = 200 * kMillisecond;
  // The context is plain Background(), so the deadline error can only come from c.timeout.
  Result<Response> late = Get(Background(), Url("/hang"), 100, c);
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(Is(late.error(), kDeadlineExceeded)) << late.error().Text();
}

}  // namespace
}  // namespace https_standin_test
}  // namespace vantel::base::https
