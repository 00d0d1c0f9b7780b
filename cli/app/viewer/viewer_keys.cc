/*
 * Turns key bytes into changes of a ViewerModel and calls to its hooks. onKeyByte gives bytes to
 * the pager while it is open, holds an Esc back on a timer, and passes the rest to feedKey, which
 * decodes kitty and arrow sequences and routes plain bytes to the confirmation, the box, the /
 * line or the screen keys. Those handlers return an Answer, which onPlainKey turns into leaving or
 * a take. onKeyByte and onEscDue share escState and escDue, so the event loop must call onEscDue
 * when the timer fires, or a lone Esc stays pending until the next byte.
 */
#include "cli/app/viewer/viewer_keys.h"

#include <string>

#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/keys/key_parse/key_parse.h"
#include "cli/internal/screen_text/prompt_panel/prompt_panel.h"

namespace vantel::app::viewer {
namespace {

constexpr unsigned char kCtrlC = 3, kBackspace = 8, kCtrlK = 11, kEsc = 27, kCtrlRBracket = 29, kDel = 127;
constexpr std::size_t kMaxEscBuf = 32;
constexpr std::string_view kHideCursor = "\x1b[?25l";

// What the caller still has to do after a key or command. A take is only a request: startTake
// ignores it while another is pending.
enum class Answer { none, leave, take };

bool isEnter(unsigned char b) { return b == 10 || b == 13; }

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

void reload(ViewerModel& m) {
  if (m.hooks.reloadScreen) m.hooks.reloadScreen();
}

// The clear is queued in outPrefix ahead of the reload. Once the session has ended only the clear
// is queued.
void redrawClearing(ViewerModel& m, std::string_view clear) {
  m.outPrefix += clear;
  if (!m.ended) reload(m);
}

// Leaves boxText alone; callers that are done with the text clear it themselves.
void closeBox(ViewerModel& m) {
  m.boxOpen = false;
  m.confirmOpen = false;
  m.outPrefix += kHideCursor;
}

// Drops any open / line, so the box and the line do not take input at the same time.
void openBox(ViewerModel& m) {
  m.boxOpen = true;
  m.boxText.clear();
  m.cmdLineOpen = false;
  m.cmdLine.clear();
}

void toggleChat(ViewerModel& m) {
  m.chatOpen = !m.chatOpen;
  if (m.chatOpen && m.hooks.loadChat) m.hooks.loadChat();
}

// The way without a confirmation, for the t key and for /take on the line. Plain text and /take in
// the box go through askTake.
Answer takeAtOnce(ViewerModel& m) {
  if (m.viewerOnly) {
    setNotice(m, kViewerOnlyNotice);
    return Answer::none;
  }
  return Answer::take;
}

void askTake(ViewerModel& m) {
  if (m.viewerOnly) {
    setNotice(m, kViewerOnlyNotice);
    return;
  }
  m.confirmOpen = true;
  m.confirmSelected = 0;
  // Bounds the right arrow in feedKey. Option 0 is the yes, so the selection starts there.
  m.confirmCount = static_cast<int>(write_gate::TakePanel(m.writer).options.size());
}

Answer commandAnswer(ViewerModel& m, std::string_view text) {
  std::string_view t = text;
  if (t.starts_with('/')) t.remove_prefix(1);
  // Without a space sp is npos and the verb is the whole text. A bare "/" thus gives an empty verb
  // and ends as an unknown command.
  const std::size_t sp = t.find(' ');
  const std::string_view verb = t.substr(0, sp);
  const std::string_view arg = sp == std::string_view::npos ? std::string_view() : trimSpaces(t.substr(sp + 1));
  if (verb == "q" || verb == "quit" || verb == "detach") return Answer::leave;
  if (verb == "take") return takeAtOnce(m);
  if (verb == "chat" && !arg.empty()) {
    std::string_view body = arg;
    bool paste = false;
    // The argument is already trimmed, so "--paste" alone lacks the space and is sent as ordinary
    // chat. From "--paste  ls -l" eight bytes are cut and the rest trimmed to "ls -l".
    if (body.starts_with("--paste ")) {
      body = trimSpaces(body.substr(8));
      paste = true;
    }
    if (m.hooks.chatSend) m.hooks.chatSend(std::string(body), paste);
    return Answer::none;
  }
  if (verb == "chat") {
    // Opens the chat and loads it even when it is already open, where the c key would close it.
    m.chatOpen = true;
    if (m.hooks.loadChat) m.hooks.loadChat();
    return Answer::none;
  }
  if (verb == "history") {
    if (m.hooks.openHistory) m.hooks.openHistory();
    return Answer::none;
  }
  setNotice(m, "viewer: unknown command " + std::string(text) + " (want /chat, /history, /take, /quit)");
  return Answer::none;
}

Answer handleKey(ViewerModel& m, unsigned char b) {
  // An open line takes each byte before the screen keys are looked at, so q types a letter here
  // instead of leaving.
  if (m.cmdLineOpen) {
    if (b == kCtrlC || b == kEsc) {
      m.cmdLineOpen = false;
      m.cmdLine.clear();
    } else if (b == kBackspace || b == kDel) {
      // Erasing the slash keeps the line open but empty; Enter then runs an empty command.
      if (!m.cmdLine.empty()) m.cmdLine.pop_back();
    } else if (isEnter(b)) {
      m.cmdLineOpen = false;
      // Copied because trimSpaces returns a view into cmdLine, which the next statement clears.
      const std::string text(trimSpaces(m.cmdLine));
      m.cmdLine.clear();
      return commandAnswer(m, text);
    } else if (b >= 32) {
      m.cmdLine.push_back(static_cast<char>(b));
    }
    return Answer::none;
  }
  switch (b) {
    case kCtrlC:
    case 'q':
      return Answer::leave;
    case '/':
      m.cmdLineOpen = true;
      m.cmdLine = "/";
      break;
    case 'c':
      toggleChat(m);
      break;
    case 'g':
      // Panning by the negated offsets goes back to the origin: from row 12, column 16 it moves by
      // -12 and -16.
      pan(m, -m.panRow, -m.panCol);
      break;
    case 'h':
      pan(m, 0, -8);
      break;
    case 'l':
      pan(m, 0, 8);
      break;
    case 'j':
      pan(m, 4, 0);
      break;
    case 'k':
      pan(m, -4, 0);
      break;
    case 't':
      return takeAtOnce(m);
    default:
      break;
  }
  return Answer::none;
}

Answer submitBox(ViewerModel& m) {
  const std::string text(trimSpaces(m.boxText));
  if (text.empty()) return Answer::none;
  // Ordinary text is not sent anywhere; it raises the question whether to take, as /take does. The
  // text stays in the box so that a no returns to it.
  if (text == "/take" || !text.starts_with('/')) {
    askTake(m);
    return Answer::none;
  }
  closeBox(m);
  m.boxText.clear();
  return commandAnswer(m, text);
}

Answer onBoxKey(ViewerModel& m, unsigned char b) {
  if (b == kCtrlC) {
    // Empties the box but neither closes it nor leaves the viewer, as the same key does on the
    // plain screen.
    m.boxText.clear();
  } else if (b == kBackspace || b == kDel) {
    if (!m.boxText.empty()) m.boxText.pop_back();
  } else if (isEnter(b)) {
    return submitBox(m);
  } else if (b == kCtrlRBracket) {
    closeBox(m);
  } else if (b >= 32) {
    m.boxText.push_back(static_cast<char>(b));
  }
  return Answer::none;
}

Answer onConfirmKey(ViewerModel& m, unsigned char b) {
  // The letters decide whatever is selected, while Enter follows the selection: 0 is yes, anything
  // else no. Other bytes leave the question open.
  const bool yes = b == 'y' || b == 'Y' || (isEnter(b) && m.confirmSelected == 0);
  const bool no = b == 'n' || b == 'N' || b == kCtrlC || (isEnter(b) && m.confirmSelected != 0);
  if (yes) {
    closeBox(m);
    m.boxText.clear();
    return Answer::take;
  }
  if (no) m.confirmOpen = false;
  return Answer::none;
}

// The topmost layer gets the byte: confirmation, then box, then line or screen. Ctrl+] opens the
// box only with the line closed; on an open line handleKey drops it as a control byte.
bool onPlainKey(ViewerModel& m, unsigned char b) {
  Answer a = Answer::none;
  if (m.confirmOpen) {
    a = onConfirmKey(m, b);
  } else if (m.boxOpen) {
    a = onBoxKey(m, b);
  } else if (b != kCtrlRBracket || m.cmdLineOpen) {
    a = handleKey(m, b);
  } else {
    openBox(m);
  }
  if (a == Answer::leave) return true;
  if (a == Answer::take) startTake(m);
  return false;
}

void onKittyKey(ViewerModel& m, const key_parse::ModKey& k) {
  // The kitty protocol sends the modifier bits plus one: 5 becomes 4 for ctrl, 7 becomes 6 for
  // ctrl and alt, 9 becomes 8 for super.
  const std::int64_t mods = k.Mods - 1;
  const bool ctrl = (mods & 4) != 0, alt = (mods & 2) != 0, super = (mods & 8) != 0;
  if (super && !ctrl && (k.Code == 'k' || k.Code == 'K')) {
    redrawClearing(m, "\x1b[2J\x1b[3J");
    return;
  }
  if (!ctrl) return;
  if (k.Code == '[' && alt) {
    reload(m);
  } else if (k.Code == '[') {
    redrawClearing(m, "\x1b[2J");
  } else if (k.Code == ']') {
    if (m.boxOpen) {
      closeBox(m);
    } else {
      openBox(m);
    }
  }
}

bool feedKey(ViewerModel& m, unsigned char b) {
  // Read before Feed changes the decoder's state. An Esc inside a paste or a running sequence must
  // not restart the buffer.
  const bool idle = !m.arrows.InSequence() && !m.arrows.Pasting();
  if (b == kEsc && idle) {
    m.escBuf.assign(1, static_cast<char>(b));
  } else if (!m.escBuf.empty()) {
    m.escBuf.push_back(static_cast<char>(b));
    // An overlong sequence is given up only as a kitty key; the arrow decoder still follows it to
    // its end.
    if (m.escBuf.size() > kMaxEscBuf) m.escBuf.clear();
  }
  const key_parse::ArrowResult r = m.arrows.Feed(b);
  // Once the decoder is out of the sequence the buffer holds all of it. A kitty key is used up
  // here and never reaches the panning below.
  if (!m.escBuf.empty() && !m.arrows.InSequence()) {
    const std::string seq = std::move(m.escBuf);
    m.escBuf.clear();
    if (auto k = key_parse::ParseKittyCSIu(seq)) {
      onKittyKey(m, *k);
      return false;
    }
  }
  // The arrows move the choice instead of the screen. With two options it stays between 0 and 1,
  // and up and down do nothing.
  if (m.confirmOpen) {
    if (r == key_parse::ArrowPlain) return onPlainKey(m, b);
    if (r == key_parse::ArrowLeft && m.confirmSelected > 0) --m.confirmSelected;
    if (r == key_parse::ArrowRight && m.confirmSelected < m.confirmCount - 1) ++m.confirmSelected;
    return false;
  }
  switch (r) {
    case key_parse::ArrowUp:
      pan(m, -4, 0);
      break;
    case key_parse::ArrowDown:
      pan(m, 4, 0);
      break;
    case key_parse::ArrowLeft:
      pan(m, 0, -8);
      break;
    case key_parse::ArrowRight:
      pan(m, 0, 8);
      break;
    case key_parse::ArrowPlain:
      return onPlainKey(m, b);
    default:
      break;
  }
  return false;
}

}  // namespace

bool runViewerCommand(ViewerModel& m, std::string_view text) {
  const Answer a = commandAnswer(m, text);
  if (a == Answer::take) startTake(m);
  return a == Answer::leave;
}

void startTake(ViewerModel& m) {
  // A repeated take neither calls the hook again nor pushes the deadline back.
  if (m.takePending) return;
  m.takePending = true;
  m.takeDeadline = m.clock->Steady() + kViewerTakeCountdown;
  if (m.hooks.take) m.hooks.take();
}

bool onKeyByte(ViewerModel& m, std::optional<unsigned char> key) {
  if (!key) return true;
  const unsigned char b = *key;
  // The pager gets its bytes raw, Esc included, with no wait.
  if (m.pagerOpen) {
    if (m.hooks.pagerKey) m.hooks.pagerKey(b);
    return false;
  }
  if (m.escState == 0) {
    if (b == kEsc && !m.arrows.InSequence() && !m.arrows.Pasting()) {
      m.escState = 1;
      m.escDue.emplace(kViewerEscWait, *m.clock);
      return false;
    }
    return feedKey(m, b);
  }
  // Any byte ends the wait, so state and timer are cleared before the cases; a second Esc arms
  // them anew with state 2.
  const int waiting = m.escState;
  m.escState = 0;
  m.escDue.reset();
  if (b == kEsc && waiting == 1) {
    m.escState = 2;
    m.escDue.emplace(kViewerEscWait, *m.clock);
    return false;
  }
  if (b == kCtrlK && waiting == 1) {
    redrawClearing(m, "\x1b[2J\x1b[3J");
    return false;
  }
  // The waiting Esc bytes go first; the answer of the last byte counts.
  for (int i = 0; i < waiting; ++i) feedKey(m, kEsc);
  // For a down arrow the held Esc and the "[" are fed here, and the "B" that completes it comes
  // with the next call, when escState is 0 again.
  return feedKey(m, b);
}

void onEscDue(ViewerModel& m) {
  const int waiting = m.escState;
  m.escState = 0;
  m.escDue.reset();
  if (waiting == 2) {
    reload(m);
    return;
  }
  // A timer that fires with no Esc waiting changes nothing.
  if (waiting != 1) return;
  // One Esc closes one layer, the topmost; only with none open does it clear and redraw.
  if (m.confirmOpen) {
    m.confirmOpen = false;
  } else if (m.boxOpen) {
    m.boxOpen = false;
    m.outPrefix += kHideCursor;
  } else if (m.cmdLineOpen) {
    m.cmdLineOpen = false;
    m.cmdLine.clear();
  } else {
    redrawClearing(m, "\x1b[2J");
  }
}

std::string renderBox(const ViewerModel& m, int width, int height) {
  // The confirmation hides the box, although boxOpen stays true beneath it. With neither open the
  // result is empty.
  if (m.confirmOpen) {
    const write_gate::Panel p = write_gate::TakePanel(m.writer);
    prompt_panel::Model pm;
    pm.Title = p.title;
    if (!p.body.empty()) pm.Body.push_back(p.body);
    pm.Hint = p.hint;
    pm.ShortHint = p.short_hint;
    for (const auto& [key, label] : p.options) pm.Options.push_back({key, label});
    pm.Selected = m.confirmSelected;
    pm.Width = width;
    pm.Bottom = height;
    return prompt_panel::Render(pm);
  }
  if (m.boxOpen) {
    compose_box::Model cm;
    cm.Width = width;
    cm.Rows = height;
    cm.Line = m.boxText;
    // The cursor sits at the end, since the box edits only at its end.
    cm.Cur = static_cast<int>(m.boxText.size());
    cm.Status = "◉ view mode";
    cm.StatusSGR = "\x1b[38;2;255;215;70m";
    cm.Feedback = "Enter asks to take · /chat <text> · Esc closes";
    return compose_box::Render(cm);
  }
  return {};
}

}  // namespace vantel::app::viewer
