// `docs`: the whole command reference as one Markdown document, rendered by
// the same code as the --help pages.
#pragma once

#include <string>
#include <vector>

#include "base/io.h"

namespace vantel::verb_kit {

// The document: a heading, the top-level usage (without installed
// extensions), then every node's page, depth first in help order.
std::string RenderDocs();

// `docs`: the document on out, 0; any word fails as a stray argument, 2.
int RunDocs(const std::vector<std::string>& words, base::Writer& out);

}  // namespace vantel::verb_kit
