/*
 * Builds and checks a keyed text report that gives a pid, a time and either a command line to
 * resume or a request to clear it. Encode joins the fields, appends the SHA-256 code made by Code,
 * runs the result through Check and wraps it in a terminal escape sequence. Check works from the
 * outside in: size and token, code, time and pid, then the field rules. A report that fails before
 * the rules is ignored, while one that fails them is rejected with its pid. Nothing is kept
 * between calls.
 */
#include "core/program_resume/program_resume.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "base/base64.h"
#include "base/format.h"
#include "base/utf8.h"

namespace vantel::program_resume {
namespace {

// The colon and equals sign are part of the key, so the tail of a body is 5 + 64 = 69 bytes, the
// 64 being SHA-256 in hex.
constexpr std::string_view kMacKey = ":mac=";
constexpr std::size_t kCodeLen = 64;
// Names that a "need" field may list. A key that Apply learns to handle must be added here too, or
// reports that need it are rejected.
constexpr std::array<std::string_view, 7> kUnderstood = {"pid", "time", "mac", "argv",
                                                         "cwd", "clear", "need"};

// Covers standard base64 with its padding, and the comma between items. A colon is left out
// because it separates pairs.
bool IsValueChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == ',' || c == '/' || c == '+' || c == '=';
}

// The views point into the text that was split, so a Pair must not outlive it. When ok is false
// the pair was malformed.
struct Pair {
  std::string_view key, value;
  bool ok = false;
};

std::vector<Pair> SplitPairs(std::string_view fields) {
  std::vector<Pair> pairs;
  std::size_t start = 0;
  // Using <= lets a trailing colon produce a last, empty part, which is malformed and so gets the
  // report rejected. After the final part start is size + 1, which ends the loop.
  while (start <= fields.size()) {
    std::size_t end = fields.find(':', start);
    if (end == std::string_view::npos) end = fields.size();
    std::string_view part = fields.substr(start, end - start);
    start = end + 1;
    Pair p;
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      p.key = part;
      pairs.push_back(p);
      continue;
    }
    // Splitting at the first equals sign leaves base64 padding in the value: "cwd=Lw==" gives
    // "cwd" and "Lw==".
    p.key = part.substr(0, eq);
    p.value = part.substr(eq + 1);
    p.ok = !p.key.empty();
    for (unsigned char c : p.key) p.ok = p.ok && c >= 'a' && c <= 'z';
    for (unsigned char c : p.value) p.ok = p.ok && IsValueChar(c);
    pairs.push_back(p);
  }
  return pairs;
}

// A decimal with a first digit 1-9 that fits a signed 64-bit integer.
bool ParseNumber(std::string_view s, int64_t* out) {
  // Refuses zero, signs and leading zeros, so a number has one spelling only. The check on ptr
  // below refuses trailing characters, as in "12a", and ec catches overflow.
  if (s.empty() || s[0] < '1' || s[0] > '9') return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

// The value of the single well-formed pair named key, when it is a number.
bool SingleNumber(const std::vector<Pair>& pairs, std::string_view key, int64_t* out) {
  const Pair* found = nullptr;
  for (const Pair& p : pairs) {
    if (!p.ok || p.key != key) continue;
    // A repeated key has no single value, so it counts as absent.
    if (found) return false;
    found = &p;
  }
  return found && ParseNumber(found->value, out);
}

bool DecodeItem(std::string_view item, std::string* out) {
  // Padding is optional: "Lw==" and "Lw" both decode to "/".
  auto enc = item.find('=') != std::string_view::npos ? base::base64::Encoding::kStd
                                                      : base::base64::Encoding::kRawStd;
  auto text = base::base64::Decode(item, enc);
  if (!text.ok() || !base::utf8::ValidString(*text)) return false;
  bool control = false;
  base::utf8::ForEachRune(*text, [&](char32_t r, std::size_t, std::size_t) {
    // Refuses the C0 controls, DEL and the C1 range 128 to 159, so decoded text cannot carry
    // terminal control characters.
    if (r < 32 || (r >= 127 && r <= 159)) control = true;
  });
  if (control) return false;
  *out = std::move(*text);
  return true;
}

// Gives at least one item, an empty one for empty input, and keeps empty items between commas.
std::vector<std::string_view> SplitCommas(std::string_view v) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (true) {
    std::size_t end = v.find(',', start);
    if (end == std::string_view::npos) {
      items.push_back(v.substr(start));
      return items;
    }
    items.push_back(v.substr(start, end - start));
    start = end + 1;
  }
}

