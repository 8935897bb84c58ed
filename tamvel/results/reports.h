// The end-of-run reports of the single-stream store, on the screen and in
// the spreadsheet file of -b.
#pragma once

// The spreadsheet file of -b and the cell its next write fills; the
// throughput reports write through the same cursor.
extern int bif_fd;
extern int bif_row, bif_column;

// End-of-run reports.
void dump_report(long long who);
void dump_times(long long who);
void dump_excel();
void dump_cputimes();
