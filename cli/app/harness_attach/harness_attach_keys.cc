/*
 * Finds the detach key and the take chord in typed bytes. ScanChunk puts the held bytes before the
 * new chunk and asks Next for one key at a time; Next measures an escape sequence with
 * AttachCSILen and lets Chord tell its kind. A length of 0 from Next moves the rest into held_, so
 * only an unfinished sequence is carried between chunks.
 */
#include "cli/app/harness_attach/harness_attach_keys.h"

#include "base/format.h"
#include "cli/app/attach/attach_keys.h"
#include "cli/internal/keys/key_names/key_names.h"

namespace vantel::app::harness_attach {
namespace {

constexpr unsigned char kEsc = 27;
constexpr std::string_view kKeyNames =
    "enter tab esc up down left right backspace, ctrl-a..ctrl-z ctrl-space ctrl-@ ctrl-[ ctrl-\\ ctrl-] ctrl-^ "
    "ctrl-_, opt-<key or char> (Esc prefix; opt-space, opt-comma)";

}  // namespace

base::Result<unsigned char> HarnessDetachKey(std::string_view name) {
  std::optional<std::string> bytes = key_names::KeyBytes(name);
  if (!bytes) return base::Errorf("--detach-key %q is not a key name (%s)", name, kKeyNames);
  if (bytes->size() != 1) {
    return base::Errorf("--detach-key %q is %d bytes; the detach key is one byte", name, bytes->size());
  }
  const auto b = static_cast<unsigned char>((*bytes)[0]);
  // Only 1 to 26 have a letter for the chord forms to match: "esc" is 27 and is refused here.
  if (b < 1 || b > 26) {
    return base::Errorf("--detach-key %q has no ctrl-letter chord; the detach key is one of ctrl-a..ctrl-z", name);
  }
  return b;
}

std::optional<CSILength> AttachCSILen(std::string_view bytes) {
  // Starts after the escape and "[", as "[" is 91 and would itself pass for a final byte.
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 64 && c <= 126) return CSILength{i + 1, false};
    if (c < 32) return CSILength{i, true};
  }
  return std::nullopt;
}

bool IsCtrlLetterChord(std::string_view seq, unsigned char control) {
  // Adding 96 gives the lowercase letter: 17 becomes 113, "q", and 20 becomes 116, "t".
  return app::attach::isCtrlChord(seq, static_cast<int64_t>(control) + 96);
}

KeyKind AttachKeys::Chord(std::string_view seq) const {
  if (detach_ >= 1 && detach_ <= 26 && IsCtrlLetterChord(seq, detach_)) return KeyKind::kDetach;
  if (IsCtrlLetterChord(seq, kTakeByte)) return KeyKind::kTake;
  return KeyKind::kPlain;
}

AttachKeys::Key AttachKeys::Next(std::string_view b) const {
  const auto first = static_cast<unsigned char>(b[0]);
  // The detach key is tried before the take key, here and in Chord, so it wins when both are
  // Ctrl+T.
  if (first == detach_) return {1, KeyKind::kDetach};
  if (first == kTakeByte) return {1, KeyKind::kTake};
  if (first != kEsc || b.size() == 1 || b[1] != '[') return {1, KeyKind::kPlain};
  std::optional<CSILength> seq = AttachCSILen(b);
  if (seq && !seq->broken) return {seq->length, Chord(b.substr(0, seq->length))};
  // The length stops short of the control byte, so the next turn sees that byte as a key of its
  // own.
  if (seq) return {seq->length, KeyKind::kPlain};
  if (b.size() > kMaxHeldSequence) return {b.size(), KeyKind::kPlain};
  return {0, KeyKind::kPlain};
}

AttachKeys::Scan AttachKeys::ScanChunk(std::string_view chunk) {
  std::string bytes = std::move(held_);
  held_.clear();
  bytes.append(chunk);
  Scan out;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const Key k = Next(rest);
    if (k.length == 0) {
      held_.assign(rest);
      break;
    }
    if (k.kind == KeyKind::kDetach) {
      out.detach = true;
      return out;
    }
    out.pass.append(rest.substr(0, k.length));
    out.take = out.take || k.kind == KeyKind::kTake;
    rest.remove_prefix(k.length);
  }
  return out;
}

}  // namespace vantel::app::harness_attach
