// Fuzzes the key filter: any keyboard bytes, cut anywhere, in any of its
// modes (the composer open or closed, docked with either focus, the mouse on
// or off, a notice shown, sending locked) give events whose cursor lies in
// their line, and leave the filter's own cursor in its line. The first byte
// chooses the modes, the second and third the chunk sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/feed_testutil.h"
#include "cli/internal/keys/key_filter/key_filter.h"

namespace {

namespace tu = vantel::base::testutil;
namespace kf = vantel::key_filter;

void CheckEvents(const std::vector<kf::Event>& events) {
  for (const kf::Event& e : events) {
    if (e.Cur < 0 || static_cast<std::size_t>(e.Cur) > e.Line.size()) abort();
    if (e.Kind == kf::KindBytes && e.Bytes.empty()) abort();
  }
}

void Run(std::string_view in, uint8_t modes, const std::vector<std::size_t>& sizes) {
  kf::Filter f;
  f.SetRemoteMouseOn(modes & 1);
  if (modes & 2) f.SetDocked(true);
  if (modes & 4) f.SetRemoteFocus(true);
  if (modes & 8) f.ForceComposer();
  if (modes & 16) CheckEvents(f.SetNotice(true));
  if (modes & 32) f.SetLockReason(kf::LockUpload);
  f.SetCaptive(modes & 64);
  std::size_t at = 0;
  for (std::size_t n : sizes) {
    CheckEvents(f.Feed(in.substr(at, n)));
    at += n;
    if (f.cur() < 0 || static_cast<std::size_t>(f.cur()) > f.line().size()) abort();
    if (const auto [held, gen] = f.ChordHeld(); held && (modes & 128)) CheckEvents(f.ReleaseChord(gen));
  }
  if (modes & 16) CheckEvents(f.SetNotice(false));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t modes = data[0];
  const std::size_t a = data[1] % 48 + 1, b = data[2] % 48 + 1;
  const std::string_view in(reinterpret_cast<const char*>(data + 3), size - 3);
  Run(in, modes, tu::Whole(in.size()));
  Run(in, modes, tu::Alternating(in.size(), a, b));
  return 0;
}
