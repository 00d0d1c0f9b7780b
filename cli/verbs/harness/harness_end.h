// `harness end` (one harness, or every harness of a project, never asking)
// and `harness stream` (a harness's feed as one JSON line per chunk).
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "cli/internal/harnesses/harness_client/harness_client.h"
#include "cli/verbs/reach/reach_verb.h"

namespace vantel::verbs::harness {

int RunHarnessEnd(const std::vector<std::string>& args, const reach::ReachEnv* env);
int RunHarnessStream(const std::vector<std::string>& args, const reach::ReachEnv* env);

// Copies the stream's chunks to out as JSON lines through its end chunk
// (which is written): success then. Once ctx has ended the result is its
// interrupt, whatever the read gave; else the read's or the write's error.
base::Error CopyHarnessStream(const base::Context& ctx, harness_client::StreamConn& stream, base::Writer& out);

}  // namespace vantel::verbs::harness
