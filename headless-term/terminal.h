// The headless terminal emulator: it interprets a stream of terminal output
// into a screen of cells with a cursor, modes and a scrollback, and lets its
// owner read that screen back. It has no display of its own.
//
// Write feeds bytes to the parser on the caller's thread; each parsed action
// takes the terminal's reader-writer lock for itself (a stretch of printable
// text, colour changes, line ends and cursor positions without hooks takes
// it once), so a reader on
// another thread may see a write half applied.
// The write path must not be entered by two threads at once. Read accessors
// take the lock shared. Actions go through the middleware hook of the same
// name when one is installed. No operation reports an error: out-of-range
// rows, columns and counts are clamped or ignored.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <shared_mutex>  // std::shared_lock
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/io.h"
#include "base/result.h"
#include "headless-term/actions.h"
#include "headless-term/buffer.h"
#include "headless-term/cell.h"
#include "headless-term/color.h"
#include "headless-term/hyperlinks.h"
#include "headless-term/image_store.h"
#include "headless-term/middleware.h"
#include "headless-term/providers.h"
#include "headless-term/rwlock.h"
#include "headless-term/scrollback.h"

namespace vantel::term {

using TerminalMode = std::uint32_t;
inline constexpr TerminalMode ModeAppCursor = 0x1;         // DEC 1
inline constexpr TerminalMode ModeColumns132 = 0x2;        // DEC 3
inline constexpr TerminalMode ModeInsert = 0x4;            // ANSI 4
inline constexpr TerminalMode ModeOrigin = 0x8;            // DEC 6
inline constexpr TerminalMode ModeAutoWrap = 0x10;         // DEC 7
inline constexpr TerminalMode ModeCursorBlink = 0x20;      // DEC 12
inline constexpr TerminalMode ModeNewLine = 0x40;          // ANSI 20
inline constexpr TerminalMode ModeCursorVisible = 0x80;    // DEC 25
inline constexpr TerminalMode ModeMouseClick = 0x100;      // DEC 1000
inline constexpr TerminalMode ModeMouseDrag = 0x200;       // DEC 1002
inline constexpr TerminalMode ModeMouseMotion = 0x400;     // DEC 1003
inline constexpr TerminalMode ModeFocusEvents = 0x800;     // DEC 1004
inline constexpr TerminalMode ModeMouseUTF8 = 0x1000;      // DEC 1005
inline constexpr TerminalMode ModeMouseSGR = 0x2000;       // DEC 1006
inline constexpr TerminalMode ModeAltScroll = 0x4000;      // DEC 1007
inline constexpr TerminalMode ModeUrgency = 0x8000;        // DEC 1042
inline constexpr TerminalMode ModeAltScreen = 0x10000;     // DEC 1049
inline constexpr TerminalMode ModeBracketedPaste = 0x20000;  // DEC 2004
inline constexpr TerminalMode ModeKeypadApp = 0x40000;     // ESC = / ESC >

struct Cursor {
  int Row = 0;
  int Col = 0;  // may equal the column count: the pending-wrap position
  CursorStyle Style = kCursorBlinkingBlock;
  bool Visible = true;
};

struct SavedCursor {
  int Row = 0;
  int Col = 0;
  CellTemplate Attrs;
  bool OriginMode = false;
  int CharsetIndex = 0;
  std::array<Charset, 4> Charsets{};
};

// Shell-integration mark kinds (OSC 133 A, B, C, D).
inline constexpr int kMarkPromptStart = 0;
inline constexpr int kMarkCommandStart = 1;
inline constexpr int kMarkCommandExecuted = 2;
inline constexpr int kMarkCommandFinished = 3;

struct PromptMark {
  int Type = 0;
  std::int64_t Row = 0;  // absolute: the primary scrollback's lines come first
  int ExitCode = -1;
};

// Bounds on what remote output can make the terminal keep; the oldest
// entries are dropped first.
inline constexpr std::size_t kMaxTitleStack = 64;
inline constexpr std::size_t kMaxKeyboardModes = 64;
inline constexpr std::size_t kMaxPromptMarks = 10000;
inline constexpr std::size_t kMaxUserVars = 256;

class Terminal;
struct KittyCommand;
using Option = std::function<void(Terminal&)>;

Option WithSize(int rows, int cols);
Option WithScrollback(std::shared_ptr<ScrollbackProvider> scrollback);
Option WithMiddleware(const Middleware& m);
Option WithReflow(bool on);
// Where device replies go; without one they are discarded. The writer must
// outlive the terminal.
Option WithPtyWriter(base::Writer* w);
Option WithBellProvider(std::shared_ptr<BellProvider> p);
Option WithTitleProvider(std::shared_ptr<TitleProvider> p);
Option WithAPCProvider(std::shared_ptr<APCProvider> p);
Option WithPMProvider(std::shared_ptr<PMProvider> p);
Option WithSOSProvider(std::shared_ptr<SOSProvider> p);
Option WithClipboardProvider(std::shared_ptr<ClipboardProvider> p);
Option WithRecordingProvider(std::shared_ptr<RecordingProvider> p);
Option WithNotificationProvider(std::shared_ptr<NotificationProvider> p);
Option WithSemanticPromptHandler(std::shared_ptr<SemanticPromptHandler> p);
Option WithSizeProvider(std::shared_ptr<SizeProvider> p);

class Terminal {
 public:
  // New: 24 x 80 unless an option says otherwise; options apply in order.
  static std::unique_ptr<Terminal> New(std::initializer_list<Option> options = {});
  static std::unique_ptr<Terminal> New(const std::vector<Option>& options);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Records the bytes, then parses them; always returns data.size().
  base::Result<std::size_t> Write(std::string_view data);
  base::Result<std::size_t> WriteString(const std::string& text) { return Write(text); }

