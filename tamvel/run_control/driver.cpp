// The test driver: one row of the live table per file size and record
// length, and automatic mode over lists of them.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tamvel/results/run_document.h"
#include "tamvel/result_store/store.h"
#include "tamvel/ground/config.h"
#include "tamvel/run_control/driver.h"

#include "tamvel/progress/progress.h"
#include "tamvel/single_stream/pass_common.h"
#include "tamvel/single_stream/single_stream.h"
#include "tamvel/test_data/test_data.h"

test_func func[9] = {write_perf_test,       read_perf_test,   random_perf_test, reverse_perf_test, rewriterec_perf_test,
                     read_stride_perf_test, fwrite_perf_test, fread_perf_test,  mix_perf_test};
const char *const test_output[9] = {"                ",   "                  ", "                ",
                                    "        ",           "        ",           "        ",
                                    "                  ", "                ",   ""};
const long long test_soutput[9] = {2, 2, 2, 1, 1, 1, 2, 2, 2};

void print_header() {
    if (silent) return;
    const char *fmt = "%16s%8s%8s%8s%8s%10s%8s%8s%8s %8s %8s%9s%9s%8s%9s\n";
    const char *second[15] = {"KB",   "reclen",  "write", "rewrite", "read",     "reread", "read",   "write",
                              "read", "rewrite", "read",  "fwrite",  "frewrite", "fread",  "freread"};
    if (Eflag) {
        printf(fmt, " ", " ", " ", " ", " ", " ", "random", "random", "bkwd", "record", "stride", " ", " ", " ", " ");
    } else if (RWONLYflag) {
        printf("%16s%8s%8s%8s%8s%10s\n", " ", " ", " ", " ", " ", " ");
        printf("%16s%8s%8s%8s%8s%10s\n", "KB", "reclen", "write", "rewrite", "read", "reread");
        return;
    } else {
        printf(fmt, " ", " ", " ", " ", " ", " ", "random", "random", "bkwd", "record", "stride", "", "", "", "");
    }
    if (Eflag || (!mmapflag && !async_flag)) {
        printf(fmt, second[0], second[1], second[2], second[3], second[4], second[5], second[6], second[7], second[8],
               second[9], second[10], second[11], second[12], second[13], second[14]);
    } else {
        printf(fmt, second[0], second[1], second[2], second[3], second[4], second[5], second[6], second[7], second[8],
               second[9], second[10], "", "", "", "");
    }
}

void begin(long long kilobytes, long long rec) {
    long long data1[9] = {0}, data2[9] = {0};
    const int tests = tests_in_row();

    sync();
    sync();
    kilobytes64 = kilobytes;
    reclen = rec;
    numrecs64 = mul64(kilobytes, 1024) / rec;
    store_value(kilobytes);
    const long long rec_kb = (r_traj_flag || w_traj_flag) ? 0 : rec / 1024;
    store_value(rec_kb);
    if (!silent) {
        print_column("%16lld", kilobytes);
        print_column("%8lld", rec_kb);
    }
    results_row_begin(kilobytes, rec_kb);

    for (int n = 0; n < tests; n++) {
        if (!include_tflag || (include_mask & (1LL << n))) {
            results_test_begin(n, current_x);
            func[n](kilobytes, rec, &data1[n], &data2[n]);
            results_test_done(n);
        } else {
            results_test_left_out(n);
            if (!silent) printf("%s", test_output[n]), progress_printed(test_output[n]);
            fflush(stdout);
            for (long long z = 0; z < test_soutput[n]; z++) store_value(0);
        }
    }
    if (!silent) printf("\n"), progress_printed("\n");

    if (!OPS_flag && !include_tflag) {
        if (data1[1] != 0 && data2[1] != 0) {
            double totaltime = static_cast<double>(data1[0] + data1[1]);
            if (totaltime < 10.0) {
                unsigned long long goodkilos = static_cast<unsigned long long>((10.0 / totaltime) * 2 * kilobytes64);
                printf("\nThe test completed too quickly to give a good result\n");
                printf("You will get a more precise measure of this machine's\n");
                printf("performance by re-running tamvel using the command:\n");
                printf("\n\ttamvel %lld ", static_cast<long long>(goodkilos));
                printf("\t(i.e., file size = %lld kilobytes64)\n", static_cast<long long>(goodkilos));
            }
        } else {
            long long goodrecl = reclen / 2;
            printf("\nI/O error during read.  Try again with the command:\n");
            printf("\n\ttamvel %lld %lld ", kilobytes64, goodrecl);
            printf("\t(i.e. record size = %lld bytes)\n", goodrecl);
        }
    }
    // A file that stays behind (its directory does not let it go) would be
    // overwritten row after row: the run stops at the first.
    if (!no_unlink && remove_test_file(filename) != 0) exit(EXIT_REMOVE_FAILED);
}

