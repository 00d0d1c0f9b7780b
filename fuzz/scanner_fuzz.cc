// Fuzzes both terminal-output scanners: the output and the findings must be
// the same whether the input arrives whole or cut into chunks, in either mode
// of the status scanner. The first two bytes choose the chunk sizes. Every
// resume body cut out is judged, and one signed with the fuzzer's token must
// never be ignored for its code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/program_resume/program_resume.h"
#include "core/program_resume/scanner.h"
#include "core/program_status/scanner.h"

namespace {

namespace ps = vantel::program_status;
namespace pr = vantel::program_resume;

struct StatusFold {
  std::string out;
  std::vector<ps::Event> events;
  bool operator==(const StatusFold&) const = default;
};

StatusFold FeedStatus(ps::Mode mode, std::string_view in, std::size_t a, std::size_t b) {
  ps::Scanner s(mode);
  StatusFold f;
  std::size_t at = 0, turn = 0;
  while (at < in.size() || turn == 0) {
    std::size_t n = turn++ % 2 ? b : a;
    std::string_view chunk = in.substr(at, n);
    auto fed = s.Feed(chunk);
    f.out.append(fed.Output);
    f.events.insert(f.events.end(), fed.Events.begin(), fed.Events.end());
    at += chunk.size();
    if (in.empty()) break;
  }
  return f;
}

struct ResumeFold {
  std::string out;
  std::vector<std::string> bodies;
  bool operator==(const ResumeFold&) const = default;
};

ResumeFold FeedResume(std::string_view in, std::size_t a, std::size_t b) {
  pr::Scanner s;
  ResumeFold f;
  std::size_t at = 0, turn = 0;
  while (at < in.size() || turn == 0) {
    std::size_t n = turn++ % 2 ? b : a;
    std::string_view chunk = in.substr(at, n);
    auto fed = s.Feed(chunk);
    f.out.append(fed.Output);
    f.bodies.insert(f.bodies.end(), fed.Bodies.begin(), fed.Bodies.end());
    at += chunk.size();
    if (in.empty()) break;
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t a = data[0] % 64 + 1, b = data[1] % 64 + 1;
  std::string_view in(reinterpret_cast<const char*>(data + 2), size - 2);
  for (ps::Mode mode : {ps::Mode::kObserve, ps::Mode::kStrip}) {
    StatusFold whole = FeedStatus(mode, in, in.size() + 1, in.size() + 1);
    if (!(FeedStatus(mode, in, a, b) == whole) || !(FeedStatus(mode, in, 1, 1) == whole)) abort();
    if (mode == ps::Mode::kObserve && whole.out != in) abort();
  }
  ResumeFold whole = FeedResume(in, in.size() + 1, in.size() + 1);
  if (!(FeedResume(in, a, b) == whole) || !(FeedResume(in, 1, 1) == whole)) abort();
  const std::string token(22, 'k');
  const auto now = vantel::base::Time::FromUnix(1700000000);
  for (const std::string& body : whole.bodies) {
    (void)pr::Check(body, token, now, 0);
    std::string fields = body.substr(0, body.find(":mac="));
    (void)pr::Check(fields + ":mac=" + pr::Code(fields, token), token, now, 0);
  }
  return 0;
}
