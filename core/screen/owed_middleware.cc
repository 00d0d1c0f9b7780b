// The owed-row hooks. They run on the thread that feeds the model, before
// the emulator takes its lock for the action, and read the cursor, the
// region and the active screen through the emulator's own locked readers.
#include "core/screen/owed_middleware.h"

#include <algorithm>
#include <cstddef>

namespace vantel::screen {
namespace {

bool OnPrimary(const owedHost& h) { return h.tee != nullptr && h.t != nullptr && !h.t->IsAlternateScreen(); }

}  // namespace

std::pair<term::Line, bool> gridRow(const term::Terminal& t, int r) {
  std::pair<term::Line, bool> out;
  out.first.resize(static_cast<std::size_t>(std::max(t.Cols(), 0)), term::Cell{});
  const std::span<const term::Cell> cells = t.RowCells(r);
  std::copy_n(cells.begin(), std::min(cells.size(), out.first.size()), out.first.begin());
  out.second = t.IsWrapped(r);
  return out;
}

void settleOwed(const owedHost& h) {
  if (h.tee == nullptr || h.t == nullptr) return;
  const term::Terminal& t = *h.t;
  h.tee->settleOwed(t.Rows(), !t.IsAlternateScreen(), [&t](int r) { return gridRow(t, r); });
}

void syncOwedRegion(const owedHost& h) {
  if (h.tee == nullptr || h.t == nullptr) return;
  const auto [top, bottom] = h.t->ScrollRegion();
  h.tee->setRegion(top, bottom, !h.t->IsAlternateScreen());
}

void dropOwedAtCursor(const owedHost& h) {
  if (!OnPrimary(h)) return;
  h.tee->dropOwedRow(h.t->CursorPos().first);
}

term::Middleware owedMiddleware(std::shared_ptr<owedHost> host) {
  term::Middleware m;
  // Each hook holds the host; the emulator owns the hooks and the model
  // keeps the host for as long as the emulator lives.
  m.ClearScreen = [host](int mode, const term::Continuation<int>& next) {
    if (OnPrimary(*host)) {
      const int row = host->t->CursorPos().first;
      if (mode == 0) {
        host->tee->dropOwedFrom(row);
      } else if (mode == 1) {
        host->tee->dropOwedThrough(row);
      } else {
        host->tee->dropAllOwed();
      }
    }
    next(mode);
  };
  m.ClearLine = [host](int mode, const term::Continuation<int>& next) {
    dropOwedAtCursor(*host);
    next(mode);
  };
  m.EraseChars = [host](int n, const term::Continuation<int>& next) {
    dropOwedAtCursor(*host);
    next(n);
  };
  m.DeleteChars = [host](int n, const term::Continuation<int>& next) {
    dropOwedAtCursor(*host);
    next(n);
  };
  m.ResetState = [host](const term::Continuation<>& next) {
    if (OnPrimary(*host)) host->tee->dropAllOwed();
    next();
    syncOwedRegion(*host);
  };
  // The emulator does nothing for a count below 1, so neither do these.
  m.DeleteLines = [host](int n, const term::Continuation<int>& next) {
    if (n >= 1 && OnPrimary(*host)) {
      const int row = host->t->CursorPos().first;
      const auto [top, bottom] = host->t->ScrollRegion();
      // At the top row the deleted lines scroll into the scrollback, where
      // the tee meets them as they arrive.
      if (row > 0 && row >= top && row < bottom) host->tee->deleteOwedLines(row, n, bottom);
    }
    next(n);
  };
  m.InsertBlankLines = [host](int n, const term::Continuation<int>& next) {
    if (n >= 1 && OnPrimary(*host)) {
      const int row = host->t->CursorPos().first;
      const auto [top, bottom] = host->t->ScrollRegion();
      if (row >= top && row < bottom) host->tee->insertOwedLines(row, n, bottom);
    }
    next(n);
  };
  m.ScrollDown = [host](int n, const term::Continuation<int>& next) {
    if (n >= 1 && OnPrimary(*host)) {
      const auto [top, bottom] = host->t->ScrollRegion();
      host->tee->insertOwedLines(top, n, bottom);
    }
    next(n);
  };
  m.ReverseIndex = [host](const term::Continuation<>& next) {
    if (OnPrimary(*host)) {
      const int row = host->t->CursorPos().first;
      const auto [top, bottom] = host->t->ScrollRegion();
      if (row == top) host->tee->insertOwedLines(top, 1, bottom);
    }
    next();
  };
  m.SetScrollingRegion = [host](int top, int bottom, const term::Continuation<int, int>& next) {
    next(top, bottom);
    syncOwedRegion(*host);
  };
  m.SetMode = [host](int mode, const term::Continuation<int>& next) {
    next(mode);
    syncOwedRegion(*host);
  };
  m.UnsetMode = [host](int mode, const term::Continuation<int>& next) {
    next(mode);
    syncOwedRegion(*host);
  };
  return m;
}

}  // namespace vantel::screen
