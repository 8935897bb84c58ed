// Test data and file access: what goes into the record buffers and how it is
// checked, the cache helpers, the file-access routines and telemetry files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "tamvel/platform/file_guard.h"
#include "tamvel/platform/winfile.h"

// ---- Buffers, patterns and verification ----
extern char *pbuffer;  // purge area of -p, aligned to cache_size

enum TestDataExit {
    EXIT_ASYNC_READ = 169,
    EXIT_ASYNC_WRITE_NO_COPY = 170,
    EXIT_ASYNC_WRITE = 171,
    EXIT_ASYNC_INIT = 172,
    EXIT_ASYNC_READ_NO_COPY = 172,
    EXIT_ASYNC_RELEASE = 173,
    EXIT_MAP_FAILED = 168,
    EXIT_EXTEND_FAILED = 181,
    EXIT_TRAJ_OPEN = 174,         // a telemetry file cannot be opened to be sized or read
    EXIT_TRAJ_OPEN_W = 175,       // the write telemetry file cannot be opened for the tests
    EXIT_TRAJ_WRITE_ENTRY = 174,  // a write telemetry line of too many fields
    EXIT_TRAJ_ENTRY = 178,        // a bad telemetry entry (read file, or while reading)
};

// After a write that did not take the whole record: the system's reason,
// as "write: ..." (a short write has none of its own, so the rest of the
// record is offered once to learn it: on a full disk that write fails).
// offset < 0: the descriptor's position, else the offset of a pwrite.
void say_write_error(int fd, const char *buf, long long len, long long result, long long offset = -1);

int get_pattern();
void fill_buffer(char *buffer, long long length, long long pattern, int8_t sverify, long long recnum);
long long verify_buffer(char *buffer, long long length, long long recnum, long long recsize, long long pattern,
                        int8_t sverify);
int gen_new_buf(char *ibuf, char *obuf, long seed, int size, int percent, int percent_interior, int percent_compress,
                int all);
void touch_dedup(char *buf, unsigned int size);
void fetchit(char *buffer, long long length);
void prepage(char *buffer, long long length);
void purgeit(char *buffer, long long reclen);
void alloc_pbuf();

// ---- File access routines ----
char *initfile(int fd, long long filebytes, int flag, int prot);
void mmap_end(char *buffer, long long size);
void fill_area(const char *src, char *dest, long long length);
// Whole-file (mylockf) and record (mylockr) advisory locks of the measured
// workload: op 1 locks (shared when rdwr is set, else exclusive), 0 unlocks.
int mylockf(int fd, int op, int rdwr);
int mylockr(int fd, int op, int rdwr, long long offset, long long size);
float do_compute(float delay);
void disrupt(int fd);
void disruptw(HANDLE handle);
void purge_buffer_cache();
[[noreturn]] void async_init();
[[noreturn]] void async_read();
[[noreturn]] void async_read_no_copy();
[[noreturn]] void async_write();
[[noreturn]] void async_write_no_copy();
[[noreturn]] void async_release();

// ---- Telemetry files ----
extern FILE *w_traj_fd, *r_traj_fd;
extern int w_traj_items, r_traj_items;
extern long long w_traj_ops, r_traj_ops;
extern long long w_traj_fsize, r_traj_fsize;

void traj_vers();
void r_traj_size();
long long w_traj_size();
FILE *open_r_traj();
FILE *open_w_traj();
long long get_traj(FILE *stream, long long *size, float *delay, long which);
