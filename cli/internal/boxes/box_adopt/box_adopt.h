// Box adoption: a reinstalled daemon reports a new instance id, and its
// sessions sit unorganized until an operator adds the id to a box. The step
// here adds the id (after the operator confirmed, which the callers do) and
// stamps the box onto this client's local session records of the instance;
// the `box adopt` verb and the session picker's adopt action share it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::box_adopt {

// The instance already belongs to another box. Text: "the instance already
// belongs to box <group name>".
struct AdoptOwnedError {
  std::string Box;
};
base::Error NewAdoptOwnedError(std::string_view group_name);

extern const base::Error& kErrNotInstanceID;  // "not a <daemon> instance id"
extern const base::Error& kErrNoSuchBox;      // "no such box"
extern const base::Error& kErrBoxAmbiguous;   // "more than one box answers to that name; give the box id"

// The configuration loader and saver adoption uses; the verbs' loader (a
// missing file is the empty record) and the locked update by default.
struct AdoptSteps {
  std::function<base::Error(client_config::Config&)> load;
  std::function<base::Error(client_config::Config&)> save;
};
AdoptSteps& AdoptStepsNow();
class ScopedAdoptSteps {
 public:
  explicit ScopedAdoptSteps(AdoptSteps steps) : saved_(AdoptStepsNow()) { AdoptStepsNow() = std::move(steps); }
  ~ScopedAdoptSteps() { AdoptStepsNow() = std::move(saved_); }
  ScopedAdoptSteps(const ScopedAdoptSteps&) = delete;
  ScopedAdoptSteps& operator=(const ScopedAdoptSteps&) = delete;

 private:
  AdoptSteps saved_;
};

// The box the word names for adopting the instance: a box id first, else the
// one box whose label or fingerprint name it is. An instance held by another
// box is refused as owned; held by this very box it is the target again, so
// a stamping that failed half-way can be run once more.
base::Result<const client_config::BoxPref*> AdoptTarget(std::string_view instance, std::string_view box,
                                                        const client_config::Config& cfg);

// "adopt devbox instance <instance> into box <group name> (<id>)"
std::string AdoptChange(std::string_view instance, const client_config::BoxPref& box,
                        const client_config::Config& cfg);

// Adds the instance to the box (saved only when the box lacks it) and stamps
// the local records.
base::Error AdoptInstance(std::string_view instance, std::string_view box_id);

// Binds every local session record of the instance's bucket to the box;
// records that do not open are skipped; the first binding error is returned.
base::Error StampHistoryBox(std::string_view instance, std::string_view box_id);

}  // namespace vantel::box_adopt
