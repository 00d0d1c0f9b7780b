// The client host methods called as the host interface calls them, in a
// temporary HOME: the listings over a configuration, the local session
// store and the ssh configuration, and the box calls against the daemon
// stand-in on this HOME's local socket.
#include "cli/verbs/extension_host/extension_host.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/boxes/gateway_list/rows.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "cli/internal/routes/route/discover_socket.h"
#include "standin/harness.h"

namespace vantel::verbs::extension_host {
namespace extension_host_test {
namespace {

namespace hostapi = extension::hostapi;

// Serves as the id in the relay matrix and as the fingerprint, transport and expected text in the
// boxes.list case, so one change here moves them together.
constexpr const char* kGatewayFP = "77e1aaaabbbbccccdddd";

// The configuration of every case: the local box (marked for this
// extension and another), an ssh route and its box, a relay gateway known
// from the matrix alone.
constexpr const char* kConfig = R"({"last_gateway": "local",
  "gateways": {"local": {"kind": "local", "name": "home"}, "devbox": {"kind": "ssh"}},
  "boxes": {
    "0000000a": {"id": "0000000a", "name": "home", "host_fp": "SHA256:localboxfp", "local": true,
                 "users": [{"name": "me"}], "last_user": "me", "marks": ["probe/target", "other/x"]},
    "0000000b": {"id": "0000000b", "ssh_hosts": ["devbox"], "pinned_host": "devbox",
                 "users": [{"name": "dev"}], "marks": ["other/target"]}}})";

// Both outcomes of a call are flattened into one string, so a case can compare or search the text
// without unpacking the error type.
struct Reply {
  bool ok = false;
  std::string text;  // the result, or "<code>: <message>"
};

// Each case gets its own HOME, key, configuration and method table. No daemon runs until a case
// calls Start, so the listings that need none work from files alone. Members are built before
// SetUp, which means the paths asked for there already see the temporary HOME.
class HostMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    // These file helpers return an error value that tests true when something failed, so
    // ASSERT_FALSE here means that the step succeeded.
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    key_ = client_auth::testkeys::Keygen(home_.Join(".vantel"), "id_ed25519", "ed25519");
    ASSERT_FALSE(base::WriteFile(ConfigPath(), kConfig, 0600));
    ASSERT_TRUE(local_transport::userSocket(local_sock_));
    // Only the socket's directory is made here. The socket path itself stays free for Start, which
    // puts a symlink there.
    ASSERT_FALSE(base::MkdirAll(local_sock_.substr(0, local_sock_.rfind('/')), 0700));
    installed_.name = "probe";
    installed_.manifest.marks = {{.id = "target", .label = "Target", .advert = ""}};
    // The table is built last, from an installed extension whose name and marks are already set.
    // The name "probe" is what makes "probe/target" in kConfig this extension's own mark.
    methods_ = ExtensionHostMethods(installed_);
  }

  std::string ConfigPath() const {
    return home_.Join(".vantel") + "/" + std::string(build_channel::Names().ClientConfigFile);
  }

  // Runs a method straight from the table under a limit of 30 seconds. Default params are an empty
  // text, which stands for a request without params. An error that is not a hostapi::Error shows
  // as "uncoded: ...", so it cannot pass for one of the coded answers the cases expect.
  Reply Call(const std::string& method, const std::string& params = "") {
    auto it = methods_.find(method);
    if (it == methods_.end()) return {false, "no method " + method};
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 30 * base::kSecond);
    base::Result<base::json::Raw> r = it->second(ctx, base::json::Raw(params));
    cancel();
    if (r.ok()) return {true, *r};
    const hostapi::Error* e = base::As<hostapi::Error>(r.error());
    return {false, e != nullptr ? e->code + ": " + e->message : "uncoded: " + r.error().Text()};
  }

  // The stand-in daemon behind this HOME's local socket, me's key enrolled.
  void Start(const std::string& version, const std::string& extra = "", const std::string& result = "{}") {
    // The pieces are spliced in as raw JSON. The extra text lands after the "login" object and
    // must begin with its own comma, as kActions does; the result text must be a whole JSON value.
    // The key made in SetUp is enrolled for "me", the user the cases log in as.
    daemon_ = client_auth::testkeys::StartStandin(R"({"auth":"required","daemon_version":")" + version +
                                                  R"(","login":{"users":{"me":{"enrolled":[")" +
                                                  client_auth::testkeys::PubLine(key_) + R"("]}},"result":)" + result +
                                                  "}" + extra + "}");
    ASSERT_TRUE(daemon_);
    ::unlink(local_sock_.c_str());
    // A case may call Start twice to change the daemon version. The old link is unlinked first,
    // since symlink fails on a path that exists; on the first call there is nothing to unlink, so
    // that result is not checked.
    ASSERT_EQ(::symlink(daemon_->socket_path().c_str(), local_sock_.c_str()), 0);
  }

  int Logins() const {
    int n = 0;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return -1;
    for (const standin::FrameLogLine& l : *log) n += l.raw.find("auth.hello") != std::string::npos ? 1 : 0;
    return n;
  }

  vantel::testing::TempDir home_;
  // Members are built in the order they are declared and destroyed in reverse, so home_ must stay
  // above the overrides that use its path.
  vantel::testing::ScopedEnv env_home_{"HOME", home_.path()};
  vantel::testing::ScopedEnv env_state_{"VANTEL_STATE_DIR", home_.Join("state")};
  vantel::testing::ScopedEnv env_agent_{"SSH_AUTH_SOCK", std::nullopt};
  vantel::testing::ScopedEnv env_relay_{"QUILLANE_TRANSPORT_SOCK", std::nullopt};
  // The relay program is not asked: its matrix names one gateway.
  quillane_matrix::ScopedLoadRelayMatrix matrix_{[](const std::string&) -> base::Result<quillane_matrix::MatrixPtr> {
    // The loader ignores its argument, so the call with "" in the listing case gets this same
    // matrix. Its gateway is absent from kConfig and so has no box id.
    return quillane_matrix::Parse(std::string(R"({"schema":2,"gateways":[{"id":")") + kGatewayFP +
                                  R"(","name":"relaybox","relays":{"system":"r1"}}],"defaults":{"gateway":""}})");
  }};
  std::string key_;
  std::string local_sock_;
  extension::Installed installed_;
  hostapi::Methods methods_;
  std::unique_ptr<standin::DaemonStandin> daemon_;
};

