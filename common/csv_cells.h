// A cell of the programs' CSV tables (RFC 4180).
#pragma once

#include <string>

namespace fsbench {

// Appends v to out, in double quotes (each quote doubled) when it holds a
// comma, a quote or a line break.
void csv_cell(std::string &out, const std::string &v);

}  // namespace fsbench
