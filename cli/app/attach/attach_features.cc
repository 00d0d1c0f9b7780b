/*
 * Holds the process's one table of attach hooks, tells which of them are still empty, and lets a
 * scope swap the whole table and put it back. Callers reach the table by reference, so a fill or a
 * swap shows at the next hook call. The scoped swap moves the current table aside and returns it
 * on destruction, so nested swaps must end in reverse order. No lock guards the table: fill or
 * swap it while no other thread is calling hooks.
 */
#include "cli/app/attach/attach_features.h"

#include <functional>
#include <utility>

namespace vantel::app::attach {

AttachFeatures& ActiveAttachFeatures() {
  // Being local to the function, the table is built on first use, so an initializer in another
  // source file can fill it before main without depending on the order of static initialization.
  static AttachFeatures features;
  return features;
}

// Tests each hook for a target and calls none. A default-built table gives 106 names, a fully
// filled one an empty vector. The names view string literals, so they stay valid after the table
// is replaced.
std::vector<std::string_view> AttachFeatures::Unfilled() const {
  // Every member is a std::function, all of one size: a hook added above
  // without its line here changes the size and stops the build.
  static_assert(sizeof(AttachFeatures) == 106 * sizeof(std::function<void()>),
                "every hook of AttachFeatures is listed in Unfilled");
  std::vector<std::string_view> out;
  // The hooks differ in signature, so the parameter is generic; each one converts to false while
  // it holds no callable.
  auto check = [&out](std::string_view name, const auto& hook) {
    if (!hook) out.push_back(name);
  };
  // The assertion compares the struct's size with a number, not with these calls: a new hook needs
  // both its line here and 106 raised to 107, and a removed one the reverse.
  check("remoteUnderstandsPasteMarkers", remoteUnderstandsPasteMarkers);
  check("answerRoomEvent", answerRoomEvent);
  check("StartRoomWatch", StartRoomWatch);
  check("runCommandLine", runCommandLine);
  check("saveDraft", saveDraft);
  check("enterComposer", enterComposer);
  check("recallHistory", recallHistory);
  check("completeComposerLine", completeComposerLine);
  check("handlePasteComplete", handlePasteComplete);
  check("relocatePlaceholder", relocatePlaceholder);
  check("reholdPromptAfterClose", reholdPromptAfterClose);
  check("repaintBottomPromptAfterClamp", repaintBottomPromptAfterClamp);
  check("dismissPrompt", dismissPrompt);
  check("spawnTrellComposer", spawnTrellComposer);
  check("openNoticeEvent", openNoticeEvent);
  check("dismissChainNotice", dismissChainNotice);
  check("WireReconnectBox", WireReconnectBox);
  check("routeStatus", routeStatus);
  check("reconnectBoxModel", reconnectBoxModel);
  check("paintReconnectStrip", paintReconnectStrip);
  check("endReconnectKeys", endReconnectKeys);
  check("hideReconnectBox", hideReconnectBox);
  check("applyReconnectEvent", applyReconnectEvent);
  check("HandleVerdict", HandleVerdict);
  check("SettleVerdictBox", SettleVerdictBox);
  check("CloseOutcomeFor", CloseOutcomeFor);
  check("RestartDrop", RestartDrop);
  check("SettleTakenDrop", SettleTakenDrop);
  check("OnDropClosed", OnDropClosed);
  check("KeepFirstOpenLines", KeepFirstOpenLines);
  check("NotePrimaryCursor", NotePrimaryCursor);
  check("PickedHistoryDue", PickedHistoryDue);
  check("KeepPickerHistory", KeepPickerHistory);
  check("ShowCreateNote", ShowCreateNote);
  check("LiveTag", LiveTag);
  check("UptimeTag", UptimeTag);
  check("RearmCarrierWatch", RearmCarrierWatch);
  check("OnCarrierEvent", OnCarrierEvent);
  check("FlushCarrierHold", FlushCarrierHold);
  check("RetryAsk", RetryAsk);
  check("DialUnlessLocked", DialUnlessLocked);
  check("armDock", armDock);
  check("engageDock", engageDock);
  check("toggleDock", toggleDock);
  check("moveFocus", moveFocus);
  check("releaseDockAtExit", releaseDockAtExit);
  check("applyDockResize", applyDockResize);
  check("dockRepaintMode", dockRepaintMode);
  check("paintDockStripMode", paintDockStripMode);
  check("assertDockRegion", assertDockRegion);
  check("clampRows", clampRows);
  check("dockChunkWrapLocked", dockChunkWrapLocked);
  check("drawDockedBox", drawDockedBox);
  check("armDockedComposer", armDockedComposer);
  check("stashDockDraft", stashDockDraft);
  check("suspendDockForNest", suspendDockForNest);
  check("resumeDockAfterNest", resumeDockAfterNest);
  check("TransferCancelKey", TransferCancelKey);
  check("trellUploadKey", trellUploadKey);
  check("HistoryReplayDrawn", HistoryReplayDrawn);
  check("paneStatus", paneStatus);
  check("closePanel", closePanel);
  check("armGlow", armGlow);
  check("stopGlow", stopGlow);
  check("finishGlow", finishGlow);
  check("takeGlow", takeGlow);
  check("glowOverBox", glowOverBox);
  check("trellPromptMark", trellPromptMark);
  check("trellResend", trellResend);
  check("ArmClientPaint", ArmClientPaint);
  check("RouteFrame", RouteFrame);
  check("PrepareFrame", PrepareFrame);
  check("WritePaintedFrameLocked", WritePaintedFrameLocked);
  check("WriteViewFrameLocked", WriteViewFrameLocked);
  check("PayOwedViewPaint", PayOwedViewPaint);
  check("StopViewSync", StopViewSync);
  check("ViewInputChunk", ViewInputChunk);
  check("editOpenDraft", editOpenDraft);
  check("TakeKeyChunk", TakeKeyChunk);
  check("AddRoleCases", AddRoleCases);
  check("LossBanner", LossBanner);
  check("NotePaneModeFrame", NotePaneModeFrame);
  check("NotePaneRoleFrame", NotePaneRoleFrame);
  check("ScrollbackPlanFor", ScrollbackPlanFor);
  check("ClaimWidenForRepaint", ClaimWidenForRepaint);
  check("ReleaseWidenForRepaint", ReleaseWidenForRepaint);
  check("FeedTouchHold", FeedTouchHold);
  check("HopMouseOn", HopMouseOn);
  check("ProcessAwayChunk", ProcessAwayChunk);
  check("AwayInitLine", AwayInitLine);
  check("StartHopTicker", StartHopTicker);
  check("DispatchAwayFrame", DispatchAwayFrame);
  check("AnswerDrawn", AnswerDrawn);
  check("ClearForRepaintAnswer", ClearForRepaintAnswer);
  check("streamInitLine", streamInitLine);
  check("harnessStreamDrop", harnessStreamDrop);
  check("RunViewSwap", RunViewSwap);
  check("withShownTarget", withShownTarget);
  // The view hooks for ACP are reported like the others when empty, even though unset has a
  // meaning for them.
  check("acpFrame", acpFrame);
  check("payOwedACPPaint", payOwedACPPaint);
  check("acpKey", acpKey);
  check("paintACP", paintACP);
  check("acpGuardWriter", acpGuardWriter);
  check("acpTakesMessage", acpTakesMessage);
  check("StartTransportTick", StartTransportTick);
  check("DropTransportClient", DropTransportClient);
  return out;
}

ScopedAttachFeatures::ScopedAttachFeatures(AttachFeatures features) : saved_(std::move(ActiveAttachFeatures())) {
  // Replaces every hook, with no fallback to the saved table: one left empty in the argument is
  // empty for the whole scope. To change a single hook, start from a copy of the active table.
  ActiveAttachFeatures() = std::move(features);
}

// Changes made to the active table during the scope are lost here. With A active, an outer scope
// setting B and an inner one setting C, ending the inner first restores B, then A; the other order
// would leave B active.
ScopedAttachFeatures::~ScopedAttachFeatures() { ActiveAttachFeatures() = std::move(saved_); }

}  // namespace vantel::app::attach
