/*
 * Builds a terminal from options, feeds it input, answers queries about its state and changes its
 * size. New applies the options first and then creates both screen buffers and the dispatcher,
 * which receives the bytes given to Write. One mutex, mu_, guards the screen state: accessors take
 * it shared, while SetWrapped and Resize take it exclusively. active_ points at whichever of the
 * primary and alternate buffers is shown, and the scrollback that queries read belongs to the
 * primary one. Resize keeps screens, cursors, margins and scrollback consistent with each other.
 */
#include "headless-term/terminal.h"

#include <algorithm>
#include <mutex>

#include "headless-term/dispatch.h"

namespace vantel::term {

// --- options ---------------------------------------------------------------

Option WithSize(int rows, int cols) {
  // An option is a function that New runs on the terminal before its buffers exist, so setting the
  // size here is enough to size both screens.
  return [rows, cols](Terminal& t) {
    t.rows_ = rows;
    t.cols_ = cols;
  };
}
Option WithScrollback(std::shared_ptr<term::ScrollbackProvider> scrollback) {
  return [scrollback](Terminal& t) { t.scrollback_storage_ = scrollback; };
}
Option WithMiddleware(const Middleware& m) {
  // Each use merges into the same Middleware object, so several of these options add up, whereas
  // the other options replace the value set before.
  return [m](Terminal& t) {
    if (!t.middleware_) t.middleware_ = std::make_unique<Middleware>();
    t.middleware_->Merge(m);
  };
}
Option WithReflow(bool on) {
  return [on](Terminal& t) { t.reflow_ = on; };
}
// The terminal keeps the bare pointer and does not own the writer, so the writer has to stay alive
// for as long as the terminal may send responses.
Option WithPtyWriter(base::Writer* w) {
  return [w](Terminal& t) { t.pty_writer_ = w; };
}
// Generates one option function per provider. The pointer is stored as given, null included, in
// place of whatever the constructor put there.
#define VANTEL_TERM_PROVIDER_OPTION(name, type, field) \
  Option name(std::shared_ptr<type> p) {               \
    return [p](Terminal& t) { t.field = p; };          \
  }
VANTEL_TERM_PROVIDER_OPTION(WithBellProvider, BellProvider, bell_provider_)
VANTEL_TERM_PROVIDER_OPTION(WithTitleProvider, TitleProvider, title_provider_)
VANTEL_TERM_PROVIDER_OPTION(WithAPCProvider, APCProvider, apc_provider_)
VANTEL_TERM_PROVIDER_OPTION(WithPMProvider, PMProvider, pm_provider_)
VANTEL_TERM_PROVIDER_OPTION(WithSOSProvider, SOSProvider, sos_provider_)
VANTEL_TERM_PROVIDER_OPTION(WithClipboardProvider, ClipboardProvider, clipboard_provider_)
VANTEL_TERM_PROVIDER_OPTION(WithRecordingProvider, RecordingProvider, recording_provider_)
VANTEL_TERM_PROVIDER_OPTION(WithNotificationProvider, NotificationProvider, notification_provider_)
VANTEL_TERM_PROVIDER_OPTION(WithSemanticPromptHandler, SemanticPromptHandler, semantic_prompt_handler_)
VANTEL_TERM_PROVIDER_OPTION(WithSizeProvider, SizeProvider, size_provider_)
#undef VANTEL_TERM_PROVIDER_OPTION

// --- construction ----------------------------------------------------------

Terminal::Terminal()
    : bell_provider_(std::make_shared<NoopBell>()),
      title_provider_(std::make_shared<NoopTitle>()),
      apc_provider_(std::make_shared<NoopAPC>()),
      pm_provider_(std::make_shared<NoopPM>()),
      sos_provider_(std::make_shared<NoopSOS>()),
      clipboard_provider_(std::make_shared<NoopClipboard>()),
      recording_provider_(std::make_shared<NoopRecording>()),
      notification_provider_(std::make_shared<NoopNotification>()) {}

Terminal::~Terminal() = default;

std::unique_ptr<Terminal> Terminal::New(std::initializer_list<Option> options) {
  return New(std::vector<Option>(options));
}

// The order matters: options first, then the size check, then the buffers that use the size and
// scrollback, and last the dispatcher, which is handed the finished terminal. Cursor, template,
// margins and modes are set after the options, so an option cannot preset them.
std::unique_ptr<Terminal> Terminal::New(const std::vector<Option>& options) {
  std::unique_ptr<Terminal> t(new Terminal());
  for (const Option& o : options) {
    // An empty function in the list is skipped, since calling it would throw.
    if (o) o(*t);
  }
  // A size the buffers cannot hold falls back to the standard one.
  if (t->rows_ < 1 || t->cols_ < 1) {
    // Both dimensions are replaced even if one was usable: 0 by 132 becomes 24 by 80.
    t->rows_ = 24;
    t->cols_ = 80;
  }
  if (!t->scrollback_storage_) t->scrollback_storage_ = std::make_shared<NoopScrollback>();
  t->primary_ = std::make_unique<Buffer>(t->rows_, t->cols_, t->scrollback_storage_);
  // The alternate screen gets a scrollback that keeps nothing, so rows scrolled off it are gone
  // and do not mix with the primary screen's history.
  t->alternate_ = std::make_unique<Buffer>(t->rows_, t->cols_, std::make_shared<NoopScrollback>());
  t->active_ = t->primary_.get();
  t->cursor_ = term::Cursor{};
  t->template_ = CellTemplate{};
  t->scroll_top_ = 0;
  // The bottom margin is exclusive: a region of 0 to 24 covers rows 0 to 23.
  t->scroll_bottom_ = t->rows_;
  t->modes_ = ModeAutoWrap | ModeCursorVisible;
  t->dispatcher_ = std::make_unique<Dispatcher>(*t);
  return t;
}

// --- write path ------------------------------------------------------------

base::Result<std::size_t> Terminal::Write(std::string_view data) {
  // Recording comes before dispatch, so the recorder sees the raw bytes ahead of their effects.
  if (recording_provider_) recording_provider_->Record(data);
  // mu_ is not held here, because handlers reached from the dispatcher, such as
  // SixelReceivedInternal, lock it themselves and would otherwise block on their own thread.
  dispatcher_->Feed(data);
  return data.size();
}

void Terminal::WriteResponse(std::string_view bytes) {
  base::Writer* w;
  {
    std::shared_lock lock(mu_);
    // Only the pointer is read under the lock. The write happens after it is released, so a slow
    // writer does not hold up readers or a resize.
    w = pty_writer_;
  }
  if (w != nullptr) (void)w->Write(bytes);
}

// --- read accessors --------------------------------------------------------

int Terminal::Rows() const {
  std::shared_lock lock(mu_);
  return rows_;
}

int Terminal::Cols() const {
  std::shared_lock lock(mu_);
  return cols_;
}

// The lock covers the lookup alone. The pointer refers to the live buffer, so the caller must not
// keep it across a write or a resize.
const term::Cell* Terminal::Cell(int row, int col) const {
  std::shared_lock lock(mu_);
  return active_->At(row, col);
}

std::span<const term::Cell> Terminal::RowCells(int row) const {
  std::shared_lock lock(mu_);
  // A row outside the screen gives an empty span, so callers can loop over the result without a
  // check of their own.
  if (row < 0 || row >= active_->Rows()) return {};
  return active_->RowCells(row);
}

std::u32string Terminal::CellMarks(int row, int col) const {
  std::shared_lock lock(mu_);
  return std::u32string(active_->Marks(row, col));
}

std::pair<int, int> Terminal::CursorPos() const {
  std::shared_lock lock(mu_);
  return {cursor_.Row, cursor_.Col};
}

bool Terminal::CursorVisible() const {
  std::shared_lock lock(mu_);
  return cursor_.Visible;
}

bool Terminal::IsAlternateScreen() const {
  std::shared_lock lock(mu_);
  return active_ == alternate_.get();
}

std::pair<int, int> Terminal::ScrollRegion() const {
  std::shared_lock lock(mu_);
  return {scroll_top_, scroll_bottom_};
}

bool Terminal::IsWrapped(int row) const {
  std::shared_lock lock(mu_);
  return active_->Wrapped(row);
}

void Terminal::SetWrapped(int row, bool on) {
  std::unique_lock lock(mu_);
  active_->SetWrapped(row, on);
}

int Terminal::ScrollbackLen() const {
  std::shared_lock lock(mu_);
  // Reads the primary buffer even while the alternate screen is shown, so the history length does
  // not depend on which screen is up.
  term::ScrollbackProvider* sb = primary_->Scrollback();
  return sb ? sb->Len() : 0;
}

// The line still belongs to the scrollback. A later push to a full MemoryScrollback swaps other
// cells into that same line, so copy what has to last.
const Line* Terminal::ScrollbackLine(int i) const {
  std::shared_lock lock(mu_);
  term::ScrollbackProvider* sb = primary_->Scrollback();
  return sb ? sb->Line(i) : nullptr;
}

// The returned pointer keeps the scrollback alive, but calls made through it are not covered by
// mu_.
std::shared_ptr<term::ScrollbackProvider> Terminal::ScrollbackProvider() const {
  std::shared_lock lock(mu_);
  return primary_->ScrollbackPtr();
}

std::string Terminal::LineContent(int row) const {
  std::shared_lock lock(mu_);
  return active_->LineContent(row);
}

std::string Terminal::String() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> lines;
  // Tracks the last row with text so that trailing empty rows are left out while inner ones stay:
  // "a", "", "b", "" gives "a\n\nb". At -1 no row had text and the result is empty.
  int last = -1;
  for (int r = 0; r < active_->Rows(); ++r) {
    lines.push_back(active_->LineContent(r));
    if (!lines.back().empty()) last = r;
  }
  std::string out;
  for (int r = 0; r <= last; ++r) {
    if (r > 0) out += '\n';
    out += lines[static_cast<std::size_t>(r)];
  }
  return out;
}

