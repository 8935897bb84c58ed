// End-of-run tables of a single-stream run: one table per result column,
// record lengths across and file sizes down, printed and, with -b, written
// cell by cell into the spreadsheet file.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "tamvel/result_store/ledgra/ledgra.h"
#include "tamvel/results_files/results_files.h"
#include "tamvel/result_store/store.h"
#include "tamvel/results/reports.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/size_lists.h"
#include "tamvel/test_data/test_data.h"

int bif_fd = 0;      // the open spreadsheet file
int bif_row = 0;     // row of the next spreadsheet cell
int bif_column = 0;  // column of the next spreadsheet cell

namespace {

int bif_errno = 0;  // the first failed write of the spreadsheet file

// Notes a failed cell write: the file is incomplete, which is said when it
// is closed.
void bif_check(int rc) {
    if (rc != 0 && bif_errno == 0) bif_errno = errno ? errno : EIO;
}

constexpr char QUOTE = '"';

struct report_entry {
    int test;           // the test whose results fill the column
    int column;         // column of the result store
    const char *label;  // spreadsheet title
    const char *title;  // printed title, quotes around the name
};

const report_entry result_tables[] = {
    {0, 2, "Writer Report", "\n%cWriter report%c\n"},
    {0, 3, "Re-writer Report", "\n%cRe-writer report%c\n"},
    {1, 4, "Reader Report", "\n%cReader report%c\n"},
    {1, 5, "Re-reader Report", "\n%cRe-Reader report%c\n"},
    {2, 6, "Random Read Report", "\n%cRandom read report%c\n"},
    {2, 7, "Random Write Report", "\n%cRandom write report%c\n"},
    {3, 8, "Backward Read Report", "\n%cBackward read report%c\n"},
    {4, 9, "Record Rewrite Report", "\n%cRecord rewrite report%c\n"},
    {5, 10, "Stride Read Report", "\n%cStride read report%c\n"},
    {6, 11, "Fwrite Report", "\n%cFwrite report%c\n"},
    {6, 12, "Re-fwrite Report", "\n%cRe-Fwrite report%c\n"},
    {7, 13, "Fread Report", "\n%cFread report%c\n"},
    {7, 14, "Re-fread Report", "\n%cRe-Fread report%c\n"},
};

#define CPU_NOTE " CPU utilization report (Zero values should be ignored)"
const report_entry cpu_tables[] = {
    {0, 2, "Writer" CPU_NOTE, "\n%cWriter" CPU_NOTE "%c\n"},
    {0, 3, "Re-writer" CPU_NOTE, "\n%cRe-writer" CPU_NOTE "%c\n"},
    {1, 4, "Reader" CPU_NOTE, "\n%cReader" CPU_NOTE "%c\n"},
    {1, 5, "Re-reader" CPU_NOTE, "\n%cRe-Reader" CPU_NOTE "%c\n"},
    {2, 6, "Random Read" CPU_NOTE, "\n%cRandom read" CPU_NOTE "%c\n"},
    {2, 7, "Random Write" CPU_NOTE, "\n%cRandom write" CPU_NOTE "%c\n"},
    {3, 8, "Backward Read" CPU_NOTE, "\n%cBackward read" CPU_NOTE "%c\n"},
    {4, 9, "Record Rewrite" CPU_NOTE, "\n%cRecord rewrite" CPU_NOTE "%c\n"},
    {5, 10, "Stride Read" CPU_NOTE, "\n%cStride read" CPU_NOTE "%c\n"},
    {6, 11, "Fwrite" CPU_NOTE, "\n%cFwrite" CPU_NOTE "%c\n"},
    {6, 12, "Re-fwrite" CPU_NOTE, "\n%cRe-Fwrite" CPU_NOTE "%c\n"},
    {7, 13, "Fread" CPU_NOTE, "\n%cFread" CPU_NOTE "%c\n"},
    {7, 14, "Re-fread" CPU_NOTE, "\n%cRe-Fread" CPU_NOTE "%c\n"},
};
#undef CPU_NOTE

bool selected(int test) { return !include_tflag || (include_mask & (1LL << test)) != 0; }

void cell(double value) {
    if (bif_flag) {
        bif_check(do_float(bif_fd, value, bif_row, bif_column));
        bif_column++;
    }
}

// The record length that follows `after` in the list the whole walk began
// with (orig_min_rec_size to orig_max_rec_size, or the lengths given), as
// get_next_record_size would give it after init_record_sizes. The list is not
// rebuilt for it: the abort path prints these tables while the main thread is
// stopped wherever it was, perhaps inside the allocator or halfway through
// rebuilding that very list.
long long next_walk_size(long long after) {
    if (r_count > 1) {
        for (int i = 0; i < r_count && i < MAX_SIZES; i++)
            if (r_range[i] > after) return r_range[i];
        return 0;
    }
    if (orig_min_rec_size <= 0) return 0;
    for (long long v = orig_min_rec_size; v <= orig_max_rec_size;) {
        if (v > after) return v;
        if (multiplier < 2 || v > INT64_MAX / multiplier) break;
        v *= multiplier;
    }
    return 0;
}

// The heading line: every record length of the walk, in kilobytes.
void heading() {
    if (bif_flag) bif_column++;
    if (!silent) printf("      ");
    // Lengths given on the command line are headed as the driver walked
    // them: the largest need not be the last given (orig_max_rec_size).
    for (long long len = next_walk_size(0); len != 0 && (r_count > 1 || len <= orig_max_rec_size);
         len = next_walk_size(len)) {
        cell(static_cast<double>(len / 1024));
        if (!silent) printf("  %c%lld%c", QUOTE, len / 1024, QUOTE);
    }
    if (!silent) printf("\n");
    if (bif_flag) {
        bif_column = 0;
        bif_row++;
    }
}

// One line per file size, holding that size's values in row order. A cpu
// table shows the utilisation beside each result instead of the result.
void body(long long column, bool cpu) {
    // Nothing stored yet (an abort before the first row): no rows to show.
    if (max_x > 0) {
        long long size = report_array[0][0];
        cell(static_cast<double>(size));
        if (!silent) printf("%c%lld%c  ", QUOTE, size, QUOTE);
        // After placeholder rows the driver raises max_y to the row it is
        // about to fill; a run stopped before that row's file size was
        // stored has no such row to show (no walked file size is 0).
        long long last = max_y;
        if (last > 0 && report_array[0][last] == 0) last--;
        for (long long y = 0; y <= last; y++) {
            if (report_array[0][y] != size) {
                if (!silent) printf("\n");
                size = report_array[0][y];
                if (bif_flag) {
                    bif_row++;
                    bif_column = 0;
                }
                cell(static_cast<double>(size));
                if (!silent) printf("%c%lld%c  ", QUOTE, size, QUOTE);
            }
            if (cpu) {
                double util = runtimes[column][y].cpuutil;
                cell(util);
                if (!silent) printf(" %6.2f", util);
            } else {
                long long value = report_array[column][y];
                cell(static_cast<double>(value));
                if (!silent) printf(" %lld ", value);
            }
        }
    }
    if (bif_flag) {
        bif_row++;
        bif_column = 0;
    }
    if (!silent) printf("\n");
}

void title(const report_entry &t) {
    if (bif_flag) {
        bif_check(do_label(bif_fd, t.label, bif_row, bif_column));
        bif_row++;
    }
    if (!silent) printf(t.title, QUOTE, QUOTE);
}

}  // namespace