TEST_F(HostMethods, TheTableHoldsTheTwelveMethods) {
  std::vector<std::string> names;
  for (const auto& [name, m] : methods_) names.push_back(name);
  // The names are compared in the order the table yields them, which here is alphabetical. A new
  // method needs its name at the right place in this list, not at the end.
  EXPECT_EQ(names, (std::vector<std::string>{"box.extensions", "boxes.list", "boxes.marked", "boxes.resolve",
                                             "ext.call", "ext.socket.add", "ext.socket.list", "ext.socket.remove",
                                             "sessions.list", "sessions.local.get", "sessions.local.list",
                                             "ssh.routes.list"}));
}

// Each row is the row `gateways list --json` prints, then this extension's
// own marks without its name, the box id where there is one and the ssh host.
TEST_F(HostMethods, BoxesListIsTheGatewayListingWithIdsMarksAndSSHHosts) {
  client_config::Config cfg;
  ASSERT_FALSE(client_config::Load(cfg));
  base::Result<quillane_matrix::MatrixPtr> m = quillane_matrix::LoadRelayMatrix("");
  ASSERT_TRUE(m.ok());
  std::vector<gateway_list::Row> rows = gateway_list::Rows(m->get(), cfg);
  ASSERT_EQ(rows.size(), 3u);
  // The tails follow the row order: local box, relay gateway, ssh box. The relay row has no "id"
  // because the configuration holds no box for it. "probe/target" shows as "target", while
  // "other/x" and "other/target" are left out.
  const std::vector<std::string> tails = {R"(,"id":"0000000a","marks":["target"],"pinned_ssh":""})",
                                          R"(,"marks":[],"pinned_ssh":""})",
                                          R"(,"id":"0000000b","marks":[],"pinned_ssh":"devbox"})"};
  std::string want = R"({"boxes":[)";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    base::Result<std::string> head = gateway_list::RowJSONText(rows[i]);
    ASSERT_TRUE(head.ok());
    // The closing brace of the listing's own row is cut off and the tail brings a new one, so
    // {"a":1} with the tail ,"b":2} becomes {"a":1,"b":2}.
    want += (i > 0 ? "," : "") + head->substr(0, head->size() - 1) + tails[i];
  }
  want += "]}";
  EXPECT_EQ(Call("boxes.list").text, want);
  EXPECT_EQ(Call("boxes.list", "null").text, want);
  EXPECT_EQ(Call("boxes.list", "{}").text, want);
  // The listing is read afresh at each call.
  ASSERT_FALSE(base::WriteFile(ConfigPath(), "{}", 0600));
  // With an empty configuration the two configured boxes are gone and the gateway from the matrix
  // remains, which shows that its row does not depend on the file.
  EXPECT_EQ(Call("boxes.list").text, R"({"boxes":[{"name":"relaybox","fp":")" + std::string(kGatewayFP) +
                                         R"(","kind":"quillane","users":[],"this_machine":false,"names":["relaybox"],"transport":"quillane:)" +
                                         kGatewayFP + R"(","transports":["quillane:)" + kGatewayFP +
                                         R"("],"marks":[],"pinned_ssh":""}]})");
}