TerminalMode Terminal::Modes() const {
  std::shared_lock lock(mu_);
  return modes_;
}

term::Cursor Terminal::GetCursor() const {
  std::shared_lock lock(mu_);
  return cursor_;
}

CellTemplate Terminal::Template() const {
  std::shared_lock lock(mu_);
  return template_;
}

std::string Terminal::Title() const {
  std::shared_lock lock(mu_);
  return title_;
}

std::vector<std::string> Terminal::TitleStack() const {
  std::shared_lock lock(mu_);
  return {title_stack_.begin(), title_stack_.end()};
}

std::string Terminal::WorkingDir() const {
  std::shared_lock lock(mu_);
  return working_dir_;
}

std::unordered_map<std::string, std::string> Terminal::UserVars() const {
  std::shared_lock lock(mu_);
  return user_vars_;
}

std::vector<PromptMark> Terminal::PromptMarks() const {
  std::shared_lock lock(mu_);
  return {prompt_marks_.begin(), prompt_marks_.end()};
}

std::vector<std::uint8_t> Terminal::KeyboardModes() const {
  std::shared_lock lock(mu_);
  return {keyboard_modes_.begin(), keyboard_modes_.end()};
}

int Terminal::ModifyOtherKeys() const {
  std::shared_lock lock(mu_);
  return modify_other_keys_;
}