// The heading lists every record length of the walk, even after the
// cross-over rule has cut the small ones from the live list.
void dump_report(long long who) {
    heading();
    body(who, false);
}

// The same heading as dump_report.
void dump_times(long long who) {
    heading();
    body(who, true);
}

void dump_excel() {
    if (bif_flag) {
        // A fresh file starts at its first cell.
        bif_row = 0;
        bif_column = 0;
        bif_errno = 0;
        bif_fd = create_xls(bif_filename);
        // The start record was written by create_xls: the file is 8 bytes
        // long when it went in.
        if (lseek(bif_fd, 0, SEEK_CUR) != 8 && bif_errno == 0) bif_errno = errno ? errno : ENOSPC;
        bif_check(do_label(bif_fd, command_line, bif_row, bif_column));
        bif_row++;
        bif_check(do_label(bif_fd, " ", bif_row, bif_column));
        bif_row++;
        bif_check(do_label(bif_fd, "The top row is records sizes, the left column is file sizes", bif_row, bif_column));
        bif_row++;
    }
    if (!silent) printf("Excel output is below:\n");
    for (const report_entry &t : result_tables) {
        if (!selected(t.test)) continue;
        title(t);
        dump_report(t.column);
    }
    if (cpuutilflag) dump_cputimes();
    if (bif_flag) {
        bif_check(close_xls(bif_fd));
        if (bif_errno) results_file_failed(bif_filename, bif_errno);
    }
}

void dump_cputimes() {
    bif_row++;
    bif_column = 0;
    for (const report_entry &t : cpu_tables) {
        if (!selected(t.test)) continue;
        title(t);
        dump_times(t.column);
    }
}
