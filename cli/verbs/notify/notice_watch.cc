/*
 * Keeps a subscription to notices going across lost streams. Run subscribes and hands the stream
 * to Pump, which reads frames and passes each to Frame for printing. Both answer with a Pumped,
 * which says whether the watch is over, with what error, and whether a notice got through; Run
 * uses it to return, subscribe again at once or back off first.
 */
#include "cli/verbs/notify/notice_watch.h"

#include <algorithm>
#include <thread>

#include "base/chan.h"
#include "base/select.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/messages/message_client/errors.h"
#include "cli/internal/messages/notify_common/notify_common.h"
#include "cli/verbs/reach/reach_json.h"
#include "cli/verbs/reach/reach_verb.h"

namespace vantel::verbs::notify {

// A daemon that is too old or that refused would answer the same again, so these errors end the
// watch instead of leading to another try.
bool IsFinalReachError(const base::Error& err) {
  return base::Is(err, message_client::kErrTooOld) || base::As<message_client::RefusalError>(err) != nullptr;
}

void NoticeWatcher::Warn(const std::string& text) {
  (void)warn_.Write(std::string(build_channel::Names().Client) + " notify watch: " + text + "\n");
}

base::Error NoticeWatcher::Run(const base::Context& stop) {
  base::Duration wait{0};
  for (;;) {
    if (stop.Err()) return {};
    base::Result<message_client::Stream> stream = c_->Subscribe(opts_.topics, opts_.subjects, opts_.keep);
    if (stream.ok()) {
      Pumped p = Pump(stop, *stream);
      if (p.done) return p.err;
      if (p.delivered) {
        // A delivered notice shows that the stream worked, so the next one is opened without a
        // pause and a later failure starts again from kFirstBackoff.
        wait = base::Duration(0);
        continue;
      }
    } else {
      if (IsFinalReachError(stream.error())) return stream.error();
      Warn("subscribe: " + reach::ReachErrorText(stream.error()));
    }
    if (opts_.backoff > base::Duration(0)) {
      wait = opts_.backoff;
    } else {
      // Successive failures wait kFirstBackoff, then twice that, then four times, up to
      // kMaxBackoff. A backoff set in the options replaces this with a fixed pause.
      wait = wait <= base::Duration(0) ? kFirstBackoff : std::min(2 * wait, kMaxBackoff);
    }
    if (!notify_common::WaitNotifyBackoff(stop, wait)) return {};
  }
}

NoticeWatcher::Pumped NoticeWatcher::Pump(const base::Context& stop, message_client::Stream& stream) {
  // The stream is closed as soon as the stop comes, so a blocked read ends.
  base::Chan<int> finished(0);
  std::thread closer([&stream, stop, finished] {
    base::Select sel;
    sel.OnRecv(stop.Done(), [&](auto) { stream.Close(); });
    sel.OnRecv(finished);
    sel.Wait();
  });
  Pumped out;
  for (;;) {
    base::Result<protocol::NoticeFrame> frame = stream.NextNotice();
    if (!frame.ok()) {
      // Asked first because the closer ends the read by closing the stream, which also looks like
      // a failed frame; a stop must end the watch without a warning.
      if (stop.Err()) {
        out.done = true;
      } else if (IsFinalReachError(frame.error())) {
        out.done = true;
        out.err = frame.error();
      } else {
        Warn("stream: " + reach::ReachErrorText(frame.error()));
      }
      break;
    }
    Pumped f = Frame(*frame);
    out.delivered = out.delivered || f.delivered;
    if (f.done) {
      out.done = true;
      out.err = f.err;
      break;
    }
    // Frame has already warned and left done unset, so an error frame ends this stream but not the
    // watch.
    if (frame->kind == "error") break;
  }
  // Wakes the closer when no stop came; without it the join would hang. The join comes before the
  // return because the thread holds a reference to the caller's stream.
  finished.Close();
  closer.join();
  stream.Close();
  return out;
}

NoticeWatcher::Pumped NoticeWatcher::Frame(const protocol::NoticeFrame& frame) {
  // Written before the kind is looked at, so JSON output also shows the end and error frames,
  // which print no line in text form.
  if (opts_.json) {
    if (base::Error err = reach::WriteJSONLine(out_, frame)) return {true, err, false};
  }
  if (frame.kind == "end") return {true, {}, false};
  if (frame.kind == "error") {
    Warn(display_text::Clean(frame.error));
    return {};
  }
  if (!frame.notice) return {};
  if (!opts_.json) {
    if (base::Error err = out_.Write(notify_common::NoticeLine(*frame.notice) + "\n")) return {true, err, true};
  }
  return {false, {}, true};
}

}  // namespace vantel::verbs::notify
