// The lists of file sizes (kilobytes) and record lengths (bytes) that a
// run walks, in the order given, and how many tests a row holds.
#pragma once

struct size_entry {
    size_entry *next;
    long long size;
};
extern size_entry *size_list, *rec_size_list;

void init_file_sizes(long long min, long long max);
void add_file_size(long long size);
long long get_next_file_size(long long size);
void init_record_sizes(long long min, long long max);
void del_record_sizes();
void add_record_size(long long size);
long long get_next_record_size(long long size);

// How many tests of func a row goes through: 2 with the read/write-only
// mode, 7 with mapped or asynchronous I/O, else 9.
int tests_in_row();