TEST_F(HostMethods, ParamsAreReadStrictly) {
  struct Case {
    std::string method, params, want;
  };
  // The wanted texts are prefixes. For "[1]" only the code is fixed, while an unknown field must
  // also be named in the message, for methods with and without params of their own.
  const std::vector<Case> cases = {
      {"boxes.list", R"({"x":1})", R"(bad_params: json: unknown field "x")"},
      {"boxes.list", "[1]", "bad_params: "},
      {"ssh.routes.list", R"({"x":1})", R"(bad_params: json: unknown field "x")"},
      {"boxes.resolve", R"({"address":"me@local","x":1})", R"(bad_params: json: unknown field "x")"},
      {"boxes.resolve", R"({"address":7})", "bad_params: json: cannot unmarshal number"},
      {"ext.call", R"("text")", "bad_params: json: cannot unmarshal string"},
  };
  for (const Case& c : cases) {
    Reply r = Call(c.method, c.params);
    EXPECT_FALSE(r.ok) << c.method << " " << c.params;
    EXPECT_TRUE(base::strings::HasPrefix(r.text, c.want)) << c.params << ": " << r.text;
  }
}

TEST_F(HostMethods, BoxesResolveNamesTheBoxOrSaysWhyNot) {
  struct Case {
    std::string params, want;
    bool ok;
  };
  // "me@local" comes back as "me@home" because the answer uses the box's name. The ssh box has no
  // host_fp in kConfig, hence its empty "fp". A malformed address is bad_params, but a well-formed
  // one for an unknown box is not_found.
  const std::vector<Case> cases = {
      {R"({"address":"me@local"})",
       R"({"address":"me@home","user":"me","box":"home","fp":"SHA256:localboxfp","kind":"local","id":"0000000a"})", true},
      {R"({"address":"dev@devbox"})",
       R"({"address":"dev@devbox","user":"dev","box":"devbox","fp":"","kind":"ssh","id":"0000000b"})", true},
      {R"({"address":"local"})", R"(bad_params: "local": want <user>@<box>)", false},
      {R"({"address":"me@nosuchbox"})", "not_found: ", false},
      {R"({})", "bad_params: boxes.resolve needs an address, <user>@<box>", false},
  };
  for (const Case& c : cases) {
    Reply r = Call("boxes.resolve", c.params);
    EXPECT_EQ(r.ok, c.ok) << c.params << ": " << r.text;
    // Good answers are compared whole and refusals by prefix, since the not_found case fixes the
    // code and not the wording.
    if (c.ok) {
      EXPECT_EQ(r.text, c.want);
    } else {
      EXPECT_TRUE(base::strings::HasPrefix(r.text, c.want)) << c.params << ": " << r.text;
    }
  }
}

