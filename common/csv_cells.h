// A cell of the programs' CSV tables (RFC 4180).
#pragma once

#include <string>

namespace fsbench {

// Appends v to out, in double quotes (each quote doubled) when it holds a
// comma, a quote or a line break.
void csv_cell(std::string &out, const std::string &v);

// The one header of both programs' tables, whatever a run holds, so that
// the tables of many runs append into one: a run without repetitions or
// a rate over time leaves those cells empty.
constexpr const char *results_csv_header =
    "program,mode,file_kb,reclen_kb,streams,phase,stream,host,force,test,figure,status,value,unit,repetition,start_s";

// --csv-append: the first line of the table already at name (under dirfd,
// or AT_FDCWD), without its
// line end, into header. 0 when it was read, ENOENT when there is no file
// (a new one gets the header), or the errno of the refusal: anything but
// a regular file (a link is not followed), or one that cannot be read.
int csv_header_of(int dirfd, const char *name, std::string &header);
// The table to write at name for --csv-append: the rows of table (a whole
// table, header first) after those already there. 0 when text holds it,
// EILSEQ when the file's header is not this one (header holds it), or an
// errno as csv_header_of gives.
int csv_appended(int dirfd, const char *name, const std::string &table, std::string &text, std::string &header);

}  // namespace fsbench
