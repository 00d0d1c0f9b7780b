// The history search's parts that need neither the screen nor the daemon:
// the matcher and its case rule, escape sequences taken out of a line,
// matches marked in a line, the search over lines held here, the store of
// results that local and daemon searches fill, and the rows of the result
// list with their texts.
//
// Line numbers are absolute (the session's first line is 0). A match's
// spans are [start, end) byte offsets into the line without its escape
// sequences; they ascend and never overlap. Every function depends on its
// arguments alone; a Results belongs to one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/timefmt.h"
#include "core/protocol/session_output.h"

namespace vantel::history_search {

struct Span {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const Span&) const = default;
};

// A query's matcher. A query with an upper-case letter (Unicode Lu) is
// matched exactly; any other ignores case, character by character under
// Unicode simple case folding ("k" also finds the Kelvin sign). Either
// costs time linear in the text, whatever the query.
class Matcher {
 public:
  explicit Matcher(std::string_view query);
  // The hits in text, left to right, none overlapping; none for an empty
  // query.
  std::vector<Span> Spans(std::string_view text) const;
  bool CaseSensitive() const { return case_sensitive_; }

 private:
  // The hits of needle_ in text, bytes for bytes.
  std::vector<Span> SpansIn(std::string_view text) const;

  std::string query_;
  std::string needle_;  // the query, folded unless it is matched exactly
  std::vector<std::uint32_t> border_;  // needle_'s prefix table
  bool case_sensitive_ = false;
};

// Whether two characters are equal under simple case folding.
bool FoldEqual(char32_t a, char32_t b);
// The Unicode version of the folding table.
std::string_view CaseFoldingVersion();

// The bytes without escape sequences: a CSI through its final byte (to the
// end when it has none), any other ESC with the byte after it, an ESC at
// the very end. What an OSC carries stays as text.
std::string StripEscapes(std::string_view bytes);

// The record with the spans (of its text without escapes) in reverse video;
// a style change inside a span keeps the marking on.
std::string Highlight(std::string_view record, const std::vector<Span>& spans);

// A line held here: its number and its stored record.
struct Line {
  std::int64_t abs = 0;
  std::string raw;
};

// One line a number, the first of each kept, ascending.
std::vector<Line> Dedupe(std::vector<Line> lines);
// Records numbered from first.
std::vector<Line> LinesFrom(const std::vector<std::string>& records, std::int64_t first);

// The matches of the query in the lines, newest first, each with up to two
// lines of context on either side (nearest first; never across a line not
// held or a discontinuity record). Nothing once stop is set: it is read
// before each line.
std::vector<protocol::SessionSearchMatch> Local(const std::vector<Line>& lines, std::string_view query,
                                                const std::atomic<bool>* stop = nullptr);

// One row of the result list.
struct Row {
  std::string text;  // as drawn, cut to the width
  int entry = 0;     // the match it belongs to
  bool operator==(const Row&) const = default;
};

// The matches of one query as they arrive, local or from the daemon, and
// every line's text learned from them.
class Results {
 public:
  std::vector<protocol::SessionSearchMatch> matches;
  std::string cursor;  // the daemon's point to go on from; empty when none
  bool is_done = false;

  void Add(protocol::SessionSearchMatch m);
  void Finish() { is_done = true; }
  bool HasMore() const { return !is_done; }
  // The match with up to two lines before and after it, in line order,
  // from every line learned so far.
  protocol::SessionSearchMatch Entry(std::size_t i) const;
  // Per match: its header, the lines before, the match, the lines after.
  std::vector<Row> Rows(int width, int selected, base::Time now) const;

 private:
  std::unordered_map<std::int64_t, std::string> lines_;
};

// The first row of a match; 0 when none.
int FirstRow(const std::vector<Row>& rows, int match);
// "▸ line 1,234 · 3 h ago" ("  " when not selected; no age without a time).
std::string Header(bool selected, base::Time now, const protocol::SessionSearchMatch& entry);
// How long ago Unix second at was: minutes under an hour, hours under a
// day, then the local date ("5 Mar", "5 Mar 2024" in another year); empty
// for no time.
std::string Ago(std::int64_t at, base::Time now);

}  // namespace vantel::history_search
