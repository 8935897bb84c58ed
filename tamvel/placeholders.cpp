// Temporary weak stand-ins so every subsystem links while the others are
// being built; each real definition replaces its stand-in. This file goes
// away once every routine below has its real definition.
#include <cstdio>
#include <cstdlib>

#include "tamvel/cluster/cluster.h"
#include "tamvel/measure/clocks.h"
#include "tamvel/results/store.h"
#include "tamvel/run_control/config.h"
#include "tamvel/single_stream/single_stream.h"
#include "tamvel/speed_check/speed_check.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/throughput/throughput.h"

#define W __attribute__((weak))
#define MISSING(name) \
    do { fprintf(stderr, "%s is not built yet\n", name); abort(); } while (0)

// measure
W double time_res;
W double cputime_res;
W long long delay;
W double sc_clk_tck;
W double time_so_far() { MISSING("time_so_far"); }
W double time_so_far1() { MISSING("time_so_far1"); }
W void get_resolution() { MISSING("get_resolution"); }
W void get_rusage_resolution() { MISSING("get_rusage_resolution"); }
W double clk_tck() { MISSING("clk_tck"); }
W double utime_so_far() { MISSING("utime_so_far"); }
W double stime_so_far() { MISSING("stime_so_far"); }
W double cputime_so_far() { MISSING("cputime_so_far"); }
W double cpu_util(double, double) { MISSING("cpu_util"); }

// test data
W char *pbuffer;
W int get_pattern() { MISSING("get_pattern"); }
W void fill_buffer(char *, long long, long long, int8_t, long long) { MISSING("fill_buffer"); }
W long long verify_buffer(char *, long long, long long, long long, long long, int8_t) { MISSING("verify_buffer"); }
W int gen_new_buf(char *, char *, long, int, int, int, int, int) { MISSING("gen_new_buf"); }
W void touch_dedup(char *, unsigned int) { MISSING("touch_dedup"); }
W void fetchit(char *, long long) { MISSING("fetchit"); }
W void prepage(char *, long long) { MISSING("prepage"); }
W void purgeit(char *, long long) { MISSING("purgeit"); }
W void alloc_pbuf() { MISSING("alloc_pbuf"); }
W char *initfile(int, long long, int, int) { MISSING("initfile"); }
W void mmap_end(char *, long long) { MISSING("mmap_end"); }
W void fill_area(const char *, char *, long long) { MISSING("fill_area"); }
W int mylockf(int, int, int) { MISSING("mylockf"); }
W int mylockr(int, int, int, long long, long long) { MISSING("mylockr"); }
W float do_compute(float) { MISSING("do_compute"); }
W void disrupt(int) { MISSING("disrupt"); }
W void disruptw(HANDLE) { MISSING("disruptw"); }
W void purge_buffer_cache() { MISSING("purge_buffer_cache"); }
W void async_init() { MISSING("async_init"); }
W void async_read() { MISSING("async_read"); }
W void async_read_no_copy() { MISSING("async_read_no_copy"); }
W void async_write() { MISSING("async_write"); }
W void async_write_no_copy() { MISSING("async_write_no_copy"); }
W void async_release() { MISSING("async_release"); }
W FILE *w_traj_fd;
W FILE *r_traj_fd;
W int w_traj_items;
W int r_traj_items;
W long long w_traj_ops;
W long long r_traj_ops;
W long long w_traj_fsize;
W long long r_traj_fsize;
W void traj_vers() { MISSING("traj_vers"); }
W void r_traj_size() { MISSING("r_traj_size"); }
W long long w_traj_size() { MISSING("w_traj_size"); }
W FILE *open_r_traj() { MISSING("open_r_traj"); }
W FILE *open_w_traj() { MISSING("open_w_traj"); }
W long long get_traj(FILE *, long long *, float *, long) { MISSING("get_traj"); }
W HANDLE CreateFileA(const char *, DWORD, DWORD, void *, DWORD, DWORD, HANDLE) { MISSING("CreateFileA"); }
W BOOL ReadFile(HANDLE, void *, DWORD, DWORD *, void *) { MISSING("ReadFile"); }
W BOOL WriteFile(HANDLE, const void *, DWORD, DWORD *, void *) { MISSING("WriteFile"); }
W DWORD SetFilePointer(HANDLE, long, long *, DWORD) { MISSING("SetFilePointer"); }
W BOOL CloseHandle(HANDLE) { MISSING("CloseHandle"); }

// single-stream tests
W void random_perf_test(long long, long long, long long *, long long *) { MISSING("random_perf_test"); }
W void reverse_perf_test(long long, long long, long long *, long long *) { MISSING("reverse_perf_test"); }
W void rewriterec_perf_test(long long, long long, long long *, long long *) { MISSING("rewriterec_perf_test"); }
W void read_stride_perf_test(long long, long long, long long *, long long *) { MISSING("read_stride_perf_test"); }
W void fwrite_perf_test(long long, long long, long long *, long long *) { MISSING("fwrite_perf_test"); }
W void fread_perf_test(long long, long long, long long *, long long *) { MISSING("fread_perf_test"); }
W void mix_perf_test(long long, long long, long long *, long long *) { MISSING("mix_perf_test"); }

// results
W long long report_array[MAX_X][MAX_Y];
W runtime_cell runtimes[MAX_X][MAX_Y];
W int16_t current_x, current_y;
W long long max_x, max_y;
W void store_value(long long) { MISSING("store_value"); }
W void store_times(double, double) { MISSING("store_times"); }
W void dump_report(long long) { MISSING("dump_report"); }
W void dump_times(long long) { MISSING("dump_times"); }
W void dump_excel() { MISSING("dump_excel"); }
W void dump_cputimes() { MISSING("dump_cputimes"); }

// throughput, cluster, speed check
W long long chid;
W pid_t childids[MAXSTREAMS];
W char *alloc_mem(long long, int) { MISSING("alloc_mem"); }
W void multi_throughput_test(long long, long long) { MISSING("multi_throughput_test"); }
W void dump_throughput() { MISSING("dump_throughput"); }
W void cleanup_children() { MISSING("cleanup_children"); }
W int get_client_info() { MISSING("get_client_info"); }
W int sp_msfd, sp_mrfd;
W void do_speed_check(int) { MISSING("do_speed_check"); }

// run control
W void begin(long long, long long) { MISSING("begin"); }
W void print_header() { MISSING("print_header"); }
W void auto_test() { MISSING("auto_test"); }
W void signal_handler(int) { MISSING("signal_handler"); }
W int check_filename(const char *) { MISSING("check_filename"); }
W void remove_test_file(const char *) { MISSING("remove_test_file"); }
