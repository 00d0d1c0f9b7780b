/*
 * Builds and parses the OSC 7501 sequences in which a program reports its state, and decides how
 * the resulting records rank and are shown. Parsing splits a body into a map of pairs first and
 * then validates the pairs it knows, so their order in the body mostly does not matter. Failures
 * come in two kinds: kIgnored and kRejected. The report encoder applies the same rules in advance,
 * leaving out optional fields that do not qualify and returning an empty string for a bad state or
 * id.
 */
#include "core/program_status/program_status.h"

#include <array>
#include <map>

#include "base/base64.h"
#include "base/utf8.h"
#include "core/notify/notify.h"

namespace vantel::program_status {
namespace {

constexpr std::array<std::string_view, 6> kStates = {"done",  "idle",    "clear",
                                                      "error", "blocked", "working"};
constexpr std::array<std::string_view, 3> kKinds = {"question", "permission", "auth"};

template <std::size_t N>
bool OneOf(std::string_view v, const std::array<std::string_view, N>& set) {
  for (auto s : set) {
    if (v == s) return true;
  }
  return false;
}

bool IsAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool IsNameChar(unsigned char c) { return IsAlnum(c) || c == '_' || c == '.' || c == '+' || c == '-'; }
// Covers the standard base64 alphabet with its padding, names, paths and comma lists. A colon
// cannot occur, as it separates the pairs.
bool IsValueChar(unsigned char c) {
  return IsAlnum(c) || c == '+' || c == ',' || c == '-' || c == '.' || c == '/' || c == '=' ||
         c == '_';
}
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// The control characters below space, plus DEL and the range up to 159.
bool IsControl(char32_t r) { return r < 32 || (r >= 127 && r <= 159); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// True for an empty string as well, so the caller has to test for that itself.
bool Digits(std::string_view s) {
  for (unsigned char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Decodes a msg or title value; any failure rejects the report.
base::Result<std::string> DecodeText(std::string_view value, std::size_t limit) {
  // A missing pair arrives here as an empty value and means no text, not an error.
  if (value.empty()) return std::string();
  // Accepts both base64 forms by length: "c2g=" has 4 characters and is read as padded, "c2g" has
  // 3 and is read as unpadded.
  auto enc = value.size() % 4 == 0 ? base::base64::Encoding::kStd : base::base64::Encoding::kRawStd;
  auto text = base::base64::Decode(value, enc);
  // The limit applies to the decoded bytes, not to the longer base64 form.
  if (!text.ok() || text->size() > limit || !base::utf8::ValidString(*text)) return kRejected;
  bool control = false;
  base::utf8::ForEachRune(*text, [&](char32_t r, std::size_t, std::size_t) {
    if (IsControl(r)) control = true;
  });
  if (control) return kRejected;
  return std::move(*text);
}

using Pairs = std::map<std::string, std::string, std::less<>>;

// Parts without "=", with an empty key or with a key not made of lowercase letters are skipped,
// and of repeated keys with clean values the last one wins. A key over 16 bytes rejects the whole
// body, whatever its characters are.
base::Result<Pairs> SplitPairs(std::string_view body) {
  Pairs pairs;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find(':', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view part = body.substr(start, end - start);
    start = end + 1;
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(part.substr(0, eq));
    std::string_view value = Trim(part.substr(eq + 1));
    if (key.empty()) continue;
    if (key.size() > 16) return kRejected;
    bool lower = true;
    for (unsigned char c : key) lower = lower && c >= 'a' && c <= 'z';
    if (!lower) continue;
    bool clean = true;
    for (unsigned char c : value) clean = clean && IsValueChar(c);
    if (!clean) {
      if (key == "state") {
        // A malformed state must still count as present, or the body could pass as a bare
        // notification. The empty value matches no known state, so the report is ignored.
        // try_emplace leaves an earlier state in place: "state=done:state=a!" stays done.
        pairs.try_emplace(std::string(key), std::string());
      } else if (key == "notify" || key == "ref") {
        // Kept despite the bad characters, so that FillNotify can hand them on as raw values.
        pairs.insert_or_assign(std::string(key), std::string(value));
      }
      continue;
    }
    pairs.insert_or_assign(std::string(key), std::string(value));
  }
  return pairs;
}

// A known code or valid ref goes into its own field, anything else into the raw one, cut to 64 or
// 160 bytes. A ref without a notify is not looked at.
void FillNotify(const Pairs& pairs, Report& r) {
  auto n = pairs.find("notify");
  if (n == pairs.end()) return;
  r.HasNotify = true;
  if (notify::IsKnownCode(n->second)) {
    r.Code = n->second;
  } else {
    r.RawCode = n->second.substr(0, 64);
  }
  auto ref = pairs.find("ref");
  if (ref == pairs.end()) return;
  if (notify::IsValidRef(ref->second)) {
    r.Ref = ref->second;
  } else {
    r.RawRef = ref->second.substr(0, 160);
  }
}

std::string Get(const Pairs& pairs, std::string_view key) {
  auto it = pairs.find(key);
  return it == pairs.end() ? std::string() : it->second;
}

// Cleans before cutting, so removed characters do not use up the limit. Text that ends up empty
// adds no pair.
void AppendText(std::string& out, std::string_view key, std::string_view text, std::size_t max) {
  std::string clean = CleanText(text);
  std::string_view cut = CutText(clean, max);
  if (cut.empty()) return;
  out += ':';
  out += key;
  out += '=';
  out += base::base64::Encode(cut, base::base64::Encoding::kStd);
}

// "clear" and unknown states get 0, below every other state.
int Rank(std::string_view state) {
  if (state == "blocked") return 5;
  if (state == "error") return 4;
  if (state == "working") return 3;
  if (state == "done") return 2;
  if (state == "idle") return 1;
  return 0;
}

}  // namespace

// An empty id is valid. Exceeding a size limit (128 bytes, 8 segments, 32 bytes per segment) gives
// kRejected, while an empty segment or a foreign character gives kIgnored.
base::Error CheckID(std::string_view id) {
  if (id.empty()) return {};
  if (id.size() > 128) return kRejected;
  std::size_t segments = 1;
  for (char c : id) segments += c == '/';
  if (segments > 8) return kRejected;
  std::size_t start = 0;
  // The <= makes a trailing slash count: "a/" produces a last, empty segment and is ignored.
  while (start <= id.size()) {
    std::size_t end = id.find('/', start);
    if (end == std::string_view::npos) end = id.size();
    std::string_view seg = id.substr(start, end - start);
    start = end + 1;
    if (seg.size() > 32) return kRejected;
    if (seg.empty()) return kIgnored;
    for (unsigned char c : seg) {
      if (!IsNameChar(c)) return kIgnored;
    }
  }
  return {};
}

bool ValidApp(std::string_view app) {
  if (app.empty() || app.size() > 32) return false;
  for (unsigned char c : app) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

std::string CleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  base::utf8::ForEachRune(text, [&](char32_t r, std::size_t at, std::size_t size) {
    // A replacement character that is properly encoded in the text takes 3 bytes and is kept; size
    // 1 marks a decoding failure.
    if (r == base::utf8::kRuneError && size == 1) return;  // an invalid byte
    if (IsControl(r)) return;
    out.append(text.substr(at, size));
  });
  return out;
}

// Shortens to at most max bytes without splitting a character: for "aé", 3 bytes long, and max 2,
// byte 2 is a continuation, so the cut moves back to 1 and leaves "a". The result points into text
// and must not outlive it.
std::string_view CutText(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t n = max;
  while (n > 0 && !base::utf8::RuneStart(static_cast<unsigned char>(text[n]))) --n;
  return text.substr(0, n);
}

std::string EncodeReport(const Record& r) {
  if (!OneOf(r.State, kStates) || !CheckID(r.ID).ok()) return {};
  std::string out = "\x1b]7501;state=" + r.State;
  if (r.State == "blocked" && OneOf(r.Kind, kKinds)) out += ":kind=" + r.Kind;
  // Progress is sent only with working or blocked and from 0 to 100, the same conditions under
  // which ParseReport takes it over.
  if (r.Progress && (r.State == "working" || r.State == "blocked") && *r.Progress >= 0 &&
      *r.Progress <= 100) {
    out += ":progress=" + std::to_string(*r.Progress);
  }
  if (ValidApp(r.App)) out += ":app=" + r.App;
  if (!r.ID.empty()) out += ":id=" + r.ID;
  AppendText(out, "msg", r.Msg, kMaxMsg);
  AppendText(out, "title", r.Title, kMaxTitle);
  out += "\x1b\\";
  return out;
}

std::string EncodeClear(std::string_view id) {
  if (!CheckID(id).ok()) return {};
  std::string out = "\x1b]7501;state=clear";
  if (!id.empty()) {
    out += ":id=";
    out += id;
  }
  out += "\x1b\\";
  return out;
}

std::string EncodeNotify(std::string_view code, std::string_view ref) {
  std::string out = "\x1b]7501;notify=";
  out += code;
  if (!ref.empty()) {
    out += ":ref=";
    out += ref;
  }
  out += "\x1b\\";
  return out;
}

base::Result<Report> ParseReport(std::string_view body) {
  Report r;
  // Has to come before the split: "?" contains no "=", so it would yield no pairs and be ignored.
  if (body == "?") {
    r.IsQuery = true;
    return r;
  }
  if (body.size() > kMaxBody) return kRejected;
  auto split = SplitPairs(body);
  if (!split.ok()) return split.error();
  const Pairs& pairs = *split;
  auto state = pairs.find("state");
  // Without a state the body can still be a bare notification; the other pairs are then not
  // examined.
  if (state == pairs.end()) {
    if (pairs.find("notify") == pairs.end()) return kIgnored;
    FillNotify(pairs, r);
    return r;
  }
  if (!OneOf(state->second, kStates)) return kIgnored;
  r.State = state->second;
  r.ID = Get(pairs, "id");
  if (base::Error e = CheckID(r.ID); !e.ok()) return e;
  std::string app = Get(pairs, "app");
  // An app name that is too long rejects the report, whereas one with foreign characters is merely
  // left out.
  if (app.size() > 32) return kRejected;
  if (ValidApp(app)) r.App = app;
  auto msg = DecodeText(Get(pairs, "msg"), kMaxMsg);
  if (!msg.ok()) return msg.error();
  r.Msg = std::move(*msg);
  auto title = DecodeText(Get(pairs, "title"), kMaxTitle);
  if (!title.ok()) return title.error();
  r.Title = std::move(*title);
  if (std::string kind = Get(pairs, "kind"); r.State == "blocked" && OneOf(kind, kKinds)) {
    r.Kind = kind;
  }
  // At most three digits reach stoi, so it cannot fail or overflow. "007" gives 7, and "101"
  // leaves the progress unset without failing the report.
  if (std::string p = Get(pairs, "progress");
      (r.State == "working" || r.State == "blocked") && !p.empty() && p.size() <= 3 && Digits(p)) {
    int v = std::stoi(p);
    if (v <= 100) r.Progress = v;
  }
  FillNotify(pairs, r);
  return r;
}

// Orders by state first, then puts a record without an id before one with an id, then the higher
// Seq. Two records equal in all three do not outrank each other, so this works as a strict
// ordering for sorting.
bool Outranks(const Record& a, const Record& b) {
  int ra = Rank(a.State), rb = Rank(b.State);
  if (ra != rb) return ra > rb;
  if (a.ID.empty() != b.ID.empty()) return a.ID.empty();
  return a.Seq > b.Seq;
}

attention::Attention AttentionOf(const Record& r) {
  attention::Attention a;
  if (r.State == "done" || r.State == "idle" || r.State == "error" || r.State == "working") {
    a.kind = r.State;
  } else if (r.State == "blocked") {
    // Any blocked kind other than permission, including auth and none at all, is shown as a
    // question.
    a.kind = r.Kind == "permission" ? attention::kPermission : attention::kQuestion;
  } else {
    a.kind = attention::kNone;
  }
  // The title stands in when there is no message.
  a.text = std::string(CutText(r.Msg.empty() ? r.Title : r.Msg, 1024));
  a.since = r.UpdatedAt.IsZero() ? 0 : r.UpdatedAt.Unix();
  a.source = attention::kSourceProgram;
  a.app = r.App;
  a.progress = r.Progress;
  return a;
}

}  // namespace vantel::program_status