struct RuleState {
  std::vector<std::string> argv;
  std::string cwd;
  bool clear = false;
  bool saw_argv = false, saw_cwd = false;
};

// Accepts an absolute path or a bare name. A relative path such as "bin/x" is refused, as is a
// name that could be read as an option.
bool ProgramName(std::string_view s) {
  if (s.empty()) return false;
  if (s[0] == '/') return true;
  return s[0] != '-' && s.find('/') == std::string_view::npos;
}

// Returning false rejects the whole report, so values already stored in st do not matter then.
bool Apply(RuleState& st, const Pair& p) {
  if (p.key == "argv") {
    st.saw_argv = true;
    for (std::string_view item : SplitCommas(p.value)) {
      std::string arg;
      if (!DecodeItem(item, &arg)) return false;
      st.argv.push_back(std::move(arg));
    }
    return !st.argv.empty() && ProgramName(st.argv[0]);
  }
  if (p.key == "cwd") {
    st.saw_cwd = true;
    return DecodeItem(p.value, &st.cwd) && !st.cwd.empty() && st.cwd[0] == '/';
  }
  if (p.key == "clear") {
    st.clear = true;
    return p.value == "1";
  }
  // Lets a sender insist that certain keys are understood; one unknown name rejects the report.
  if (p.key == "need") {
    for (std::string_view item : SplitCommas(p.value)) {
      bool known = false;
      for (auto k : kUnderstood) known = known || item == k;
      if (!known) return false;
    }
  }
  // Pid, time and unrecognised keys end up here, so an unknown key alone does no harm.
  return true;
}

bool ParseRules(const std::vector<Pair>& pairs, RuleState& st) {
  // The real code was cut off before splitting, so a "mac" among the fields is treated as a
  // duplicate.
  std::vector<std::string_view> seen = {"mac"};
  for (const Pair& p : pairs) {
    if (!p.ok) return false;
    for (auto s : seen) {
      if (s == p.key) return false;
    }
    seen.push_back(p.key);
    if (!Apply(st, p)) return false;
  }
  // Equal flags mean both argv and clear, or neither; exactly one is required. A cwd makes sense
  // only with argv.
  if (st.saw_argv == st.clear) return false;
  return !(st.saw_cwd && st.clear);
}

