// Where the harness view joins the attach: the composer's process-wide
// joints (the first look at every command, the composer-stays-open rule, a
// plain line messaged to the shown harness) and each record's handlers of
// `/history` and `/switch` and its harness hooks. The attach's feature
// table takes the rest (streamInitLine, onHarnessStreamDrop, runViewSwap,
// withShownTarget) from the attach's wiring.
#pragma once

#include <memory>

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::harness_view {

// Fills the composer's view hooks; once for the process, before any attach.
void InstallHarnessView();

// Fills the record's harness handlers before its first stream: `/history`
// pages the shown harness and `/switch` takes a harness ref, each handing
// on to the process's own handler otherwise; the pane writer of a shown
// harness. The harness picker hook (hooks.run_picker) is left to the picker.
void WireHarnessView(const std::shared_ptr<attach::AttachSession>& s);

}  // namespace vantel::app::harness_view
