// Modes, the alternate screen, keyboard-protocol state, the cursor shape,
// titles, device reports, strings handed to providers and shell-integration
// marks.
#include <mutex>

#include "base/format.h"
#include "headless-term/terminal.h"

namespace vantel::term {

namespace {

// Applies parsed control requests to the terminal's state and answers queries about it. Mode
// changes go through SetModeLocked, which needs mu_ held exclusively; it deals with 47, 1047 and
// 1048 itself and maps other numbers to a bit of modes_ through this table, where 0 means unknown.
// Title and prompt-mark callbacks run while mu_ is held, so they must not re-enter a method that
// locks it. Reports instead copy their values under a shared lock and write after releasing it.
TerminalMode ModeBit(int mode) {
  switch (mode) {
    case 1: return ModeAppCursor;
    case 3: return ModeColumns132;
    case 4: return ModeInsert;
    case 6: return ModeOrigin;
    case 7: return ModeAutoWrap;
    case 12: return ModeCursorBlink;
    case 20: return ModeNewLine;
    case 25: return ModeCursorVisible;
    case 1000: return ModeMouseClick;
    case 1002: return ModeMouseDrag;
    case 1003: return ModeMouseMotion;
    case 1004: return ModeFocusEvents;
    case 1005: return ModeMouseUTF8;
    case 1006: return ModeMouseSGR;
    case 1007: return ModeAltScroll;
    case 1042: return ModeUrgency;
    case 1049: return ModeAltScreen;
    case 2004: return ModeBracketedPaste;
    default: return 0;
  }
}

// Appends v, then drops from the front until cap entries remain, so the newest survive: with cap
// 3, pushing d onto a, b, c leaves b, c, d. This keeps the stacks and marks bounded however much
// input arrives.
template <class T>
void PushCapped(std::deque<T>& d, T v, std::size_t cap) {
  d.push_back(std::move(v));
  while (d.size() > cap) d.pop_front();
}

}  // namespace

// --- modes -----------------------------------------------------------------------

void Terminal::SetModeLocked(int mode, bool on) {
  // These numbers must return from the first switch: ModeBit has no entry for them and would
  // report them as unknown.
  switch (mode) {
    case 47:
    case 1047:
      // The older alternate-screen modes: the cursor and its attributes are
      // shared by both screens, and only 1047 blanks the alternate screen,
      // when leaving it.
      if (on) {
        active_ = alternate_.get();
        modes_ |= ModeAltScreen;
      } else {
        // The check keeps a 1047 reset that arrives on the primary screen from blanking the
        // alternate one. It has to come before active_ is switched.
        if (mode == 1047 && active_ == alternate_.get()) alternate_->ClearAll();
        active_ = primary_.get();
        modes_ &= ~ModeAltScreen;
      }
      return;
    case 1048:
      if (on) {
        SaveCursorLocked();
      } else {
        RestoreCursorLocked();
      }
      return;
    default:
      break;
  }
  TerminalMode bit = ModeBit(mode);
  if (bit == 0) return;
  switch (mode) {
    case 6:
      // Either way the cursor goes home: the region's top, or the screen's.
      cursor_.Row = on ? scroll_top_ : 0;
      cursor_.Col = 0;
      break;
    case 25:
      // Visibility is held both here and in ModeCursorVisible; the shared code at the end updates
      // the bit, so the two stay in step.
      cursor_.Visible = on;
      break;
    case 1049:
      // Neither direction looks at which buffer is active.
      if (on) {
        // Setting 1049 again while already on the alternate screen replaces the saved cursor and
        // blanks the buffer once more.
        SaveCursorLocked();
        active_ = alternate_.get();
        for (int r = 0; r < alternate_->Rows(); ++r) alternate_->ClearRow(r);
      } else {
        active_ = primary_.get();
        RestoreCursorLocked();
      }
      images_.ClearPlacements();
      break;
    default:
      break;
  }
  if (on) {
    modes_ |= bit;
  } else {
    modes_ &= ~bit;
  }
}

void Terminal::SetModeInternal(int mode) {
  std::unique_lock lock(mu_);
  SetModeLocked(mode, true);
}

void Terminal::UnsetModeInternal(int mode) {
  std::unique_lock lock(mu_);
  SetModeLocked(mode, false);
}

void Terminal::SetKeypadApplicationModeInternal() {
  std::unique_lock lock(mu_);
  modes_ |= ModeKeypadApp;
}

void Terminal::UnsetKeypadApplicationModeInternal() {
  std::unique_lock lock(mu_);
  modes_ &= ~ModeKeypadApp;
}

// --- keyboard protocols ------------------------------------------------------------

void Terminal::PushKeyboardModeInternal(std::uint8_t flags) {
  std::unique_lock lock(mu_);
  PushCapped(keyboard_modes_, flags, kMaxKeyboardModes);
}

void Terminal::PopKeyboardModeInternal(int n) {
  std::unique_lock lock(mu_);
  for (int i = 0; i < n && !keyboard_modes_.empty(); ++i) keyboard_modes_.pop_back();
}

// Edits the top entry in place; an empty stack counts as 0 and gains one entry. With 5 on top,
// behaviour 2 with flags 1 gives 5 & ~1 = 4, and behaviour 1 with flags 3 then gives 4 | 3 = 7.
// Any other behaviour than 0 to 2 stores 0.
void Terminal::SetKeyboardModeInternal(std::uint8_t flags, int behaviour) {
  std::unique_lock lock(mu_);
  std::uint8_t cur = keyboard_modes_.empty() ? 0 : keyboard_modes_.back();
  std::uint8_t v;
  switch (behaviour) {
    case 0: v = flags; break;
    case 1: v = static_cast<std::uint8_t>(flags | cur); break;
    case 2: v = static_cast<std::uint8_t>(cur & ~flags); break;
    default: v = 0; break;
  }
  if (keyboard_modes_.empty()) {
    keyboard_modes_.push_back(v);
  } else {
    keyboard_modes_.back() = v;
  }
}

void Terminal::ReportKeyboardModeInternal() {
  int top;
  {
    // The lock must end with this block, since WriteResponse can reach a writer that calls back
    // into the terminal.
    std::shared_lock lock(mu_);
    top = keyboard_modes_.empty() ? 0 : keyboard_modes_.back();
  }
  WriteResponse(base::Sprintf("\x1b[?%du", top));
}

void Terminal::SetModifyOtherKeysInternal(int level) {
  std::unique_lock lock(mu_);
  modify_other_keys_ = level;
}

void Terminal::ReportModifyOtherKeysInternal() {
  int level;
  {
    std::shared_lock lock(mu_);
    level = modify_other_keys_;
  }
  WriteResponse(base::Sprintf("\x1b[>4;%dm", level));
}

void Terminal::SetCursorStyleInternal(CursorStyle style) {
  std::unique_lock lock(mu_);
  cursor_.Style = style;
}

// --- titles ------------------------------------------------------------------------

void Terminal::SetTitleInternal(const std::string& title) {
  std::unique_lock lock(mu_);
  title_ = title;
  if (title_provider_) title_provider_->SetTitle(title_);
}

void Terminal::PushTitleInternal() {
  std::unique_lock lock(mu_);
  PushCapped(title_stack_, title_, kMaxTitleStack);
  if (title_provider_) title_provider_->PushTitle();
}

void Terminal::PopTitleInternal() {
  std::unique_lock lock(mu_);
  if (!title_stack_.empty()) {
    title_ = std::move(title_stack_.back());
    title_stack_.pop_back();
  }
  // The provider hears of each pop, even one that finds the stack empty and leaves title_ as it
  // was.
  if (title_provider_) title_provider_->PopTitle();
}

// --- reports -------------------------------------------------------------------------

void Terminal::DeviceStatusInternal(int request) {
  if (request == 5) {
    WriteResponse("\x1b[0n");
  } else if (request == 6) {
    int row, col;
    {
      std::shared_lock lock(mu_);
      row = cursor_.Row;
      col = cursor_.Col;
    }
    // Cursor fields count from 0, the reply from 1. A pending wrap on an 80-column screen leaves
    // Col at 80, which is reported as 81.
    WriteResponse(base::Sprintf("\x1b[%d;%dR", row + 1, col + 1));
  }
}

void Terminal::IdentifyTerminalInternal(char) { WriteResponse("\x1b[?62;c"); }

void Terminal::TextAreaSizeCharsInternal() {
  int rows, cols;
  {
    std::shared_lock lock(mu_);
    rows = rows_;
    cols = cols_;
  }
  WriteResponse(base::Sprintf("\x1b[8;%d;%dt", rows, cols));
}

void Terminal::TextAreaSizePixelsInternal() {
  int rows, cols;
  {
    std::shared_lock lock(mu_);
    rows = rows_;
    cols = cols_;
  }
  WriteResponse(base::Sprintf("\x1b[4;%d;%dt", rows * 20, cols * 10));
}

std::pair<int, int> Terminal::CellSizeLocked() const {
  if (size_provider_) return size_provider_->CellSizePixels();
  return {10, 20};
}

void Terminal::CellSizePixels() {
  std::pair<int, int> wh;
  {
    std::shared_lock lock(mu_);
    wh = CellSizeLocked();
  }
  // The pair holds width first but the reply wants height first: {10, 20} goes out as 6;20;10.
  WriteResponse(base::Sprintf("\x1b[6;%d;%dt", wh.second, wh.first));
}

// --- bell, notifications, strings --------------------------------------------------------

void Terminal::BellInternal() {
  if (bell_provider_) bell_provider_->Ring();
}

void Terminal::DesktopNotificationInternal(const NotificationRequest& request) {
  if (!notification_provider_) return;
  std::string reply = notification_provider_->Notify(request);
  if (!reply.empty()) WriteResponse(reply);
}

void Terminal::ApplicationCommandReceivedInternal(std::string_view data) {
  // A leading G claims the string for kitty graphics even when they are disabled, in which case it
  // is dropped. An empty string still reaches the provider; the test for it also guards data[0].
  if (!data.empty() && data[0] == 'G') {
    if (kitty_enabled_) KittyGraphics(data);
    return;
  }
  if (apc_provider_) apc_provider_->Receive(data);
}

void Terminal::PrivacyMessageReceivedInternal(std::string_view data) {
  if (pm_provider_) pm_provider_->Receive(data);
}

void Terminal::StartOfStringReceivedInternal(std::string_view data) {
  if (sos_provider_) sos_provider_->Receive(data);
}

void Terminal::ClipboardLoadInternal(char, const std::string&) {
  // The terminal has no clipboard behaviour.
}

void Terminal::ClipboardStoreInternal(char, std::string_view) {}

// --- shell integration ---------------------------------------------------------------

void Terminal::ShellIntegrationMarkInternal(int kind, int exit_code) {
  std::unique_lock lock(mu_);
  term::ScrollbackProvider* sb = primary_->Scrollback();
  std::int64_t n = sb ? sb->Len() : 0;
  // Rows count from the oldest scrollback line: 100 stored lines and cursor_.Row 3 give 103.
  // Without scrollback the screen's top is 0.
  PushCapped(prompt_marks_, PromptMark{kind, n + cursor_.Row, exit_code}, kMaxPromptMarks);
  if (semantic_prompt_handler_) semantic_prompt_handler_->OnMark(kind, exit_code);
}

void Terminal::SetWorkingDirectoryInternal(const std::string& dir) {
  std::unique_lock lock(mu_);
  working_dir_ = dir;
}

void Terminal::SetUserVarInternal(const std::string& name, const std::string& value) {
  std::unique_lock lock(mu_);
  auto it = user_vars_.find(name);
  if (it != user_vars_.end()) {
    // Overwriting keeps the name's place in user_var_order_, so eviction follows first insertion,
    // not the latest write.
    it->second = value;
    return;
  }
  // The map and the order list must gain and lose names together. Making room before the insert
  // keeps the map within kMaxUserVars.
  while (user_vars_.size() >= kMaxUserVars && !user_var_order_.empty()) {
    user_vars_.erase(user_var_order_.front());
    user_var_order_.pop_front();
  }
  user_vars_.emplace(name, value);
  user_var_order_.push_back(name);
}

}  // namespace vantel::term
