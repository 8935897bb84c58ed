// Reading a spreadsheet file back with an independent reader (Debian's
// python3-xlrd) and comparing it with the tables a run printed.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace results_test {

struct Cell {
    bool number;
    std::string text;
    double value;
};
using Sheet = std::map<std::pair<int, int>, Cell>;

// True when /usr/bin/python3 can import xlrd.
bool reader_available();
// The non-empty cells of the first sheet; version gets "biff N sheets M".
Sheet read_sheet(const std::string &path, std::string &version);
// Walks the printed tables (from "Excel output is below:" on) and checks
// that each title, heading, file size and value sits in the cell where the
// file must have it; returns the number of cells checked.
size_t compare(const std::string &printed, const Sheet &sheet, const std::string &cmdline);

}  // namespace results_test