std::optional<Color> Terminal::ColorOverride(int index) const {
  std::shared_lock lock(mu_);
  auto it = colors_.find(index);
  if (it == colors_.end()) return std::nullopt;
  return it->second;
}

std::optional<term::Hyperlink> Terminal::CurrentHyperlink() const {
  std::shared_lock lock(mu_);
  const term::Hyperlink* h = hyperlinks_.Get(current_hyperlink_);
  if (!h) return std::nullopt;
  // Returns a copy, because a pointer into the link table would no longer be protected once the
  // lock is released.
  return *h;
}

std::optional<term::Hyperlink> Terminal::HyperlinkOf(HyperlinkRef ref) const {
  std::shared_lock lock(mu_);
  const term::Hyperlink* h = hyperlinks_.Get(ref);
  if (!h) return std::nullopt;
  return *h;
}

bool Terminal::TabStop(int col) const {
  std::shared_lock lock(mu_);
  return active_->TabStop(col);
}

// Sets used[e] for each table entry e that some cell refers to, with ref choosing which reference
// of the cell to read. Entry 0 stands for no reference, and entries past the end of used are
// ignored. It takes no lock itself and does not clear flags, so several passes can share one
// vector. It visits both screens and the whole scrollback, so its cost grows with the history.
void Terminal::MarkReferenced(std::vector<bool>& used, std::size_t (*ref)(const term::Cell&)) const {
  auto mark = [&used, ref](const term::Cell& c) {
    const std::size_t e = ref(c);
    if (e != 0 && e < used.size()) used[e] = true;
  };
  for (const Buffer* b : {primary_.get(), alternate_.get()}) {
    for (int r = 0; r < b->Rows(); ++r) {
      for (const term::Cell& c : b->RowCells(r)) mark(c);
    }
  }
  if (term::ScrollbackProvider* sb = primary_->Scrollback()) {
    for (int i = 0; i < sb->Len(); ++i) {
      if (const Line* l = sb->Line(i)) {
        for (const term::Cell& c : *l) mark(c);
      }
    }
  }
}

