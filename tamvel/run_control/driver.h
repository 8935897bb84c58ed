// The test driver of single-stream runs and automatic mode: the rows, the
// table of test functions and the size lists.
#pragma once

// ---- Test driver and automatic mode ----
struct size_entry {
    size_entry *next;
    long long size;
};
extern size_entry *size_list, *rec_size_list;
typedef void (*test_func)(long long kilo64, long long reclen, long long *data1, long long *data2);
extern test_func func[9];
extern const char *const test_output[9];
extern const long long test_soutput[9];

void begin(long long kilobytes, long long reclen);
// How many tests of func a row goes through: 2 with the read/write-only
// mode, 7 with mapped or asynchronous I/O, else 9.
int tests_in_row();
void print_header();
void auto_test();
void init_file_sizes(long long min, long long max);
void add_file_size(long long size);
long long get_next_file_size(long long size);
void init_record_sizes(long long min, long long max);
void del_record_sizes();
void add_record_size(long long size);
long long get_next_record_size(long long size);