TEST_F(HostMethods, BoxesMarkedTakesOnlyThisExtensionsMarks) {
  EXPECT_EQ(Call("boxes.marked", R"({"mark":"target"})").text,
            R"({"boxes":[{"name":"home","fp":"SHA256:localboxfp","users":["me"]}]})");
  // The ssh box carries another extension's "target", the local box its "x".
  for (const char* params : {R"({"mark":"x"})", R"({})", R"({"mark":""})"}) {
    // A mark of another extension, a missing mark and an empty one get the same refusal, so the
    // reply does not tell the caller that "x" exists elsewhere.
    Reply r = Call("boxes.marked", params);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "bad_params: boxes.marked needs one of this extension's own marks") << params;
  }
}

TEST_F(HostMethods, LocalSessionsAreSortedAndPickedBySid) {
  // The devbox record is created last and has the latest time, so finding it first below can come
  // neither from creation order nor from the time.
  ASSERT_TRUE(local_session::Create("local", "local", "me", "one", 100, "wxyz1111", "/s").ok());
  ASSERT_TRUE(local_session::Create("local", "local", "me", "two", 200, "wxyz2222", "/s").ok());
  base::Result<std::shared_ptr<local_session::Session>> third =
      local_session::Create("local", "devbox", "dev", "three", 300, "zzzz0000", "/s");
  ASSERT_TRUE(third.ok());
  Reply all = Call("sessions.local.list");
  ASSERT_TRUE(all.ok) << all.text;
  // Sorted by "<store>/<local id>": devbox's record first.
  EXPECT_TRUE(base::strings::HasPrefix(all.text, R"({"sessions":[{"local_id":")")) << all.text;
  // Local ids are random, so the whole text cannot be written down in advance. The positions of
  // the two names show the order instead.
  const std::size_t dev = all.text.find(R"("name":"three")");
  const std::size_t one = all.text.find(R"("name":"one")");
  ASSERT_NE(dev, std::string::npos);
  ASSERT_NE(one, std::string::npos);
  EXPECT_LT(dev, one);
  EXPECT_NE(all.text.find(R"("store":"devbox"})"), std::string::npos) << all.text;

  // Local ids are four random hex digits: the session ids shared by two
  // records begin with letters no local id has.
  const std::string third_id = (*third)->meta().LocalID;
  struct Case {
    std::string sid, want;
  };
  // "abc" is one character too short. "wxyz" is long enough but begins both wxyz1111 and wxyz2222,
  // and "wxyz2" leaves just the second. "nope" has four characters, so it passes the length check
  // and fails in the lookup.
  const std::vector<Case> cases = {
      {"abc", "bad_params: sessions.local.get needs a sid: a local id, a session id, or a session id prefix of 4 or more"},
      {"wxyz", "bad_params: sid wxyz names more than one local session"},
      {"wxyz2", R"("name":"two")"},
      {"zzzz0000", R"("name":"three")"},
      {third_id, R"("name":"three")"},
      {"nope", "not_found: no local session nope"},
  };
  for (const Case& c : cases) {
    Reply r = Call("sessions.local.get", R"({"sid":")" + c.sid + R"("})");
    EXPECT_NE(r.text.find(c.want), std::string::npos) << c.sid << ": " << r.text;
  }
  // A local id wins over records whose session ids begin with it.
  ASSERT_TRUE(local_session::Create("local", "local", "me", "four", 400, third_id + "ffff", "/s").ok());
  // The sid now equals the local id of "three" and is also a four-character prefix of the session
  // id of "four". Without the precedence this would be refused as naming more than one session.
  Reply exact = Call("sessions.local.get", R"({"sid":")" + third_id + R"("})");
  EXPECT_NE(exact.text.find(R"("name":"three")"), std::string::npos) << exact.text;
}

TEST_F(HostMethods, SSHRoutesListTheStanzasWithTheirSockets) {
  // The file does not exist yet: that counts as no routes, not as a failure, and the path is still
  // reported.
  EXPECT_EQ(Call("ssh.routes.list").text, R"({"config":")" + ssh_config::DefaultPath() + R"(","routes":[]})");
  ASSERT_FALSE(base::MkdirAll(ssh_config::DefaultPath().substr(0, ssh_config::DefaultPath().rfind('/')), 0700));
  // Three kinds of stanza: a wildcard, a host with an address and no socket, and a host whose
  // socket is set in a "# vantel:" comment.
  ASSERT_FALSE(base::WriteFile(ssh_config::DefaultPath(),
                               "Host *.lan\n  User me\n"
                               "Host devbox\n  HostName 10.0.0.5\n  Port 2222\n"
                               "Host sockbox\n  # vantel: socket=/run/own.sock\n",
                               0600));
  EXPECT_EQ(Call("ssh.routes.list").text,
            R"({"config":")" + ssh_config::DefaultPath() +
                R"(","routes":[{"host":"*.lan","address":"*.lan","socket":"","pattern":true},)"
                R"({"host":"devbox","address":"10.0.0.5:2222","socket":")" +
                route::DefaultRemoteSocket() +
                R"(","pattern":false},{"host":"sockbox","address":"sockbox","socket":"/run/own.sock","pattern":false}]})");
}