void Terminal::CollectHyperlinks(std::vector<bool>& used) const {
  MarkReferenced(used, [](const term::Cell& c) -> std::size_t { return c.Hyperlink; });
  // The link being written may not be in any cell yet, so it is marked separately; otherwise it
  // would look unused.
  if (current_hyperlink_ < used.size()) used[current_hyperlink_] = true;
}

// --- scrolling at the margins ----------------------------------------------

void Terminal::ScrollActiveRegionUp(int n) {
  if (n == 1 && scroll_top_ == 0 && scroll_bottom_ == active_->Rows()) {
    active_->ScrollScreenUpOne();  // a line feed at the bottom, the commonest scroll
  } else {
    active_->ScrollUp(scroll_top_, scroll_bottom_, n);
  }
  // Only a scroll of the whole primary screen counts here. Scrolling inside margins, or on the
  // alternate screen, leaves the count of cut rows alone.
  if (active_ == primary_.get() && scroll_top_ == 0 && scroll_bottom_ == rows_ && n > 0) {
    // Each scrolled row uses up one row that Resize would otherwise give back blank. With 4
    // counted, a scroll of 3 leaves 1 and another brings it to 0; from then on a taller screen
    // takes its rows from the scrollback.
    primary_rows_cut_on_alternate_ = std::max(0, primary_rows_cut_on_alternate_ - std::min(scroll_bottom_, n));
  }
}

// --- resize ----------------------------------------------------------------

