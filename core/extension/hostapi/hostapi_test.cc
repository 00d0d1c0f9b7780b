#include "core/extension/hostapi/hostapi.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/format.h"
#include "base/testing.h"
#include "base/unix_socket.h"

namespace vantel::extension::hostapi {
namespace hostapi_test {
namespace {

uint32_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sends bytes on a fresh connection (then ends its writing side) and reads
// what comes back until the server closes.
std::string Send(const std::string& path, const std::string& bytes) {
  base::Result<std::shared_ptr<base::Conn>> c = base::DialUnix(path, std::chrono::seconds(30));
  EXPECT_TRUE(c.ok()) << c.error().Text();
  if (!c.ok()) return "";
  (*c)->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  EXPECT_FALSE((*c)->Write(bytes));
  (void)(*c)->CloseWrite();
  std::string out;
  char buf[4096];
  for (;;) {
    base::Result<std::size_t> n = (*c)->Read(buf, sizeof buf);
    if (!n.ok()) break;  // the end, or a reset after unread bytes of ours
    out.append(buf, *n);
  }
  return out;
}

struct Log {
  std::string level, message;
};

class HostAPI : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Result<state::Store> s = state::Store::Open(tmp_.path(), "demo", channel::NamesOf(channel::Channel::kProduction));
    ASSERT_TRUE(s.ok()) << s.error().Text();
    store_ = *s;
    Methods m = BaseMethods(
        store_,
        [this](std::string_view level, std::string_view message) {
          std::lock_guard lock(mu_);
          logs_.push_back({std::string(level), std::string(message)});
        },
        [] { return base::Time::Date(2026, 1, 2, 3, 4, 5); });
    m["echo"] = [](const base::Context&, const base::json::Raw& params) -> base::Result<base::json::Raw> {
      return params;
    };
    m["coded"] = [](const base::Context&, const base::json::Raw&) -> base::Result<base::json::Raw> {
      return base::Errorf("outer: %w", Fail(kNotFound, "no such box"));
    };
    m["plain"] = [](const base::Context&, const base::json::Raw&) -> base::Result<base::json::Raw> {
      return base::MakeError("it broke");
    };
    m["unwritable"] = [](const base::Context&, const base::json::Raw&) -> base::Result<base::json::Raw> {
      return base::json::Raw("{not json");
    };
    Start(::getuid(), std::move(m));
  }
  void Start(uint32_t uid, Methods m) {
    base::Result<std::shared_ptr<Server>> s =
        Server::Listen(sockets_.path(), uid, std::move(m),
                       {"state.get", "state.set", "files.retire", "echo", "coded", "plain", "unwritable", "missing"});
    ASSERT_TRUE(s.ok()) << s.error().Text();
    server_ = *s;
  }
  std::string Call(const std::string& line) { return Send(server_->Path(), line); }

