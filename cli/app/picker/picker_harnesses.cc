#include "cli/app/picker/picker_harnesses.h"

#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/harnesses/harness_text/harness_pick.h"

namespace vantel::app::picker {

HarnessSection SwitchSectionFor(const std::vector<protocol::HarnessInfo>& list, const base::Error& err,
                                std::string_view daemon_version, std::string_view shown, int64_t now) {
  if (err) {
    const harness_text::PickerNotice n = harness_text::PickerNoticeFor(err, daemon_version);
    if (n.kind == harness_text::kNoticeTooOld) {
      const std::string daemon(build_channel::Names().Daemon);
      return {.notice = {.wide = "harnesses: this " + daemon + " predates harness verbs",
                         .narrow = "harnesses: " + daemon + " too old"}};
    }
    return {.notice = {.wide = "harnesses: " + n.text, .narrow = ""}};
  }
  harness_text::PickerRows got = harness_text::HarnessPickerRows(list, shown, now);
  return {.rows = std::move(got.rows), .infos = std::move(got.infos)};
}

}  // namespace vantel::app::picker