  // Changes the size (rows first). Sizes below 1 are ignored. Rows leaving
  // the top of the primary screen go to its scrollback and come back when it
  // grows; the scrolling region becomes the whole screen.
  void Resize(int rows, int cols);

  // --- read accessors (lock held shared) ---
  int Rows() const;
  int Cols() const;
  // The live cell of the active buffer, or null out of range. Read it from
  // the thread that feeds the terminal.
  const term::Cell* Cell(int row, int col) const;
  // The live cells of a row of the active buffer (Cols() of them), or none
  // out of range. Read them from the thread that feeds the terminal.
  std::span<const term::Cell> RowCells(int row) const;
  // The zero-width code points drawn with a cell of the active buffer after
  // its character (combining marks and the like); empty for most cells.
  std::u32string CellMarks(int row, int col) const;
  std::pair<int, int> CursorPos() const;
  bool CursorVisible() const;
  bool IsAlternateScreen() const;
  std::pair<int, int> ScrollRegion() const;  // top, bottom (exclusive)
  bool IsWrapped(int row) const;
  void SetWrapped(int row, bool on);  // lock held exclusively
  int ScrollbackLen() const;
  const Line* ScrollbackLine(int i) const;
  std::shared_ptr<term::ScrollbackProvider> ScrollbackProvider() const;
  // The text of the active screen: each row's content, joined with "\n" up
  // to the last row with content.
  std::string String() const;
  std::string LineContent(int row) const;

  // Further state, for tests and tools.
  TerminalMode Modes() const;
  term::Cursor GetCursor() const;
  CellTemplate Template() const;
  std::string Title() const;
  std::vector<std::string> TitleStack() const;
  std::string WorkingDir() const;
  std::unordered_map<std::string, std::string> UserVars() const;
  std::vector<PromptMark> PromptMarks() const;
  std::vector<std::uint8_t> KeyboardModes() const;
  int ModifyOtherKeys() const;
  std::optional<Color> ColorOverride(int index) const;
  std::optional<term::Hyperlink> CurrentHyperlink() const;
  // The hyperlink a cell refers to.
  std::optional<term::Hyperlink> HyperlinkOf(HyperlinkRef ref) const;
  bool TabStop(int col) const;
  // The image store, and the slice of an image a cell refers to.
  ImageManager& Images() { return images_; }
  std::optional<CellImage> ImageOf(ImageRef ref) const;

  // --- parsed actions ---
#define VANTEL_TERM_DECLARE_ACTION(hook, action, types, params, args) void action params;
  VANTEL_TERM_ACTIONS(VANTEL_TERM_DECLARE_ACTION)
#undef VANTEL_TERM_DECLARE_ACTION
  // The cell-size report (CSI 16 t); the one action without a hook.
  void CellSizePixels();

 private:
  class Dispatcher;
  friend class Dispatcher;
  Terminal();

#define VANTEL_TERM_DECLARE_INTERNAL(hook, action, types, params, args) void action##Internal params;
  VANTEL_TERM_ACTIONS(VANTEL_TERM_DECLARE_INTERNAL)
#undef VANTEL_TERM_DECLARE_INTERNAL

