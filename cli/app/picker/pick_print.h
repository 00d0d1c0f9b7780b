// The pick-print line: with --pick-print FILE the picker is a chooser for
// another tool; the picked session is written to FILE as one JSON line
//
//   {"gw":…,"box":…,"user":…,"sid":…,"beside":false}
//
// (mode 0600, created or truncated) instead of being attached.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::app::picker {

struct PickChoice {
  std::string gw;
  std::string box;
  std::string user;
  std::string sid;
  bool beside = false;
};

// The line with its final newline.
std::string PickChoiceLine(const PickChoice& c);

// Installs the printer as the session flow's PickPrint (nothing for an
// empty path).
void InstallPickPrint(std::string path, std::shared_ptr<client_config::Config> cfg);
bool PickPrintInstalled();

// Set by the picker when b (not Enter) made the pick; the printer takes it.
void MarkPickBeside(bool beside);

}  // namespace vantel::app::picker
