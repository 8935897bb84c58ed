// The lists of file sizes and record lengths a run walks, and the shape of
// its rows: run control's ground, read by the driver and by the reports.
#include "tamvel/ground/size_lists.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tamvel/ground/config.h"

size_entry *size_list;      // file sizes, KB, in insertion order
size_entry *rec_size_list;  // record lengths, bytes

// The tests by number, the padding printed for a test that is left out and
// the number of zero results stored for it.

namespace {

size_entry **tail_of(size_entry **head) {
    while (*head) head = &(*head)->next;
    return head;
}

void append(size_entry **head, long long size) {
    size_entry *n = static_cast<size_entry *>(malloc(sizeof(size_entry)));
    if (!n) {
        printf("Malloc failed in add_file_size\n");
        exit(EXIT_LIST_ALLOC);
    }
    n->next = nullptr;
    n->size = size;
    *tail_of(head) = n;
}

long long next_after(const size_entry *p, long long size) {
    for (; p; p = p->next)
        if (p->size > size) return p->size;
    return 0;
}

// Appends min, min*m, min*m^2, ... up to max, or the values given on the
// command line when there were several.
void fill_list(void (*add)(long long), int count, const long long *given, long long min, long long max) {
    if (count > 1) {
        for (int i = 0; i < count; i++) add(given[i]);
        return;
    }
    if (min <= 0) return;  // a zero start would never grow
    for (long long v = min; v <= max;) {
        add(v);
        // Stop before the product leaves the 64-bit range.
        if (v > INT64_MAX / multiplier) break;
        v *= multiplier;
    }
}

}  // namespace

void add_file_size(long long size) { append(&size_list, size); }
void add_record_size(long long size) { append(&rec_size_list, size); }
long long get_next_file_size(long long size) { return next_after(size_list, size); }
long long get_next_record_size(long long size) { return next_after(rec_size_list, size); }

namespace {

void free_list(size_entry **head) {
    while (*head) {
        size_entry *n = (*head)->next;
        free(*head);
        *head = n;
    }
}

}  // namespace

void init_file_sizes(long long min, long long max) {
    // A run's sizes are walked again for its plan and for each repetition:
    // each walk starts from a list of its own, not one grown by the last.
    free_list(&size_list);
    fill_list(add_file_size, s_count, s_range, min, max);
}

void init_record_sizes(long long min, long long max) { fill_list(add_record_size, r_count, r_range, min, max); }

void del_record_sizes() { free_list(&rec_size_list); }

int tests_in_row() {
    if (RWONLYflag) return 2;
    if (mmapflag || async_flag) return 7;
    return 9;
}
