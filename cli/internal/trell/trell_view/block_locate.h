// Which trell server holds a block when only TRELL_BLOCK is known: the
// default server first, then this machine's own box's views, then the other
// boxes' view servers, each asked without starting a server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/trell/trell_client/trell_client.h"
#include "cli/internal/trell/trell_view/trell_view.h"

namespace vantel::client_config {
struct BoxPref;
class Config;
}  // namespace vantel::client_config

namespace vantel::trell_view {

// The box is this machine's own: the local box, or the one with its box id.
bool IsOwnBox(const client_config::BoxPref& box, std::string_view own_box_id);
// An own box's view as a served view of its own: named by its id and linked
// under its fingerprint, the local box's when it records none.
BoxView OwnBoxView(const client_config::BoxPref& box, std::string_view root, const client_config::Config& cfg);

// The servers to ask for a block, in order: a non-empty TRELL_SERVER value
// alone; else "" (trell's default server), the live socket of each own box's
// view in box order, then the other boxes' live view servers. A server may
// be listed twice; it is then asked twice.
std::vector<std::string> BlockCandidates(const std::string& server, std::string_view own_box_id,
                                         std::string_view root, const client_config::Config& cfg);

// The first candidate that holds the block, over the configuration on disk
// (an unreadable one counts as empty).
trell_client::Located LocateBlock(const std::string& bin, const std::string& block, const std::string& server);

// The detection over the process environment and PATH, with LocateBlock.
trell_client::Host DetectHost();

}  // namespace vantel::trell_view
