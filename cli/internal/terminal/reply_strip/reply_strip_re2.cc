#include "cli/internal/terminal/reply_strip/reply_strip_re2.h"

#include <re2/re2.h>

#include <memory>

#include "base/strings_scan.h"

namespace vantel::reply_strip::re2_form {
namespace {

// Each list is one alternation, tried leftmost first in the order written.
// The patterns run byte by byte (Latin-1), so a byte that is not valid UTF-8
// is still one character that a negated class can take.
constexpr const char* kRawReplies[] = {
    R"(\x1b\[[0-9;?<>=]*[Rc])",                                  // cursor position, device attributes
    R"(\x1b\[\?[0-9;]*u)",                                       // keyboard protocol flags
    R"(\x1b\[[IO])",                                             // focus in and out
    R"(\x1b\[[0-9;?<>=]*\$[yp])",                                // mode reports and queries
    R"(\x1b\[[0-9]* q)",                                         // cursor style
    R"(\x1b\]\d+;(?:rgb|rgba|hsl|gray)[^\x07\x1b]*(?:\x07|\x1b\\))",  // colour replies
    R"(\x1bP[01>][^\x1b]*\x1b\\)",                               // setting, capability and version replies
    R"(\x1b\[c)",                                                // device attributes query
    R"(\x1b\[[0-9;]*n)",                                         // device status
    R"(\x1b\[\?u)",                                              // keyboard protocol query
    R"(\x1b\[\?[0-9;]+\$p)",                                     // private mode query
    R"(\x1b\[>0?q)",                                             // terminal version query
    R"(\x1b\]\d+;\?[^\x07\x1b]*(?:\x07|\x1b\\))",                // colour queries
    R"(\x1bP\+q[^\x1b]*\x1b\\)",                                 // capability queries
};

constexpr const char* kCaretEchoes[] = {
    R"(\^\[\[[0-9;?<>=]*[Rc])",
    R"(\^\[\[\?[0-9;]*u)",
    R"(\^\[\[[IO])",
    R"(\^\[\[[0-9;?<>=]*\$[yp])",
    R"(\^\[\[[0-9]* q)",
    R"(\^\[\][^\n]*?\^\[\\)",       // an echoed OSC up to the nearest echoed ST on its line
    R"(\^\[P[^\n]*?\^\[\\)",        // an echoed DCS likewise
    R"(\^\[P[^\n]*?$)",             // an echoed DCS running to the end
    R"(\^\[\[[IO]$)",               // an echoed focus report at the very end
    R"(\[\[[0-9]+;[0-9]+R)",        // the same with the caret lost
    R"(\[\[\?[0-9;]+c)",
    R"(\[\[\?[0-9;]+\$[yp])",
    R"(\[P[^\n\x00-\x1f]*?\[\\)",
    R"(\[\][^\n\x00-\x1f]*?\[\\)",
};

template <std::size_t N>
std::unique_ptr<const RE2> Compile(const char* const (&rules)[N]) {
  std::string alt;
  for (const char* r : rules) {
    if (!alt.empty()) alt += '|';
    alt += "(?:";
    alt += r;
    alt += ')';
  }
  RE2::Options opts;
  opts.set_encoding(RE2::Options::EncodingLatin1);
  opts.set_log_errors(false);
  return std::make_unique<const RE2>(alt, opts);
}

const RE2& RawReplies() {
  static const std::unique_ptr<const RE2> re = Compile(kRawReplies);
  return *re;
}

const RE2& CaretEchoes() {
  static const std::unique_ptr<const RE2> re = Compile(kCaretEchoes);
  return *re;
}

// Whether bytes hold a place where a caret echo could begin: every one of
// them opens with "^[", "[[", "[P" or "[]". Colour-heavy output has a '['
// in every escape but almost never one of these, and the expression costs
// far more than the two scans.
bool MayHoldCaretEcho(std::string_view bytes) {
  const auto opens = [bytes](char lead, std::string_view next) {
    const std::size_t at = base::strings::IndexPair(bytes, 0, lead, next);
    return at != std::string_view::npos && at + 1 < bytes.size();  // a lead at the very end opens nothing
  };
  return opens('[', "[P]") || opens('^', "[");
}

bool MayHoldRawReply(std::string_view bytes) { return bytes.find('\x1b') != std::string_view::npos; }

// Every match of re removed; bytes that may_match rules out skip the
// expression.
std::string RemoveAll(const RE2& re, std::string_view bytes, bool (*may_match)(std::string_view)) {
  std::string out(bytes);
  if (may_match(out)) RE2::GlobalReplace(&out, re, "");
  return out;
}

}  // namespace

std::string StripScrollback(std::string_view bytes) {
  return RemoveAll(CaretEchoes(), RemoveAll(RawReplies(), bytes, MayHoldRawReply), MayHoldCaretEcho);
}

std::string StripCaretReplies(std::string_view bytes) { return RemoveAll(CaretEchoes(), bytes, MayHoldCaretEcho); }

}  // namespace vantel::reply_strip::re2_form
