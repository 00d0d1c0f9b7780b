// The `gateways list` text: this machine's box, then a rule and the table of
// relay gateways.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/boxes/gateway_list/rows.h"

namespace vantel::gateway_list {

// The whole listing. daemon_answers: a local daemon answers on this machine;
// terminal: the output is a terminal (an absent daemon's lines are dimmed).
std::string FormatList(const Matrix* m, bool daemon_answers, bool terminal, const client_config::Config& cfg);
// FormatList written to out; 0, or 1 when the write fails.
int List(const Matrix* m, base::Writer& out, bool daemon_answers, bool terminal, const client_config::Config& cfg);

std::string LocalSection(bool daemon_answers, bool terminal, const client_config::Config& cfg);
// Empty without a matrix.
std::string MatrixTable(const Matrix* m, const client_config::Config& cfg);

// The largest visible width of any line of the texts.
std::size_t WidestLine(const std::vector<std::string>& texts);
// Characters of one line, escape sequences not counted.
std::size_t VisibleRunes(std::string_view line);

}  // namespace vantel::gateway_list