  // Text input with the lock held (the run forms too: the dispatcher holds
  // it); the run forms are the fast path for a run of characters when no
  // Input hook is installed.
  void InputLocked(char32_t r);
  void AttachMarkLocked(char32_t r);
  void InputAsciiRun(std::string_view run);
  void InputRuneRun(const char32_t* runes, std::size_t n);
  // The bodies of the actions that the dispatcher also runs under its held
  // lock when they have no hook: line feed, carriage return, backspace,
  // cursor position and erase in line.
  void LineFeedLocked();
  void CarriageReturnLocked() { cursor_.Col = 0; }
  void BackspaceLocked();
  void GotoLocked(int row, int col);
  void ClearLineLocked(int mode);
  void WrapLocked(int width);
  // The cursor one row down, scrolling the region from its bottom row.
  void LineDownLocked();
  // The screen row for a row asked for by a cursor position.
  int RowFromOriginLocked(int row) const;
  void ScrollActiveRegionUp(int n);
  // Re-wraps the primary screen and its scrollback to the new size (set in
  // rows_ and cols_ already) and moves the cursor and the saved cursor with
  // their characters (reflow.cc).
  void ReflowPrimary(int rows, int cols);
  void SetModeLocked(int mode, bool on);
  void SaveCursorLocked();
  void RestoreCursorLocked();
  void WriteResponse(std::string_view bytes);
  // Marks in used the table entries (above 0) that a cell of either screen
  // or the scrollback refers to, read from each cell by ref.
  void MarkReferenced(std::vector<bool>& used, std::size_t (*ref)(const term::Cell&)) const;
  void CollectHyperlinks(std::vector<bool>& used) const;
  std::pair<int, int> CellSizeLocked() const;
  void KittyGraphics(std::string_view data);
  void KittyTransmit(KittyCommand& cmd);
  void KittyDisplay(const KittyCommand& cmd);
  void KittyDelete(const KittyCommand& cmd);
  // Cell size in pixels for image placements: the provider's when both are
  // above 0, else 10 by 20.
  std::pair<int, int> ImageCellSize();
  // Writes the slices of a stored placement into the cells it covers,
  // scrolling first when it reaches below the region (lock held exclusively).
  void AssignImageToCellsLocked(ImagePlacement& placement, std::uint32_t image_width, std::uint32_t image_height,
                                int cell_width, int cell_height);
  void CollectImageSlices(std::vector<bool>& used) const;

  mutable RWLock mu_;
  int rows_ = 24;
  int cols_ = 80;
  std::unique_ptr<Buffer> primary_;
  std::unique_ptr<Buffer> alternate_;
  Buffer* active_ = nullptr;
  term::Cursor cursor_;
  std::optional<term::SavedCursor> saved_cursor_;
  int primary_rows_cut_on_alternate_ = 0;
  CellTemplate template_;
  std::array<Charset, 4> charsets_{};
  int active_charset_ = 0;
  int scroll_top_ = 0;
  int scroll_bottom_ = 24;
  TerminalMode modes_ = ModeAutoWrap | ModeCursorVisible;
  std::string title_;
  std::deque<std::string> title_stack_;
  std::unordered_map<int, Color> colors_;
  HyperlinkRef current_hyperlink_ = 0;
  HyperlinkTable hyperlinks_;
  ImageManager images_;
  ImageSliceTable slices_;
  std::deque<std::uint8_t> keyboard_modes_;
  int modify_other_keys_ = 0;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<term::ScrollbackProvider> scrollback_storage_;
  std::unique_ptr<Middleware> middleware_;
  base::Writer* pty_writer_ = nullptr;
  std::shared_ptr<BellProvider> bell_provider_;
  std::shared_ptr<TitleProvider> title_provider_;
  std::shared_ptr<APCProvider> apc_provider_;
  std::shared_ptr<PMProvider> pm_provider_;
  std::shared_ptr<SOSProvider> sos_provider_;
  std::shared_ptr<ClipboardProvider> clipboard_provider_;
  std::shared_ptr<RecordingProvider> recording_provider_;
  std::shared_ptr<NotificationProvider> notification_provider_;
  std::shared_ptr<SemanticPromptHandler> semantic_prompt_handler_;
  std::shared_ptr<SizeProvider> size_provider_;
  bool reflow_ = false;
  std::deque<PromptMark> prompt_marks_;
  std::string working_dir_;
  std::unordered_map<std::string, std::string> user_vars_;
  std::deque<std::string> user_var_order_;  // oldest first, for the cap
  // A row of the cell InputAsciiRun writes (its character aside), filled
  // again when the attributes change.
  std::vector<term::Cell> ascii_row_;
  std::uint64_t ascii_words_[3] = {};  // that cell as InputAsciiRun builds it
  bool sixel_enabled_ = true;
  bool kitty_enabled_ = true;

  friend Option WithSize(int, int);
  friend Option WithScrollback(std::shared_ptr<term::ScrollbackProvider>);
  friend Option WithMiddleware(const Middleware&);
  friend Option WithReflow(bool);
  friend Option WithPtyWriter(base::Writer*);
  friend Option WithBellProvider(std::shared_ptr<BellProvider>);
  friend Option WithTitleProvider(std::shared_ptr<TitleProvider>);
  friend Option WithAPCProvider(std::shared_ptr<APCProvider>);
  friend Option WithPMProvider(std::shared_ptr<PMProvider>);
  friend Option WithSOSProvider(std::shared_ptr<SOSProvider>);
  friend Option WithClipboardProvider(std::shared_ptr<ClipboardProvider>);
  friend Option WithRecordingProvider(std::shared_ptr<RecordingProvider>);
  friend Option WithNotificationProvider(std::shared_ptr<NotificationProvider>);
  friend Option WithSemanticPromptHandler(std::shared_ptr<SemanticPromptHandler>);
  friend Option WithSizeProvider(std::shared_ptr<SizeProvider>);
};

// Whether long runs of plain text may take the wide stores where the
// processor has them (the default); for tests, which check the other path
// on such a processor too. Process-wide.
void UseWideTextStores(bool on);

}  // namespace vantel::term
