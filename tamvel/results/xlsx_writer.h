// The workbook of --xlsx: the results document of a run as an Office Open
// XML workbook, with a sheet per report table and a native chart per test,
// for the spreadsheet programs that open the -b worksheet reluctantly.
#pragma once

#include <nlohmann/json.hpp>

// Writes doc (a results document of schema version 1) to path: a "Run"
// sheet of the settings; for a single-stream run a sheet per report table
// (file sizes down, record lengths across) with a chart of rate against
// record length, a line per file size; for a throughput run a sheet of a row
// per phase and a column per stream count with a chart of rate against the
// number of streams; and a "CPU utilization" sheet where the document has
// CPU figures. A figure that was not measured leaves its cell empty (with
// its status as the cell's comment when it was skipped, failed or cut off),
// never 0.
//
// The workbook goes to path.tmp first and is renamed over path when whole,
// so a failed run never leaves half a workbook. A path that is a symbolic
// link or not a regular file is refused. A failure prints "Error writing
// results file PATH: reason" and makes the run's exit status say so; the
// result is then false.
bool write_xlsx_file(const nlohmann::json &doc, const char *path);
