// Protocol JSON speed: a control payload listing 1,000 sessions of about 1 KB
// each (texts, integers, nested lists), read into records, read as a tree,
// and written back. The target is well under 10 ms for the read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "bench/target.h"

namespace bench {
namespace json = vantel::base::json;

// Times four passes over one made-up session list: decoding its text into typed records, decoding
// it into a generic tree, checking it without keeping a result, and encoding the records. The
// VANTEL_JSON lines tie the structs' fields to their JSON names, so Marshal and Unmarshal work on
// the records directly. MakeList builds an equal list at each call; Payload encodes one once and
// gives the benchmarks the same text, so their byte rates can be compared.
struct Window {
  std::string title;
  uint16_t cols = 0;
  uint16_t rows = 0;
  std::vector<std::string> tags;
};
VANTEL_JSON(Window, (title, "title"), (cols, "cols"), (rows, "rows"), (tags, "tags", json::omitempty))

struct Session {
  std::string id;
  std::string name;
  std::string command;
  std::string cwd;
  int64_t created = 0;
  int64_t output_offset = 0;
  uint32_t pid = 0;
  bool attached = false;
  std::optional<bool> pinned;
  double load = 0;
  std::vector<std::string> args;
  std::vector<Window> windows;
  std::map<std::string, std::string> env;
};
VANTEL_JSON(Session, (id, "id"), (name, "name"), (command, "command", json::omitempty), (cwd, "cwd"),
            (created, "created"), (output_offset, "output_offset", json::omitempty), (pid, "pid"),
            (attached, "attached", json::omitempty), (pinned, "pinned", json::omitempty), (load, "load"),
            (args, "args"), (windows, "windows"), (env, "env", json::omitempty))

struct SessionList {
  std::vector<Session> sessions;
  std::string error;
};
VANTEL_JSON(SessionList, (sessions, "sessions"), (error, "error", json::omitempty))

SessionList MakeList() {
  SessionList l;
  for (int i = 0; i < 1000; ++i) {
    Session s;
    // The number has seven digits for each i here (1000000 to 1000999), so every id is 21
    // characters long.
    s.id = "01HV" + std::to_string(1000000 + i) + "ZQX7K2M9P4";
    s.name = "build-and-test session number " + std::to_string(i);
    s.command = "/usr/bin/bash --login -c 'make -j8 && ./run_tests --verbose'";
    s.cwd = "/home/developer/projects/remote-terminal/src/component-" + std::to_string(i % 17);
    s.created = 1700000000000 + i;
    s.output_offset = 123456789 + i * 1000;
    s.pid = 40000 + i;
    s.attached = i % 3 == 0;
    // Even sessions leave it unset, a third state apart from true and false.
    if (i % 2) s.pinned = true;
    s.load = 0.25 * i;
    s.args = {"--login", "-c", "make -j8 && ./run_tests --verbose", "caf\u00e9 <\u00e9t\u00e9>"};
    for (int w = 0; w < 3; ++w) {
      // Positional: the values follow the order of Window's fields, so reordering the struct
      // changes what lands where.
      s.windows.push_back(Window{"window " + std::to_string(w) + " \u2014 editor", 120, 40, {"main", "editor"}});
    }
    s.env = {{"TERM", "xterm-256color"}, {"LANG", "en_US.UTF-8"}, {"HOME", "/home/developer"},
             {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
             {"EDITOR", "vim"}, {"SHELL", "/bin/bash"}};
    l.sessions.push_back(std::move(s));
  }
  return l;
}

const std::string& Payload() {
  // Built at the first call and kept for the process. The benchmarks call Payload before their
  // loop, or after it in BM_EncodeRecords, so building the text is not timed.
  static const std::string text = *json::Marshal(MakeList());
  return text;
}

void BM_DecodeRecords(benchmark::State& state) {
  const std::string& text = Payload();
  for (auto _ : state) {
    // A fresh list each time, so no iteration profits from strings and vectors left by the one
    // before; freeing it is part of the measured time.
    SessionList l;
    vantel::base::Error err = json::Unmarshal(text, l);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(l);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["payload_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DecodeRecords)->Unit(benchmark::kMillisecond);

void BM_DecodeTree(benchmark::State& state) {
  const std::string& text = Payload();
  for (auto _ : state) {
    json::Value v;
    vantel::base::Error err = json::Unmarshal(text, v);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeTree)->Unit(benchmark::kMillisecond);

void BM_Validate(benchmark::State& state) {
  const std::string& text = Payload();
  for (auto _ : state) {
    // Yields only an error, so set against BM_DecodeTree it shows roughly what building the tree
    // adds.
    vantel::base::Error err = json::Valid(text);
    benchmark::DoNotOptimize(err);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);

void BM_EncodeRecords(benchmark::State& state) {
  const SessionList l = MakeList();
  for (auto _ : state) {
    auto text = json::Marshal(l);
    benchmark::DoNotOptimize(text);
  }
  // The encoded text is gone after each iteration; Payload's has the same length because it
  // encodes an equal list.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Payload().size()));
}
BENCHMARK(BM_EncodeRecords)->Unit(benchmark::kMillisecond);

}  // namespace bench

VANTEL_BENCH_TARGET(R"(ms("BM_DecodeRecords") < 10)");
VANTEL_BENCH_TARGET(R"(ms("BM_DecodeTree") < 10)");

BENCHMARK_MAIN();
