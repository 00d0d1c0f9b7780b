// The picker's side of the Harnesses tab: reading the daemon's harness
// quota, re-reading whenever the daemon publishes a notice on the topic
// "harness.quota", and the tab's keys. The drawing is the picker
// component's (its quota screen).
//
// One QuotaTab lives per picker pass and is touched only on the picker's
// thread. Reads and the notice watch run on background tasks the pass
// counts; their results reach the model only through the pass's update
// queue. At most one plain read runs at a time with at most one more owed;
// a refresh read can run beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/internal/routes/client_auth/role.h"
#include "cli/internal/sessions/picker/picker.h"
#include "core/protocol/harness_quota.h"
#include "core/protocol/notice.h"

namespace vantel::app::picker {

// Closed to stop; never sent on.
using StopSignal = base::Chan<int>;

// How long a failed subscription or a broken notice stream waits before it
// subscribes again.
inline constexpr base::Duration kQuotaResubscribe = 5 * base::kSecond;

// Where the tab's data come from.
struct QuotaSource {
  // harness.quota with the refresh flag, no kind (the harness client's
  // deadline).
  std::function<base::Result<protocol::HarnessQuotaResponse>(bool refresh)> read;
  // Watches the notices until stop closes, calling notice once per notice.
  std::function<void(const StopSignal& stop, const std::function<void()>& notice)> watch;
};

// The quota source of the picker's box over its socket and credentials.
QuotaSource PickerQuotaSource(const std::string& socket, const client_auth::AuthState& auth);
// The replaceable maker of the source (tests hand in their own).
using QuotaSourceFn = std::function<QuotaSource(const std::string& socket, const client_auth::AuthState& auth)>;
QuotaSourceFn& PickerQuotaSourceStep();

// One notice subscription: its frames one by one until an error (the
// stream's end included); Close wakes a reader blocked in Next.
class NoticeStream {
 public:
  virtual ~NoticeStream() = default;
  virtual base::Result<protocol::NoticeFrame> Next() = 0;
  virtual void Close() = 0;
};
// notify.subscribe for the topics through the message client, on a fresh
// preferred control stream: after the acknowledgement the stream stays open
// for the notice frames (a frame of another verb ends it).
base::Result<std::unique_ptr<NoticeStream>> Subscribe(const std::string& socket, const client_auth::AuthState& auth,
                                                      const std::vector<std::string>& topics);

// Until stop closes: subscribe, read the notices, wait 5 s (on clock), again.
using SubscribeFn = std::function<base::Result<std::unique_ptr<NoticeStream>>()>;
void WatchQuotaNotices(const SubscribeFn& subscribe, const StopSignal& stop, const std::function<void()>& notice,
                       base::Clock& clock = base::DefaultClock());
// Reads frames until the first error, calling notice for each that carries
// one; closing stop closes the stream under the reader.
void ReadQuotaNotices(NoticeStream& stream, const StopSignal& stop, const std::function<void()>& notice);

// What a key on the tab asks of the run.
enum class QuotaKey {
  kIgnored,  // not the tab's: nothing, no redraw
  kRedraw,
  kQuit,     // q, Ctrl+C
  kGateway,  // b, g: the list's box key
  kUp,       // k: the list's movement keys
  kDown,     // j
};

// The pass's hooks the tab runs through.
struct QuotaHooks {
  // Posts work to the pass's update queue, run on the picker's thread; false
  // once the run is leaving (the work is dropped).
  std::function<bool(std::function<void(vantel::picker::Model&)> apply)> post;
  // Starts a background task counted in the run's background count.
  std::function<void(std::function<void()> task)> go;
  // Closed when the pass ends or the run is leaving.
  StopSignal pass_done = StopSignal::Nil();
};

class QuotaTab {
 public:
  QuotaTab(QuotaSource src, QuotaHooks hooks);
  ~QuotaTab();
  QuotaTab(const QuotaTab&) = delete;
  QuotaTab& operator=(const QuotaTab&) = delete;

  // At a pass start and after every tab change: opens the watch on tab 2,
  // closes it on any other.
  void Sync(vantel::picker::Model& m);
  // A read: a plain one while another plain one runs is only owed.
  void Kick(bool refresh);
  // On the picker's thread, with a read's result.
  void Apply(vantel::picker::Model& m, const base::Result<protocol::HarnessQuotaResponse>& res, bool refresh);
  // A plain byte while tab 2 is shown.
  QuotaKey OnKey(vantel::picker::Model& m, char byte);
  // The escape byte closes an open detail view unless it begins a sequence:
  // in_sequence is the arrow decoder's state, next the next pending byte.
  bool OnEsc(vantel::picker::Model& m, char byte, bool in_sequence, std::optional<char> next);

  bool Watching() const { return !stop_.IsNil(); }

 private:
  void Open();
  void Close();

  // What the background tasks' posts find on the picker's thread: this tab,
  // or null once it is gone.
  struct Alive {
    QuotaTab* tab = nullptr;
  };

  QuotaSource src_;
  QuotaHooks hooks_;
  std::shared_ptr<Alive> alive_;
  StopSignal stop_ = StopSignal::Nil();
  bool reading_ = false;
  bool owed_ = false;
};

}  // namespace vantel::app::picker
