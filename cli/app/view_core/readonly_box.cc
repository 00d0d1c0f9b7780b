/*
 * Asks a viewer whether to take write and keeps the text that goes into the composer if the answer
 * is yes. readOnlyBoxAnswer feeds key bytes to a panelSelect until one decides, while
 * readOnlyBoxState holds the staged key under mu. The key is staged first, marked by stage() or
 * answered(), and handed out once by takeGrant().
 */
#include "cli/app/view_core/readonly_box.h"

#include "base/clock.h"
#include "cli/internal/keys/key_source/key_source.h"

namespace vantel::app::view_core {
using panels::kPanelNo;

namespace {

constexpr unsigned char kChord = 0x1d;  // Ctrl+]
constexpr base::Duration kBoxKeyWait = 250 * base::kMillisecond;

}  // namespace

void readOnlyBoxState::setKey(std::string text) {
  std::lock_guard lk(mu);
  key = std::move(text);
  openOnGrant = false;
}

void readOnlyBoxState::stage(std::string text) {
  std::lock_guard lk(mu);
  key = std::move(text);
  openOnGrant = true;
}

void readOnlyBoxState::restage(std::string text) {
  std::lock_guard lk(mu);
  // Without the mark a late edit is dropped, so it cannot bring back a key already taken.
  if (openOnGrant) key = std::move(text);
}

void readOnlyBoxState::answered(bool yes) {
  std::lock_guard lk(mu);
  openOnGrant = yes;
}

std::pair<std::string, bool> readOnlyBoxState::takeGrant() {
  std::lock_guard lk(mu);
  std::pair<std::string, bool> out{std::move(key), openOnGrant};
  // A moved-from string has an unspecified value, so it is cleared for the next call.
  key.clear();
  openOnGrant = false;
  return out;
}

bool readOnlyBoxState::opensWithDraft() const {
  std::lock_guard lk(mu);
  return openOnGrant && !key.empty();
}

bool readOnlyBoxState::isUp() const {
  std::lock_guard lk(mu);
  return up;
}

panels::panelSelect readOnlyBoxSelect() {
  panels::panelSelect sel;
  sel.count = 3;
  sel.detach = true;
  sel.selected = 0;
  return sel;
}

int readOnlyBoxAnswer(key_source::DeadlineKeySource& keys, base::Clock& clock, const std::function<bool()>& ended,
                      const std::function<void(int)>& moved) {
  panels::panelSelect sel = readOnlyBoxSelect();
  for (;;) {
    if (ended && ended()) return kPanelNo;
    // The short wait lets ended() be asked again while no key comes.
    const key_source::TimedByte got = keys.nextUntil(clock.Now().Add(kBoxKeyWait));
    if (!got.byte) {
      if (!got.timed_out) return kPanelNo;
      // An Esc, or an Esc and a string introducer, left alone means no.
      if (sel.heldIntro != 0) {
        sel.reset();
        return kPanelNo;
      }
      continue;
    }
    // Tested before feed(), so it refuses even in the middle of an escape sequence.
    if (*got.byte == kChord) return kPanelNo;
    const panels::PanelStep step = sel.feed(*got.byte, [&] { return keys.escIsBare(); });
    if (step.done) return step.answer;
    if (moved) moved(sel.selected);
  }
}

}  // namespace vantel::app::view_core
