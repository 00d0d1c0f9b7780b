// The harness section of the switch picker: the source an attach hands the
// picker run (how to list the box's harnesses, the daemon's version, the
// harness shown now, and how to show one or go back), the section built
// from one list answer, and its notices. The run fetches the section in the
// background at every session-list fetch (PickerPass::KickHarnesses) and
// applies it on its own thread (PickerPass::ApplyHarnessSection).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/harnesses/harness_row/harness_row.h"
#include "cli/internal/sessions/picker/picker.h"
#include "core/protocol/harness.h"

namespace vantel::app::picker {

// The harness source of one switch-picker run, made by the attach.
struct SwitchHarnesses {
  // Every harness of the box (the attach's harness client, no project).
  // Called on a thread of the run's own.
  std::function<base::Result<std::vector<protocol::HarnessInfo>>()> list;
  // The daemon version the attach last learnt; empty when none. Called on
  // the same thread as list.
  std::function<std::string()> version;
  // The ref of the harness shown in the attach when the picker opened.
  std::string shown;
  // Filled by the picker (its thread): the ref entered in the section.
  std::string picked;
  // Called on the attach's key loop once the picker is gone: show a harness
  // in place of the session as writer; return to the session (/back).
  std::function<void(const std::string& ref)> post_show;
  std::function<void()> post_back;
};

// One list answer as the section draws it.
struct HarnessSection {
  std::vector<harness_row::Row> rows;                  // display order
  std::map<std::string, protocol::HarnessInfo> infos;  // by row key
  vantel::picker::HarnessNotice notice;                // both empty when the list succeeded
};

// The section of a list answer (err set: it failed) for the shown ref at
// now (Unix seconds): the rows of the `/harness` picker, or no rows and the
// notice ("harnesses: this <daemon> predates harness verbs", narrow
// "harnesses: <daemon> too old"; else "harnesses: <error>").
HarnessSection SwitchSectionFor(const std::vector<protocol::HarnessInfo>& list, const base::Error& err,
                                std::string_view daemon_version, std::string_view shown, int64_t now);

}  // namespace vantel::app::picker
