/*
 * Classifies terminal input for the hop view and checks relayed notices, keeping no state between
 * calls. hopActivityKind first drops focus reports, then walks the rest, skipping terminal replies
 * and mouse reports that count for nothing, and stops at the first key, touch or scroll.
 * awayNoticeIsSafe matches a notice's lead and terminator to its kind and hands the text between
 * them to printableText. Each call sees its chunk alone, so a sequence split across two chunks is
 * not joined here.
 */
#include "cli/app/view_core/hop_away.h"


#include "cli/app/view_core/view_keys.h"
#include "cli/internal/config/settings/settings.h"
#include "cli/internal/trell/trell_client/hop_view.h"

namespace vantel::app::view_core {
namespace {

// Valid UTF-8 without C0 or C1 controls (a raw 0x9b would start a sequence
// on a terminal that reads 8-bit controls).
bool printableText(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      n = 1;
      cp = c;
    } else if ((c & 0xe0) == 0xc0) {
      n = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // The test is on the decoded code point, so a C1 control is caught in its two-byte form too:
    // c2 9b decodes to 0x9b. A raw 9b has already failed as a lead byte.
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return false;
    i += n;
  }
  return true;
}

}  // namespace

WriteMode resolveWriteMode(std::string_view mode) {
  return settings::resolvePaneMode(mode).auto_write ? WriteMode::autoWrite : WriteMode::hopView;
}

bool hopViewOn(std::string_view server, std::string_view mode) {
  return resolveWriteMode(mode) == WriteMode::hopView && !trell_client::HopView(server).empty();
}

bool isTerminalReply(std::string_view params, char final) {
  switch (final) {
    case 'R': {
      std::size_t semis = 0;
      for (char c : params) semis += c == ';' ? 1 : 0;
      // "1;…R" is a modified F3 key, not a position report.
      return semis == 1 && !params.starts_with("1;");
    }
    case 'c':
      return params.starts_with('>') || params.starts_with('?');
    case 'u':
      return params.starts_with('?');
    case 'y':
      return params.ends_with('$');
    default:
      return false;
  }
}

std::size_t terminalReplyLen(std::string_view b) {
  if (!b.starts_with("\x1b[")) return 0;
  for (std::size_t i = 2; i < b.size(); ++i) {
    const auto c = static_cast<unsigned char>(b[i]);
    // The first byte from 0x40 to 0x7e ends the sequence. In ESC[12;40R the R is at index 7, so
    // the parameters are "12;40" and the length is 8.
    if (c >= 0x40 && c <= 0x7e) return isTerminalReply(b.substr(2, i - 2), b[i]) ? i + 1 : 0;
  }
  return 0;
}

FocusStrip stripFocusReports(std::string_view b) {
  FocusStrip out;
  out.rest.reserve(b.size());
  std::size_t i = 0;
  while (i < b.size()) {
    if (b.substr(i, 3) == "\x1b[I") {
      out.focusIn = true;
      i += 3;
    } else if (b.substr(i, 3) == "\x1b[O") {
      out.focusOut = true;
      i += 3;
    } else {
      out.rest.push_back(b[i]);
      ++i;
    }
  }
  return out;
}

std::string hopActivityKind(std::string_view input) {
  const std::string b = stripFocusReports(input).rest;
  const std::string_view v = b;
  std::size_t i = 0;
  while (i < v.size()) {
    const std::string_view at = v.substr(i);
    if (const std::size_t n = terminalReplyLen(at); n > 0) {
      i += n;
      continue;
    }
    const MouseReport m = mouseReportAt(at);
    // Whatever is neither a reply nor a mouse report counts as a key.
    if (!m.ok) return "key";
    const int code = m.button;
    // Bit 64 marks the wheel and the low two bits its direction: 64 and 65 are scrolls, while 66,
    // a sideways wheel, is skipped below.
    if ((code & 64) != 0 && (code & 3) <= 1) return "scroll";
    // Bit 32 marks motion, and low bits of 3 mean that no button is named, as in a legacy release.
    if ((code & 64) != 0 || (code & 32) != 0 || (code & 3) == 3) {
      i += m.len;
      continue;
    }
    return "touch";
  }
  return "";
}

bool awayNoticeIsSafe(std::string_view kind, std::string_view raw) {
  if (kind == "bel") return raw == "\x07";
  std::string_view number;
  if (kind == "osc9") {
    number = "9";
  } else if (kind == "osc99") {
    number = "99";
  } else if (kind == "osc777") {
    number = "777";
  } else {
    return false;
  }
  // The semicolon is part of the lead, so kind "osc9" does not accept a sequence numbered 99.
  const std::string lead = "\x1b]" + std::string(number) + ";";
  if (!raw.starts_with(lead)) return false;
  std::string_view body = raw.substr(lead.size());
  // Just one terminator is cut off. A second BEL or an ESC left in the body is a control character
  // and fails printableText.
  if (body.ends_with('\x07')) {
    body.remove_suffix(1);
  } else if (body.ends_with("\x1b\\")) {
    body.remove_suffix(2);
  } else {
    return false;
  }
  return printableText(body);
}

}  // namespace vantel::app::view_core
