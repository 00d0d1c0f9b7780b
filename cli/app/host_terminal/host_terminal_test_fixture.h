// The trell stand-in with a script, and its call log read back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/io.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/trell/trell_client/trell_client.h"

namespace vantel::app::host_terminal {

// A writer keeping what it was given.
struct TextSink : base::Writer {
  base::Error Write(std::string_view d) override {
    text += d;
    return {};
  }
  std::string text;
};

struct StandInCall {
  std::vector<std::string> argv;
  std::string method;
  std::string server;
};
VANTEL_JSON(StandInCall, (argv, "argv"), (method, "method"), (server, "server"))

// Each call the stand-in logged at path but api list, as "<server, else
// default> <words after the server>", the built program's path as <self>.
inline std::vector<std::string> StandInWords(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& line : base::strings::Split(base::ReadFile(path).value_or(""), "\n")) {
    StandInCall c;
    if (line.empty() || base::json::Unmarshal(line, c) || c.method == "api.list") continue;
    std::vector<std::string> words = c.argv;
    if (words.size() >= 2 && words[0] == "-S") words.erase(words.begin(), words.begin() + 2);
    for (std::string& w : words) {
      if (w.ends_with("/cli/cmd/vantel/vantel")) w = "<self>";
    }
    out.push_back((c.server.empty() ? std::string("default") : c.server) + " " + base::strings::Join(words, " "));
  }
  return out;
}

struct TrellStandIn {
  vantel::testing::TempDir tmp;
  std::unique_ptr<vantel::testing::ScopedEnv> script_env, log_env;
  std::shared_ptr<trell_client::Client> client;
  explicit TrellStandIn(const std::string& script) {
    Script(script);
    script_env = std::make_unique<vantel::testing::ScopedEnv>("TRELL_STANDIN_SCRIPT", tmp.Join("script.json"));
    log_env = std::make_unique<vantel::testing::ScopedEnv>("TRELL_STANDIN_LOG", tmp.Join("log"));
    client = std::make_shared<trell_client::Client>(vantel::testing::SourceDir() + "/standin/trell/bin/trell");
  }
  void Script(const std::string& script) { EXPECT_FALSE(base::WriteFile(tmp.Join("script.json"), script, 0644)); }
  // Each call but api list as "<server, else default> <words after the server>".
  std::vector<std::string> Words() const { return StandInWords(tmp.Join("log")); }
  // "<method> <payload>" of each call but api list, in order.
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    for (const std::string& line : base::strings::Split(base::ReadFile(tmp.Join("log")).value_or(""), "\n")) {
      const auto argv = line.find("\"argv\": [");
      if (line.empty() || line.find("\"method\": \"api.list\"") != std::string::npos || argv == std::string::npos) continue;
      // The call's last two arguments are the method and its JSON.
      const std::string args = line.substr(argv + 9, line.find("], \"server\"") - argv - 9);
      const auto last = args.rfind(", \"");
      const auto before = args.rfind(", \"", last - 1);
      std::string method = args.substr(before + 3, last - before - 4);
      std::string json = args.substr(last + 3, args.size() - last - 4);
      std::string unescaped;
      for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) ++i;
        unescaped += json[i];
      }
      out.push_back(method + " " + unescaped);
    }
    return out;
  }
};

}  // namespace vantel::app::host_terminal