bool LowerHex(std::string_view s) {
  for (unsigned char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string_view String(Outcome o) {
  switch (o) {
    case Outcome::kAccepted:
      return "accepted";
    case Outcome::kRejected:
      return "rejected";
    default:
      return "ignored";
  }
}

// The character set has no colon, so the token cannot be confused with the separator that Code
// puts before it.
bool ValidToken(std::string_view token) {
  if (token.size() < 22 || token.size() > 64) return false;
  for (unsigned char c : token) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string Code(std::string_view fields, std::string_view token) {
  std::string input;
  // Reserving the full length keeps the appends from reallocating, which would leave a copy of the
  // token in freed memory that the wipe below misses.
  input.reserve(fields.size() + 1 + token.size());
  input.append(fields).append(1, ':').append(token);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr);
  OPENSSL_cleanse(input.data(), input.size());  // it holds the token
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

Verdict Check(std::string_view body, std::string_view token, base::Time now, int64_t not_before) {
  Verdict ignored;
  if (body.size() > kMaxBody || body == "?" || !ValidToken(token)) return ignored;
  const std::size_t tail = kMacKey.size() + kCodeLen;
  if (body.size() <= tail) return ignored;
  // The code is located by its fixed length from the end, and the fields are split only after it
  // matches.
  std::string_view fields = body.substr(0, body.size() - tail);
  std::string_view mac = body.substr(body.size() - tail);
  if (!mac.starts_with(kMacKey) || !LowerHex(mac.substr(kMacKey.size()))) return ignored;
  std::string want = Code(fields, token);
  // The comparison takes the same time wherever the bytes differ, so timing does not reveal how
  // much of a guess was right.
  if (CRYPTO_memcmp(want.data(), mac.data() + kMacKey.size(), kCodeLen) != 0) return ignored;

  std::vector<Pair> pairs = SplitPairs(fields);
  int64_t time = 0, pid = 0;
  if (!SingleNumber(pairs, "time", &time)) return ignored;
  // A time ahead of now is held to the same limit as one behind it.
  int64_t unix_now = now.Unix();
  // Compared without subtracting, so no value can overflow.
  if (time > unix_now ? time - unix_now > kWindowSeconds : unix_now - time > kWindowSeconds) {
    return ignored;
  }
  // Zero or less turns this floor off; a time equal to it passes.
  if (not_before > 0 && time < not_before) return ignored;
  if (!SingleNumber(pairs, "pid", &pid)) return ignored;
  for (const Pair& p : pairs) {
    // 63 commas separate 64 arguments, the most allowed. This runs before any decoding, and the
    // report is ignored, not rejected.
    if (p.ok && p.key == "argv" && std::count(p.value.begin(), p.value.end(), ',') > 63) {
      return ignored;
    }
  }
  RuleState st;
  Verdict v;
  v.Pid = pid;
  if (!ParseRules(pairs, st)) {
    v.Outcome = Outcome::kRejected;
    return v;
  }
  v.Outcome = Outcome::kAccepted;
  v.Resume = Resume{pid, time, std::move(st.argv), std::move(st.cwd), st.clear};
  return v;
}

base::Result<std::string> Encode(int64_t pid, int64_t time, const std::vector<std::string>& argv,
                                 std::string_view cwd, bool clear, std::string_view token,
                                 base::Time now) {
  if (!ValidToken(token)) {
    return base::MakeError("program_resume: token outside [A-Za-z0-9_-]{22,64}");
  }
  // Zero asks for the current time.
  if (time == 0) time = now.Unix();
  std::string fields = "pid=" + std::to_string(pid) + ":time=" + std::to_string(time);
  if (!argv.empty()) {
    fields += ":argv=";
    for (std::size_t i = 0; i < argv.size(); ++i) {
      if (i > 0) fields += ',';
      fields += base::base64::Encode(argv[i], base::base64::Encoding::kStd);
    }
  }
  if (!cwd.empty()) fields += ":cwd=" + base::base64::Encode(cwd, base::base64::Encoding::kStd);
  if (clear) fields += ":clear=1";
  std::string body = fields + std::string(kMacKey) + Code(fields, token);

  // Running the receiver's own check applies its rules here as well, so giving both argv and
  // clear, or a pid below 1, yields an error. Comparing the fields afterwards confirms that they
  // survive the round trip unchanged.
  Verdict v = Check(body, token, now, 0);
  const Resume& r = v.Resume;
  if (v.Outcome != Outcome::kAccepted || r.Pid != pid || r.Time != time || r.Cwd != cwd ||
      r.Clear != clear || r.Argv != argv) {
    return base::MakeError("program_resume: report would not be accepted: " +
                           std::string(String(v.Outcome)));
  }
  std::string seq = "\x1b]7577;" + body + "\x1b\\";
  // The limit covers the whole sequence, which is the body plus 7 bytes before it and 2 after.
  if (seq.size() > kMaxSequence) {
    return base::MakeError(base::Sprintf("program_resume: report would not be accepted: %d bytes over %d",
                                         seq.size(), kMaxSequence));
  }
  return seq;
}

}  // namespace vantel::program_resume
