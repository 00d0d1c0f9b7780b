/*
 * Locates members and elements by byte offset and edits the text by copying the pieces around
 * them. Walk produces the offsets, and SpliceInsert and SpliceCut trust them without looking
 * again. Offsets hold only for the very text they were taken from, so after one splice the
 * container has to be walked anew before the next. For the same reason an edit run through WithLF
 * must take its offsets from the text it is handed.
 */
#include "cli/internal/config/json_splice/json_splice.h"

#include <algorithm>

#include "base/json.h"

namespace vantel::json_splice {

const base::Error& kErrShape = base::Sentinel("unexpected JSON shape");

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Gives text.size() when only white space is left, so a caller checks the bound before it reads a
// character.
std::size_t SkipSpace(std::string_view text, std::size_t pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  return pos;
}

// The end of a value less the white space the reader took after it.
std::size_t TrimBack(std::string_view text, std::size_t from, std::size_t end) {
  while (end > from && IsSpace(text[end - 1])) --end;
  return end;
}

// The walk shared by objects and lists: members carry a key and a colon.
base::Result<Container> Walk(std::string_view text, std::size_t pos, char open, char close, bool members) {
  if (pos >= text.size() || text[pos] != open) return kErrShape;
  Container c;
  std::size_t at = SkipSpace(text, pos + 1);
  for (;;) {
    if (at >= text.size()) return kErrShape;
    // Looked for before the comma is taken, so a trailing comma does not pass: in {"a":1,} the
    // brace after the comma then fails the quote test.
    if (text[at] == close) {
      c.close = at;
      return c;
    }
    if (!c.spans.empty()) {
      if (text[at] != ',') return kErrShape;
      at = SkipSpace(text, at + 1);
      if (at >= text.size()) return kErrShape;
    }
    Span s;
    s.start = at;
    if (members) {
      if (text[at] != '"') return kErrShape;
      VANTEL_ASSIGN_OR_RETURN(std::size_t key_end, RawValueEnd(text, at));
      key_end = TrimBack(text, at, key_end);
      VANTEL_TRY(base::json::Unmarshal(text.substr(at, key_end - at), s.key));
      at = SkipSpace(text, key_end);
      if (at >= text.size() || text[at] != ':') return kErrShape;
      at = SkipSpace(text, at + 1);
    }
    s.val_start = at;
    VANTEL_ASSIGN_OR_RETURN(std::size_t value_end, RawValueEnd(text, at));
    // The span ends at the value's last byte, but the walk goes on from the untrimmed end; white
    // space before a comma or bracket thus stays outside the span.
    s.end = TrimBack(text, at, value_end);
    c.spans.push_back(std::move(s));
    at = SkipSpace(text, value_end);
  }
}

}  // namespace

// A pos equal to the text's size is allowed and gives the reader an empty piece; beyond that
// substr would throw. The reader counts from the start of its piece, so pos is added back.
base::Result<std::size_t> RawValueEnd(std::string_view text, std::size_t pos) {
  if (pos > text.size()) return kErrShape;
  VANTEL_ASSIGN_OR_RETURN(std::size_t used, base::json::FirstValueEnd(text.substr(pos)));
  return pos + used;
}

base::Result<Container> Members(std::string_view text, std::size_t pos) { return Walk(text, pos, '{', '}', true); }

base::Result<Container> Elements(std::string_view text, std::size_t pos) {
  return Walk(text, pos, '[', ']', false);
}

std::string LineIndent(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  std::size_t begin = 0;
  if (pos > 0) {
    // Searching from pos - 1 leaves out an LF at pos itself, which ends this line and does not
    // begin it. At pos 0 the subtraction would wrap round, hence the test above.
    const std::size_t lf = text.rfind('\n', pos - 1);
    if (lf != std::string_view::npos) begin = lf + 1;
  }
  std::size_t end = begin;
  while (end < pos && (text[end] == ' ' || text[end] == '\t')) ++end;
  return std::string(text.substr(begin, end - begin));
}

std::string IndentUnit(std::string_view text) {
  const std::size_t open = SkipSpace(text, 0);
  base::Result<Container> top = Members(text, open);
  if (top.ok() && !top->spans.empty()) {
    const std::size_t key = top->spans.front().start;
    // Without an LF between brace and key, LineIndent would measure the line of the brace. A key
    // on its own line at column 0 gives an empty step and also falls back to two spaces.
    if (text.substr(open, key - open).find('\n') != std::string_view::npos) {
      std::string step = LineIndent(text, key);
      if (!step.empty()) return step;
    }
  }
  return "  ";
}

std::string MemberIndent(std::string_view text, const std::vector<Span>& spans, std::size_t close,
                         std::string_view unit) {
  if (!spans.empty()) return LineIndent(text, spans.front().start);
  return LineIndent(text, close) + std::string(unit);
}

// Only the first line of insertion is indented here; further lines must already carry their
// prefix, which MemberIndent gives.
std::string SpliceInsert(std::string_view text, const std::vector<Span>& spans, std::size_t close,
                         std::string_view unit, std::string_view insertion) {
  std::string out;
  if (!spans.empty()) {
    const Span& last = spans.back();
    const std::string ind = LineIndent(text, last.start);
    out.append(text.substr(0, last.end));
    out.append(",\n").append(ind).append(insertion);
    out.append(text.substr(last.end));
    return out;
  }
  const std::string ind = LineIndent(text, close);
  // An empty container holds nothing but white space, so this steps back to just after the opening
  // bracket, and "{  \n  }" comes out the same as "{}".
  std::size_t cut = close;
  while (cut > 0 && IsSpace(text[cut - 1])) --cut;
  out.append(text.substr(0, cut));
  out.append("\n").append(ind).append(unit).append(insertion).append("\n").append(ind);
  out.append(text.substr(close));
  return out;
}

// Needs spans in text order and index below their count.
std::string SpliceCut(std::string_view text, const std::vector<Span>& spans, std::size_t index, std::size_t open,
                      std::size_t close) {
  std::string out;
  if (spans.size() == 1) {
    out.append(text.substr(0, open + 1));
    out.append(text.substr(close));
    return out;
  }
  // A later member goes with the comma before it: cutting b from {"a": 1, "b": 2, "c": 3} removes
  // from the end of a to the end of b. The first has no comma before it, so the cut runs to the
  // start of the second.
  if (index > 0) {
    out.append(text.substr(0, spans[index - 1].end));
    out.append(text.substr(spans[index].end));
    return out;
  }
  out.append(text.substr(0, spans[0].start));
  out.append(text.substr(spans[1].start));
  return out;
}

base::Result<std::string> WithLF(std::string_view text, const Edit& edit) {
  bool crlf = text.find("\r\n") != std::string_view::npos;
  // A single LF without a CR before it turns the conversion off for the whole text.
  for (std::size_t i = 0; crlf && i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf = false;
  }
  if (!crlf) return edit(text);
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only when an LF follows; a lone CR stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf.push_back(text[i]);
  }
  VANTEL_ASSIGN_OR_RETURN(std::string edited, edit(lf));
  std::string out;
  out.reserve(edited.size() + edited.size() / 16);
  // Each LF gains a CR, those that edit added included, so edit must return bare LF ends; a CR LF
  // of its own would become CR CR LF.
  for (char c : edited) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace vantel::json_splice
