#include "cli/app/chain_notice/title_marks.h"

#include <mutex>
#include <string>

#include "cli/app/attach/attach_stream.h"

namespace vantel::app::chain_notice {

void NoteAttention(attach::AttachSession& s, const std::optional<attention::Attention>& a) {
  if (s.run.done.Closed()) return;
  std::string state;
  if (a && (a->kind == "waiting" || a->kind == "permission" || a->kind == "question")) state = a->kind;
  bool changed = false;
  {
    std::lock_guard lk(s.title_mu);
    changed = s.title_asking != state;
    s.title_asking = state;
  }
  if (changed) attach::EmitTitle(s, attach::IsConnected(s));
}

std::optional<attention::Attention> EventAttention(const protocol::SessionEvent& ev) {
  if (ev.attention) return ev.attention;
  if (ev.kind.empty()) return std::nullopt;
  return attention::Attention{.kind = ev.kind, .text = ev.text};
}

}  // namespace vantel::app::chain_notice