TEST_F(HostMethods, SessionsListAsTheSessionsVerbPrintsThemOrUnreachable) {
  Start("v0.5.0", R"(,"control":{"session.list":{"reply":{"sessions":[{"sid":"s-1111","name":"work"}]}}})");
  Reply r = Call("sessions.list", R"({"address":"me@local"})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(base::strings::HasPrefix(r.text, R"({"sessions":[{"sid":"s-1111","name":"work")")) << r.text;
  // These fields come from the listing stamp, not from the daemon's reply, which holds just a sid
  // and a name.
  EXPECT_NE(r.text.find(R"("gateway":"local","gateway_name":"home","user":"me")"), std::string::npos) << r.text;
  EXPECT_EQ(r.text.find("unreachable"), std::string::npos);
  // The link stays in place after the stop, so the address still resolves and the call fails at
  // the box. That is why the next reply is ok, with an empty list and a reason.
  ASSERT_FALSE(daemon_->Stop());
  Reply down = Call("sessions.list", R"({"address":"me@local"})");
  ASSERT_TRUE(down.ok) << down.text;
  EXPECT_TRUE(base::strings::HasPrefix(down.text, R"({"sessions":[],"unreachable":")")) << down.text;
  // The daemon is down by now, so this bad_params answer also shows that a missing address is
  // refused before the box is asked.
  EXPECT_EQ(Call("sessions.list", "{}").text, "bad_params: sessions.list needs an address, <user>@<box>");
}

TEST_F(HostMethods, BoxExtensionsAreTheValidAdvertsOfANewEnoughDaemon) {
  std::string adverts = R"({"extensions":[{"name":"notes","version":"1.2.0","service":true,"actions":["list"]},)"
                        R"({"name":"Bad Name","version":"1"})";
  // With "notes" this makes 21 valid adverts and one with an invalid name, more than the reply
  // will hold.
  for (int i = 0; i < 20; ++i) adverts += R"(,{"name":"x)" + std::to_string(i) + R"(","version":"1.0.0"})";
  adverts += "]}";
  Start("v0.5.0", "", adverts);
  Reply r = Call("box.extensions", R"({"address":"me@local"})");
  ASSERT_TRUE(r.ok) << r.text;
  std::string want = R"({"server_version":"v0.5.0","supported":true,"extensions":[)"
                     R"({"name":"notes","version":"1.2.0","service":true,"actions":["list"]})";
  // Sixteen adverts are kept: "notes" and x0 to x14. "Bad Name" takes none of the sixteen places,
  // or x14 would be missing. Adverts that leave out "service" and "actions" show false and [].
  for (int i = 0; i < 15; ++i) want += R"(,{"name":"x)" + std::to_string(i) + R"(","version":"1.0.0","service":false,"actions":[]})";
  EXPECT_EQ(r.text, want + "]}");
  // The same adverts from an older daemon are ignored. The reply is still a success, with
  // "supported":false and the version as the daemon gave it, here without a "v".
  Start("0.3.9", "", adverts);
  EXPECT_EQ(Call("box.extensions", R"({"address":"me@local"})").text,
            R"({"server_version":"0.3.9","supported":false,"extensions":[]})");
  EXPECT_TRUE(base::strings::HasPrefix(Call("box.extensions", "{}").text, "bad_params: ")) << Call("box.extensions").text;
}

// What the box picker's cells count: the names, asked as the box's last
// used user (else its first); a box without users dials nothing.
TEST_F(HostMethods, HelloAdvertsAreTheNamesTheBoxAdvertises) {
  client_config::Config cfg;
  ASSERT_FALSE(client_config::LoadFromWithEnv(ConfigPath(), "dev", cfg));
  const client_config::BoxPref* home = cfg.BoxFor("local");
  ASSERT_NE(home, nullptr);
  auto adverts = [](const client_config::BoxPref& box) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 30 * base::kSecond);
    base::Result<std::vector<std::string>> names = HelloAdverts(ctx, box);
    cancel();
    return names;
  };
  Start("v0.5.0", "", R"({"extensions":[{"name":"demo","version":"1.0.0"},{"name":"other","version":"2.0.0"}]})");
  base::Result<std::vector<std::string>> names = adverts(*home);
  ASSERT_TRUE(names.ok()) << names.error().Text();
  EXPECT_EQ(*names, (std::vector<std::string>{"demo", "other"}));
  // The copy keeps its users and loses the last one used, so the call has to fall back to the
  // first user in the list.
  client_config::BoxPref first_user = *home;
  first_user.LastUser.clear();
  EXPECT_TRUE(adverts(first_user).ok());

  Start("0.3.9", "", R"({"extensions":[{"name":"demo","version":"1.0.0"}]})");
  names = adverts(*home);
  ASSERT_TRUE(names.ok()) << names.error().Text();
  // A daemon too old for extensions gives an empty list without an error, so a caller can tell it
  // from a box that could not be asked.
  EXPECT_EQ(*names, std::vector<std::string>{});

  client_config::BoxPref nobody = *home;
  nobody.Users.clear();
  nobody.LastUser.clear();
  const int before = Logins();
  EXPECT_EQ(adverts(nobody).error().Text(), "no user on this box");
  EXPECT_EQ(Logins(), before);
}

// "big" is laid out around the output limit. 15 frames of 65,536 bytes and one of 65,535 come to
// 1,048,575, one byte short of 1 MiB, so the three-byte euro sign is split by the limit. What
// follows brings stdout to 2 MiB, all beyond the limit, and then the exit code.
constexpr const char* kActions = R"(,"ext":{"actions":{"probe":{
  "seven":{"frames":[{"kind":"stdout","data":"out\n"},{"kind":"stderr","data":"err\n"},{"kind":"exit","code":7}]},
  "big":{"frames":[{"kind":"stdout","data_len":65536,"repeat":15},{"kind":"stdout","data_len":65535},
                   {"kind":"stdout","data_hex":"e282ac"},{"kind":"stdout","data_len":65536,"repeat":15},
                   {"kind":"stdout","data_len":65534},{"kind":"exit","code":0}]}}}})";