void Terminal::Resize(int rows, int cols) {
  if (rows <= 0 || cols <= 0) return;
  // Held to the end, since size, buffers, cursors and margins disagree with each other between the
  // steps below.
  std::unique_lock lock(mu_);
  const int old_rows = rows_;
  const bool on_alt = active_ == alternate_.get();
  // A width change with reflow on re-wraps the primary screen; a height
  // change alone moves whole rows to and from the scrollback.
  const bool reflowing = reflow_ && cols != cols_;
  // The primary screen's cursor: the live one, or the saved one while the
  // alternate screen is shown (which may be absent).
  auto tracked_row = [&]() -> int* {
    if (!on_alt) return &cursor_.Row;
    // While the alternate screen is shown, cursor_ belongs to it, so the primary screen's position
    // is the saved one. Callers must handle null.
    return saved_cursor_ ? &saved_cursor_->Row : nullptr;
  };
  // A shorter alternate screen keeps the cursor's row, as a terminal's
  // does: the rows above it go, only as many as it needs, then those below.
  if (on_alt && rows < old_rows && cursor_.Row >= rows) {
    // With the cursor on row 22 and 20 rows to come, n is 3 and the cursor ends on row 19, the new
    // last row. This must happen before the buffer is resized, while those rows still exist.
    const int n = cursor_.Row - rows + 1;
    alternate_->ScrollUp(0, old_rows, n);
    cursor_.Row -= n;
  }
  if (!reflowing && rows < old_rows) {
    int d = old_rows - rows;
    int* row = tracked_row();
    // If the cursor would fall off the bottom, the primary screen scrolls by the full difference,
    // which sends the top rows to the scrollback. Otherwise the bottom rows are simply cut when
    // the buffer is resized.
    if (row != nullptr && *row >= rows) {
      primary_->ScrollUp(0, old_rows, d);
      *row = std::max(0, *row - d);
    } else if (on_alt) {
      // Remembers how many bottom rows were cut behind the alternate screen, so that growing again
      // gives them back as blanks before any history is taken.
      primary_rows_cut_on_alternate_ += d;
    }
  }
  rows_ = rows;
  cols_ = cols;
  if (reflowing) {
    ReflowPrimary(rows, cols);
  } else {
    primary_->Resize(rows, cols);
  }
  alternate_->Resize(rows, cols);
  if (!reflowing && rows > old_rows) {
    int g = rows - old_rows;
    // Cut rows are repaid first: with 4 cut and a growth of 6, m is 4 and at most 2 lines come
    // from the scrollback.
    int m = std::min(primary_rows_cut_on_alternate_, g);
    primary_rows_cut_on_alternate_ -= m;
    std::vector<std::pair<Line, bool>> taken;
    if (term::ScrollbackProvider* sb = primary_->Scrollback(); sb && g - m > 0) {
      int want = std::min(g - m, sb->Len());
      // Flags are fetched only with reflow on and a scrollback that keeps them; otherwise the
      // returning rows count as not wrapped.
      WrapScrollbackProvider* wsb = reflow_ ? sb->AsWrap() : nullptr;
      for (int k = 0; k < want; ++k) {
        if (wsb) {
          auto p = wsb->PopWrapped();
          if (!p) break;
          taken.push_back(std::move(*p));
        } else {
          auto l = sb->Pop();
          if (!l) break;
          taken.emplace_back(std::move(*l), false);
        }
      }
      // Popping yields the newest line first, while the screen needs the oldest at the top.
      std::reverse(taken.begin(), taken.end());
    }
    int n = static_cast<int>(taken.size());
    if (n > 0) {
      // The buffer already has its new height, and n is at most the number of rows gained, so the
      // rows pushed off the bottom are ones the resize has just added.
      primary_->ScrollDown(0, rows, n);
      for (int k = 0; k < n; ++k) {
        std::span<term::Cell> dst = primary_->RowCells(k);
        const Line& src = taken[static_cast<std::size_t>(k)].first;
        // A stored line may be wider or narrower than the screen now is. Extra cells are left out,
        // and a short line leaves the rest of the row untouched.
        for (std::size_t c = 0; c < src.size() && c < dst.size(); ++c) {
          dst[c] = src[c];
          dst[c].Flags |= CellFlagDirty;
          dst[c].hasMarks = false;  // the scrollback keeps no marks
        }
        primary_->SetWrapped(k, taken[static_cast<std::size_t>(k)].second);
      }
      // The text moved down by n rows, so the primary screen's cursor moves with it.
      if (int* row = tracked_row()) *row += n;
    }
  }
  // A reflow of the shown primary screen has placed the cursor itself, and
  // may leave it at the pending-wrap column (equal to cols).
  if (!reflowing || on_alt) {
    // With the alternate screen shown, the live cursor is not the one a reflow places, so it is
    // clamped even then.
    cursor_.Row = std::clamp(cursor_.Row, 0, rows_ - 1);
    cursor_.Col = std::clamp(cursor_.Col, 0, cols_ - 1);
  }
  if (on_alt && saved_cursor_ && !reflowing) {
    saved_cursor_->Row = std::clamp(saved_cursor_->Row, 0, rows_ - 1);
    saved_cursor_->Col = std::clamp(saved_cursor_->Col, 0, cols_ - 1);
  }
  // The old margins may lie outside the new height, so the region goes back to the full screen on
  // each resize.
  scroll_top_ = 0;
  scroll_bottom_ = rows_;
}

}  // namespace vantel::term
