// Parsing in one process many times over: restore_config_defaults puts back
// what the program starts with, and repeated options do not pile up memory.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tamvel/ground/config.h"
#include "tamvel/run_control/options.h"

namespace {

// Every configuration variable with a default, copied before main runs (the
// definitions are constants, so they are in place before any constructor).
#define CONFIG_VARS                                                                             \
    X(kilobytes64) X(reclen) X(numrecs64) X(min_file_size) X(max_file_size) X(min_rec_size)     \
    X(max_rec_size) X(orig_min_rec_size) X(orig_max_rec_size) X(minimum_file_size)              \
    X(maximum_file_size) X(xover) X(multiplier) X(stride) X(page_size) X(cache_size)            \
    X(cache_line_size) X(sflag) X(rflag) X(nflag) X(gflag) X(yflag) X(qflag) X(NOCROSSflag)     \
    X(stride_flag) X(s_range) X(r_range) X(s_count) X(r_count) X(auto_mode) X(aflag)            \
    X(RWONLYflag) X(Eflag) X(noretest) X(restf) X(Uflag) X(rest_val) X(include_test)            \
    X(include_tflag) X(include_mask) X(mountname) X(fflag) X(no_unlink) X(oflag) X(odsync)      \
    X(include_close) X(include_flush) X(pflag) X(purge) X(mflag) X(multi_buffer) X(mmapflag)    \
    X(mmapnsflag) X(mmapasflag) X(mmapssflag) X(mmap_mix) X(file_lock) X(rlocking)              \
    X(share_file) X(disrupt_flag) X(unbuffered) X(depth) X(no_copy_flag) X(async_flag)          \
    X(k_flag) X(h_flag) X(compute_time) X(compute_flag) X(jflag) X(w_traj_flag) X(r_traj_flag)  \
    X(write_traj_filename) X(read_traj_filename) X(Q_flag) X(fetchon) X(direct_flag) X(verify)  \
    X(sverify) X(pattern) X(diag_v) X(X_flag) X(Z_flag) X(dedup) X(dedup_interior)              \
    X(dedup_compress) X(OPS_flag) X(MS_flag) X(Rflag) X(bif_flag) X(cpuutilflag) X(silent)      \
    X(Cflag) X(hflag) X(bif_filename) X(trflag) X(lflag) X(uflag) X(mfflag) X(use_thread)       \
    X(xflag) X(seq_mix) X(Kplus_flag) X(aggflag) X(L_flag) X(num_child) X(mint) X(maxt)         \
    X(delay_start) X(pct_read) X(Kplus_readers) X(filearray) X(tfile) X(client_filename)        \
    X(clients_found) X(distributed) X(master_tamvel) X(client_tamvel) X(speed_code)             \
    X(controlling_host_name) X(proto_version) X(filename) X(dummyfile) X(splash)                \
    X(splash_line) X(command_line)

struct Snapshot {
#define X(v) decltype(v) v##_;
    CONFIG_VARS
#undef X
    Snapshot() {
#define X(v) memcpy(&v##_, &v, sizeof v);
        CONFIG_VARS
#undef X
    }
};
const Snapshot at_start;

void parse(std::vector<std::string> words) {
    std::vector<char *> argv;
    static char program[] = "tamvel";
    argv.push_back(program);
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    optind = 0;
    parse_options(static_cast<int>(argv.size()) - 1, argv.data());
}

TEST(ConfigDefaults, RestoreUndoesEveryOption) {
    std::vector<std::string> words = {
        "-s", "64", "-s", "1m", "-r", "4", "-r", "8", "-a", "-n", "1m", "-g", "2m", "-y", "8",
        "-q", "1m", "-z", "-j", "3", "-S", "512", "-L", "64", "-i", "2", "-i", "3", "-E", "-w",
        "-o", "-c", "-e", "-p", "-B", "-D", "-G", "-Z", "-W", "-K", "-J", "5", "-V", "165",
        "-O", "-N", "-R", "-b", "x.xls", "-C", "-x", "-d", "7", "-T", "-U", "/mnt", "-f",
        "name", "-Q", "-+n", "-+q", "3", "-+x", "4", "-+p", "50", "-+D", "-+l", "-+L", "-+V",
        "-+B", "-+k", "-+T", "-+w", "20", "-+y", "5", "-+C", "5", "-+h", "host", "-+X", "-+Z",
        "-+U", "-+d", "-+s", "-P", "1"};
    parse(words);
    command_line[0] = 'x';
    filearray[0] = tfile;
    restore_config_defaults();
#define X(v) EXPECT_EQ(memcmp(&at_start.v##_, &v, sizeof v), 0) << #v;
    CONFIG_VARS
#undef X
}

// A -m given again keeps the work area the first one obtained instead of
// leaving it behind.
TEST(ConfigDefaults, RepeatedMultiBufferKeepsOneArea) {
    parse({"-m"});
    char *first = mbuffer;
    ASSERT_NE(first, nullptr);
    parse({"-m", "-m"});
    EXPECT_EQ(mbuffer, first);
    free(mbuffer);
    mbuffer = nullptr;
}

}  // namespace
