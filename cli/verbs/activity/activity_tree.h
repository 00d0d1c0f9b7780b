// The two printed forms of a session's activity table: the indented tree,
// one line a record, and the one-line JSON object. Records come in the
// daemon's order and are printed in it.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "cli/internal/config/client_config/client_config.h"
#include "core/protocol/activity.h"

namespace vantel::verbs::activity {

// One record's line, without indentation: "<state>[:<kind>]", the session's
// name (always, so an unnamed session shows two separators side by side),
// "<user>@<box>/<sid12>" and the message when there is one, joined by two
// spaces and made safe to print (display_text::Clean).
std::string ActivityLine(const protocol::ActivityRecord& record, const client_config::Config& cfg);

// The tree: each record's line behind two spaces per hop of its path. The
// first failed write is returned and ends the tree.
base::Error WriteActivityTree(base::Writer& out, const std::vector<protocol::ActivityRecord>& records,
                              const client_config::Config& cfg);

// {"activity":[…]} on one line, the records with their protocol member
// names; an empty table is an empty list. The encoding's or the write's
// error.
base::Error WriteActivityJSON(base::Writer& out, const std::vector<protocol::ActivityRecord>& records);

}  // namespace vantel::verbs::activity