TEST_F(HostMethods, ExtCallGivesTheExitAndCappedOutput) {
  Start("v0.5.0", kActions);
  // A non-zero exit is a normal result: the code is in the reply, and the two output streams stay
  // apart.
  EXPECT_EQ(Call("ext.call", R"({"address":"me@local","ext":"probe","action":"seven"})").text,
            R"({"exit":7,"stdout":"out\n","stderr":"err\n","truncated":false})");
  Reply big = Call("ext.call", R"({"address":"me@local","ext":"probe","action":"big","timeout_ms":600000})");
  // The message is cut to 200 characters because the text can be more than a mebibyte long.
  ASSERT_TRUE(big.ok) << big.text.substr(0, 200);
  // 1 MiB kept: 1,048,575 bytes of "a" and the first byte of the euro sign,
  // which shows as one replacement character.
  EXPECT_EQ(big.text, R"({"exit":0,"stdout":")" + std::string(1048575, 'a') + "\xef\xbf\xbd" +
                          R"(","stderr":"","truncated":true})");
}

TEST_F(HostMethods, ExtCallRefusesBadRequestsBeforeDialling) {
  Start("v0.5.0", kActions);
  std::string many;
  // Builds 33 arguments, one more than the limit of 32.
  for (int i = 0; i < 33; ++i) many += std::string(i > 0 ? "," : "") + R"("a")";
  struct Case {
    std::string params, want;
  };
  // The two timeouts sit just outside the range of 1 to 600000. Apart from the one value under
  // test, each request is well formed, so the message can be matched whole.
  const std::vector<Case> cases = {
      {R"({"address":"me@local","ext":"probe","action":"seven","timeout_ms":0})", "bad_params: timeout_ms is 1 to 600000"},
      {R"({"address":"me@local","ext":"probe","action":"seven","timeout_ms":600001})",
       "bad_params: timeout_ms is 1 to 600000"},
      {R"({"address":"me@local","ext":"probe","action":"seven","args":[)" + many + "]}",
       "bad_params: 33 arguments, at most 32"},
      {R"({"address":"me@local","ext":"Probe","action":"seven"})", R"(bad_params: "Probe" is not an extension name)"},
      {R"({"address":"local","ext":"probe","action":"seven"})", R"(bad_params: "local": want <user>@<box>)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Call("ext.call", c.params).text, c.want) << c.params;
  // One check covers all the cases above. A log that could not be read would give -1 and fail here
  // too.
  EXPECT_EQ(Logins(), 0);
  // The longest limit is taken, and that call does log in.
  EXPECT_EQ(Call("ext.call", R"({"address":"me@local","ext":"probe","action":"seven","timeout_ms":600000})").text,
            R"({"exit":7,"stdout":"out\n","stderr":"err\n","truncated":false})");
  // The count rises to one, so the zero above is not due to a counter that misses logins.
  EXPECT_EQ(Logins(), 1);
}

TEST_F(HostMethods, SocketsOnASystemWithoutLaunchAgents) {
  Reply add = Call("ext.socket.add", R"({"ext":"probe","address":"me@local"})");
  // The request is valid and the box is known, so add gets as far as the launch agents and fails
  // there with the plain "failed" code.
  EXPECT_EQ(add.text, "failed: ext socket add needs a desktop login on this Mac (gui/" + std::to_string(::getuid()) + ")");
  // An unknown box gives not_found instead of the desktop login message, which pins the order in
  // AddExtSocket. The 11 characters compared are the length of "not_found: ".
  EXPECT_EQ(Call("ext.socket.add", R"({"ext":"probe","address":"me@nosuchbox"})").text.substr(0, 11), "not_found: ");
  EXPECT_EQ(Call("ext.socket.list", R"({"ext":"Ext"})").text, R"(bad_params: "Ext" is not an extension name)");
  EXPECT_EQ(Call("ext.socket.list", R"({"ext":""})").text, R"({"sockets":[]})");
  EXPECT_EQ(Call("ext.socket.list").text, R"({"sockets":[]})");
  // "gone" is not in kConfig, yet the answer is a success with nothing removed, because remove
  // does not resolve the address.
  EXPECT_EQ(Call("ext.socket.remove", R"({"ext":"probe","address":"me@gone"})").text, R"({"removed":false})");
}

// Write returns an error that stays empty here even when bytes are dropped, so the writer is not
// stopped by a full buffer. The loss shows in Cut alone.
TEST(CappedBuffer, KeepsOneMebibyteAndTakesEveryWrite) {
  CappedBuffer b;
  EXPECT_FALSE(b.Write(std::string(kMaxCallOutput - 1, 'a')));
  // One byte of room is left and nothing has been dropped, so Cut is still false. Of "bc" the "b"
  // then fills the buffer and the "c" is dropped; "d" finds no room at all.
  EXPECT_FALSE(b.Cut());
  EXPECT_FALSE(b.Write("bc"));
  EXPECT_FALSE(b.Write("d"));
  EXPECT_TRUE(b.Cut());
  EXPECT_EQ(b.Kept().size(), kMaxCallOutput);
  // The last byte is "b", so a write that crosses the limit is kept in part and not refused whole.
  EXPECT_EQ(b.Kept().back(), 'b');
}

}  // namespace
}  // namespace extension_host_test
}  // namespace vantel::verbs::extension_host