  testing::TempDir tmp_;
  testing::TempDir sockets_;
  state::Store store_;
  std::shared_ptr<Server> server_;
  std::mutex mu_;
  std::vector<Log> logs_;
};

TEST_F(HostAPI, RepliesTable) {
  ASSERT_FALSE(store_.Set(base::Background(), "k", "v"));
  struct Case {
    std::string line;
    std::string reply;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"method":"echo","params":{"a":1}})", R"({"id":null,"ok":true,"result":{"a":1}})"},
           {R"({"id":null,"method":"echo","params":1})", R"({"id":null,"ok":true,"result":1})"},
           {R"({"id":7,"method":"echo","params":true})", R"({"id":7,"ok":true,"result":true})"},
           {R"({"id":"a","method":"echo","params":"x"})", R"({"id":"a","ok":true,"result":"x"})"},
           {R"({"id":1.50,"method":"echo"})", R"({"id":1.50,"ok":true,"result":{}})"},
           {R"({"ID":3,"Method":"state.get","PARAMS":{"key":"k"}})",
            R"({"id":3,"ok":true,"result":{"found":true,"value":"v"}})"},
           {R"({"id":1,"method":"state.get","params":{"key":"unset"}})",
            R"({"id":1,"ok":true,"result":{"found":false}})"},
           {R"({"id":1,"method":"state.get"})", R"({"id":1,"ok":false,"error":{"code":"bad_params","message":"no params"}})"},
           {R"({"id":1,"method":"state.get","params":null})",
            R"({"id":1,"ok":false,"error":{"code":"bad_params","message":"no key"}})"},
           {R"({"id":1,"method":"state.get","params":{"key":"k","x":1}})",
            R"({"id":1,"ok":false,"error":{"code":"bad_params","message":"json: unknown field \"x\""}})"},
           {R"({"id":1,"method":"state.get","params":{"key":"Bad"}})",
            R"({"id":1,"ok":false,"error":{"code":"bad_params","message":"state: bad parameters: key \"Bad\""}})"},
           {R"({"id":1,"method":"state.set","params":{"key":"k"}})",
            R"({"id":1,"ok":false,"error":{"code":"bad_params","message":"state.set needs a key and a string value"}})"},
           {R"({"id":1,"method":"files.retire","params":{}})",
            R"({"id":1,"ok":false,"error":{"code":"bad_params","message":"no path"}})"},
           {R"({"id":1,"method":"files.retire","params":{"path":"/etc/hosts"}})",
            R"({"id":1,"ok":false,"error":{"code":"refused","message":"state: refused: /etc/hosts is outside HOME"}})"},
           {R"({"id":1,"method":"files.retire","params":{"path":")" + tmp_.path() + R"(/none"}})",
            R"({"id":1,"ok":false,"error":{"code":"not_found","message":"state: not found: )" + tmp_.path() +
                R"(/none"}})"},
           {R"({"id":2,"method":"log","params":{"level":"step","message":"hi"}})",
            R"({"id":2,"ok":false,"error":{"code":"refused","message":"log is not in the declared permissions"}})"},
           {R"({"id":2,"method":"missing"})",
            R"({"id":2,"ok":false,"error":{"code":"refused","message":"missing is not served by this host"}})"},
           {R"({"id":2,"method":"coded"})",
            R"({"id":2,"ok":false,"error":{"code":"not_found","message":"no such box"}})"},
           {R"({"id":2,"method":"plain"})", R"({"id":2,"ok":false,"error":{"code":"failed","message":"it broke"}})"},
           {R"({"id":9,"method":"echo","extra":1})",
            R"({"id":9,"ok":false,"error":{"code":"bad_params","message":"not a request object with a method"}})"},
           {R"({"id":9})",
            R"({"id":9,"ok":false,"error":{"code":"bad_params","message":"not a request object with a method"}})"},
           {R"([1,2])",
            R"({"id":null,"ok":false,"error":{"code":"bad_params","message":"not a request object with a method"}})"},
           {R"({"id":9,"method":)",
            R"({"id":null,"ok":false,"error":{"code":"bad_params","message":"not a request object with a method"}})"},
       }) {
    EXPECT_EQ(Call(c.line + "\n"), c.reply + "\n") << c.line;
  }
  const std::string bad = Call(R"({"id":4,"method":"unwritable"})"
                               "\n");
  EXPECT_EQ(bad.rfind(R"({"id":4,"ok":false,"error":{"code":"failed","message":")", 0), 0u) << bad;
  // Only the first value of the line counts.
  EXPECT_EQ(Call(R"({"id":5,"method":"echo","params":2} trailing)"
                 "\n"),
            R"({"id":5,"ok":true,"result":2})"
            "\n");
}

TEST_F(HostAPI, StateAndLogMethods) {
  Methods m = BaseMethods(
      store_, [this](std::string_view level, std::string_view message) { logs_.push_back({std::string(level), std::string(message)}); },
      [] { return base::Time::Date(2026, 1, 2, 3, 4, 5); });
  auto call = [&](const std::string& line) {
    return Answer(m, {"state.get", "state.set", "files.retire", "log"}, line);
  };
  EXPECT_EQ(call(R"({"id":1,"method":"state.set","params":{"key":"k","value":""}})"), R"({"id":1,"ok":true,"result":{}})" "\n");
  EXPECT_EQ(call(R"({"id":1,"method":"state.get","params":{"key":"k"}})"),
            R"({"id":1,"ok":true,"result":{"found":true,"value":""}})" "\n");
  EXPECT_NE(call(R"({"id":1,"method":"state.set","params":{"key":"k","value":5}})").find(R"({"code":"bad_params","message":"json: cannot unmarshal number)"),
            std::string::npos);
  ASSERT_FALSE(base::WriteFile(tmp_.Join("old"), "o", 0644));
  EXPECT_EQ(call(R"({"id":1,"method":"files.retire","params":{"path":")" + tmp_.Join("old") + R"("}})"),
            R"({"id":1,"ok":true,"result":{"retired":")" + store_.dir + R"(/retired/20260102T030405Z/old"}})" "\n");
  const std::string log_refused =
      R"({"id":1,"ok":false,"error":{"code":"bad_params","message":"log needs a level of step, ok, warn or fail and a message"}})" "\n";
  EXPECT_EQ(call(R"({"id":1,"method":"log","params":{"level":"info","message":"m"}})"), log_refused);
  EXPECT_EQ(call(R"({"id":1,"method":"log","params":{"message":"m"}})"), log_refused);
  EXPECT_EQ(call(R"({"id":1,"method":"log","params":{"level":"ok"}})"), log_refused);
  EXPECT_EQ(call(R"({"id":1,"method":"log","params":{"level":"warn","message":""}})"), R"({"id":1,"ok":true,"result":{}})" "\n");
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_EQ(logs_[0].level, "warn");
  EXPECT_EQ(logs_[0].message, "");
}

