// The key-events tool in a real terminal: tmux on a private server sends the
// keys, the tool prints the key filter's events, and the terminal's settings
// are the same after the tool has exited.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/testing.h"

namespace vantel::key_filter {
namespace key_filter_tmux_test {
namespace {

constexpr auto kWait = std::chrono::seconds(60);

class Tmux {
 public:
  Tmux() : socket_("vantel-keys-" + std::to_string(::getpid())) {}
  ~Tmux() { Run({"kill-server"}); }

  base::RunResult Run(std::vector<std::string> args) {
    base::ProcessSpec launch;
    launch.argv = {"tmux", "-L", socket_, "-f", "/dev/null"};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    return base::Run(launch, std::chrono::steady_clock::now() + kWait);
  }

 private:
  std::string socket_;
};

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(testing::ReadFileOrEmpty(path));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Waits until the file's last line is one of `want`.
bool WaitForLastLine(const std::string& path, const std::vector<std::string>& want) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<std::string> l = Lines(path);
    if (!l.empty() && std::find(want.begin(), want.end(), l.back()) != want.end()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A line redraw that another one follows carries nothing new (the paste may
// have come in more than one read).
std::vector<std::string> WithoutSupersededLines(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i].starts_with("Line ") && i + 1 < in.size() && in[i + 1].starts_with("Line ")) continue;
    out.push_back(in[i]);
  }
  return out;
}

TEST(KeyEventsTool, InTmux) {
  if (base::LookPath("tmux").ok() == false) GTEST_SKIP() << "no tmux";
  testing::TempDir dir;
  const std::string events = dir.Join("events"), before = dir.Join("before"), after = dir.Join("after"),
                    done = dir.Join("done");
  const std::string script = "stty -a > '" + before + "'; '" + KEY_EVENTS_BIN + "' --out '" + events +
                             "'; stty -a > '" + after + "'; echo ok > '" + done + "'; sleep 600";
  Tmux tmux;
  base::RunResult r = tmux.Run({"new-session", "-d", "-x", "80", "-y", "24", "sh", "-c", script});
  ASSERT_TRUE(r.error.ok() && r.status.success()) << r.err;
  ASSERT_TRUE(WaitForLastLine(events, {"ready"}));

  ASSERT_TRUE(tmux.Run({"send-keys", "C-]", "Escape", "Up"}).status.success());
  ASSERT_TRUE(WaitForLastLine(events, {"Bytes \"\\x1b[A\"", "Bytes \"\\x1bOA\""}));
  ASSERT_TRUE(tmux.Run({"send-keys", "C-]"}).status.success());
  ASSERT_TRUE(WaitForLastLine(events, {"OpenComposer"}));
  // A bracketed paste of "hi", then Ctrl+c in the kitty keyboard form.
  ASSERT_TRUE(tmux.Run({"send-keys", "-H", "1b", "5b", "32", "30", "30", "7e", "68", "69", "1b", "5b", "32", "30",
                        "31", "7e"})
                  .status.success());
  ASSERT_TRUE(WaitForLastLine(events, {"Paste \"hi\" line=\"hi\" cur=2"}));
  ASSERT_TRUE(tmux.Run({"send-keys", "-H", "1b", "5b", "39", "39", "3b", "35", "75"}).status.success());
  ASSERT_TRUE(WaitForLastLine(events, {"Line \"\" cur=0"}));
  ASSERT_TRUE(tmux.Run({"send-keys", "-H", "1c"}).status.success());  // Ctrl+\ ends the tool
  ASSERT_TRUE(WaitForLastLine(events, {"end"}));

  std::vector<std::string> got = WithoutSupersededLines(Lines(events));
  if (got.size() > 3 && got[3] == "Bytes \"\\x1bOA\"") got[3] = "Bytes \"\\x1b[A\"";
  EXPECT_EQ(got, (std::vector<std::string>{
                     "ready",
                     "OpenComposer",
                     "CloseComposer",
                     "Bytes \"\\x1b[A\"",
                     "OpenComposer",
                     "Line \"hi\" cur=2",
                     "Paste \"hi\" line=\"hi\" cur=2",
                     "Line \"\" cur=0",
                     "Lock",
                     "end",
                 }));

  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (testing::ReadFileOrEmpty(done).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(testing::ReadFileOrEmpty(done).empty());
  const std::string sttyBefore = testing::ReadFileOrEmpty(before);
  EXPECT_NE(sttyBefore.find(" icanon"), std::string::npos);  // it was cooked before
  EXPECT_EQ(testing::ReadFileOrEmpty(after), sttyBefore);
}

}  // namespace
}  // namespace key_filter_tmux_test
}  // namespace vantel::key_filter