namespace {

// The rows of an automatic run, from its lists of sizes: row(k, l) for
// each file size and record length measured, skipped(k, m) for each row a
// large file's skipped record lengths leave in the result store.
template <class Row, class Skipped>
void walk_rows(Row row, Skipped skipped) {
    if (NOCROSSflag) xover = max_file_size;
    init_file_sizes(min_file_size, max_file_size);
    del_record_sizes();
    orig_min_rec_size = min_rec_size;
    orig_max_rec_size = max_rec_size;
    init_record_sizes(min_rec_size, max_rec_size);

    for (long long k = get_next_file_size(0); k > 0; k = get_next_file_size(k)) {
        // With the rule off (-z, or a list of sizes) no file skips records,
        // even when the last size given is not the largest.
        if (!rflag && !sflag && !yflag && !qflag && !NOCROSSflag && k > xover) {
            min_rec_size = 65536;
            del_record_sizes();
            init_record_sizes(65536, max_rec_size);
            long long r = 65536;
            long long m = orig_min_rec_size / 1024;
            if (r != orig_min_rec_size && mul64(k, 1024) >= m) {
                do {
                    skipped(k, m);
                    m *= 2;
                    r /= 2;
                } while (r != orig_min_rec_size && r > 0 && mul64(k, 1024) >= m);
            }
        }
        for (long long l = get_next_record_size(0); l != 0; l = get_next_record_size(l)) {
            if (mul64(k, 1024) < l) break;
            row(k, l);
        }
    }
}

void apply_size_bounds() {
    if (gflag) max_file_size = maximum_file_size;
    if (nflag) min_file_size = minimum_file_size;
}

// Bounds the wrong way round would walk no size at all and end as if the
// run had measured something. A list of sizes walks its own values.
bool record_over_file() { return mul64(min_file_size, 1024) < min_rec_size; }
bool sizes_reversed() { return s_count <= 1 && min_file_size > max_file_size; }

void check_size_bounds() {
    apply_size_bounds();
    if (record_over_file()) {
        printf("Error: record length %lld is greater than filesize %lld KB\n ", min_rec_size, min_file_size);
        exit(EXIT_RECSIZE);
    }
    if (sizes_reversed()) {
        printf("Error: minimum file size %lld KB is greater than maximum file size %lld KB\n ", min_file_size,
               max_file_size);
        exit(EXIT_RECSIZE);
    }
}

}  // namespace

void auto_test() {
    check_size_bounds();
    walk_rows(
        [](long long k, long long l) {
            begin(k, l);
            current_x = 0;
            current_y++;
        },
        [](long long k, long long m) {
            // A placeholder keeps the result store aligned.
            current_x = 0;
            store_value(k);
            store_value(m);
            for (int z = 0; z < 20; z++) store_value(0);
            current_y++;
            if (current_y > max_y) max_y = current_y;
            current_x = 0;
        });
}

void single_stream_plan(long long &total_kb, long long &passes) {
    const long long per_row = single_stream_passes_in_row();
    total_kb = passes = 0;
    if (!aflag) {
        total_kb = kilobytes64 * per_row;
        passes = per_row;
        return;
    }
    apply_size_bounds();
    if (record_over_file() || sizes_reversed()) return;  // the run says so when it starts
    const long long min_rec = min_rec_size;
    walk_rows(
        [&](long long k, long long) {
            total_kb += k * per_row;
            passes += per_row;
        },
        [](long long, long long) {});
    min_rec_size = orig_min_rec_size = min_rec;
    del_record_sizes();
}