// One line per connection, at most 1 MiB with its newline; a line that does
// not end within that, or a connection that ends first, is refused.
TEST_F(HostAPI, OneLineOfAtMostOneMebibyte) {
  const std::string req = R"({"id":1,"method":"echo","params":0})";
  const std::string ok = R"({"id":1,"ok":true,"result":0})" "\n";
  const std::string not_line = R"({"id":null,"ok":false,"error":{"code":"bad_params","message":"not one JSON line"}})" "\n";
  const std::size_t mib = std::size_t(1) << 20;
  EXPECT_EQ(Call(req + std::string(mib - req.size() - 1, ' ') + "\n"), ok);
  EXPECT_EQ(Call(req + std::string(mib - req.size(), ' ') + "\n"), not_line);
  EXPECT_EQ(Call(req), not_line);
  EXPECT_EQ(Call(req + "\n" + R"({"id":2,"method":"echo","params":0})" "\n"), ok);
}

TEST_F(HostAPI, AStrangerIsRefusedWhateverItSends) {
  ASSERT_FALSE(server_->Close());
  Start(::getuid() + 1, BaseMethods(store_, nullptr, nullptr));
  const std::string refused = R"({"id":null,"ok":false,"error":{"code":"refused","message":"the peer is not uid )" +
                              std::to_string(::getuid() + 1) + R"("}})" "\n";
  EXPECT_EQ(Call(R"({"id":1,"method":"state.get","params":{"key":"k"}})" "\n"), refused);
  EXPECT_EQ(Call("hello\n"), refused);
}

TEST_F(HostAPI, PrivateFolderAndSocketGoneAfterClose) {
  const std::string dir = server_->Dir();
  EXPECT_EQ(base::filepath::Dir(dir), sockets_.path());
  EXPECT_EQ(base::filepath::Base(dir).rfind("vantel-api-", 0), 0u);
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(server_->Path()), 0600u);
  EXPECT_EQ(server_->Path(), dir + "/api.sock");
  // Calls in flight are answered before the folder goes.
  std::atomic<int> answered{0};
  std::vector<std::thread> calls;
  for (int i = 0; i < 8; ++i) {
    calls.emplace_back([&] {
      if (Call(R"({"id":1,"method":"echo"})" "\n") == R"({"id":1,"ok":true,"result":{}})" "\n") ++answered;
    });
  }
  for (std::thread& t : calls) t.join();
  EXPECT_EQ(answered.load(), 8);
  EXPECT_FALSE(server_->Close());
  EXPECT_FALSE(base::Lstat(dir)->exists);
  EXPECT_FALSE(base::DialUnix(dir + "/api.sock", std::chrono::seconds(5)).ok());
  EXPECT_FALSE(server_->Close());  // a second Close has nothing left to do

  base::Result<std::shared_ptr<Server>> none = Server::Listen(sockets_.Join("missing"), ::getuid(), {}, {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text().rfind("hostapi: mkdir " + sockets_.Join("missing") + "/vantel-api-", 0), 0u)
      << none.error().Text();
  EXPECT_EQ(base::Readdir(sockets_.path())->size(), 0u);
}

}  // namespace
}  // namespace hostapi_test
}  // namespace vantel::extension::hostapi
