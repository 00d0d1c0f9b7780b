// The picker's key table: what each key byte does, by where the cursor is
// (auth row, new-session row, an entry, a harness row), the tab, and whether
// a search is being typed. Bytes go through the pass's ArrowReader one at a
// time; an Esc is bare only when no sequence follows it in the bytes already
// received (nothing is waited for).
#pragma once

#include <string_view>

#include "cli/app/picker/picker_run.h"

namespace vantel::app::picker {

// One key byte; a done outcome ends the run.
PickerOutcome OnPickerKey(PickerPass& pass, unsigned char b);

// Whether an Esc byte is bare: the reader is idle and the next pending byte
// (if any) starts no escape sequence.
bool IsBareEsc(const key_parse::ArrowReader& arrows, std::string_view pending);

// The box key (g, and b or g on the quota tab): the box picker over the
// picker's keys and screen. Esc or no pick leaves the list as it was (its
// box identity read again); a pick moves the run to the picked box.
void OnBoxKey(PickerPass& pass);

// The relay key (l, in the list and the pairing view): over a route through
// relays, the quick relay switch; a relay pinned there is reset at the relay
// daemon. The picker is drawn again either way.
void OnRelayKey(PickerPass& pass);

// The pin notice: "pinned " / "unpinned " and the first 8 characters of the
// entry's sid (its local id without one).
std::string PinNotice(bool pinned, const vantel::picker::Entry& e);

}  // namespace vantel::app::picker
