// Helpers of the test-data tests: capturing what a routine prints, running a
// routine that may end the process in a child, and a known configuration.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tamvel/ground/config.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/status_area/status_area.h"

namespace tdtest {

// Exit status of a child whose routine returned instead of ending the process.
constexpr int RETURNED = 99;

struct ChildResult {
    int status = -1;  // exit code, or 128 + signal
    std::string out;  // standard output
};

inline std::string drain(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// Runs fn in a forked child (in dir when given) and collects its standard
// output and exit status.
inline ChildResult in_child(const std::function<void()> &fn, const std::string &dir = "") {
    int p[2];
    if (pipe(p) != 0) ADD_FAILURE() << "pipe";
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        dup2(p[1], 1);
        close(p[1]);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(98);
        setvbuf(stdout, nullptr, _IONBF, 0);  // as the program runs
        fn();
        fflush(stdout);
        _exit(RETURNED);
    }
    close(p[1]);
    ChildResult r;
    r.out = drain(p[0]);
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// Runs fn in this process with standard output sent to a file, and returns
// what it printed.
inline std::string capture(const std::function<void()> &fn) {
    fflush(stdout);
    char path[] = "/tmp/td-capture-XXXXXX";
    int fd = mkstemp(path);
    int saved = dup(1);
    dup2(fd, 1);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    lseek(fd, 0, SEEK_SET);
    std::string out = drain(fd);
    close(fd);
    unlink(path);
    return out;
}

// The settings these routines read, at their defaults.
inline void default_settings() {
    verify = 1;
    sverify = 1;
    diag_v = 0;
    dedup = dedup_interior = dedup_compress = 0;
    X_flag = Z_flag = 0;
    no_unlink = 0;
    share_file = 0;
    silent = 0;
    cache_size = 1048576;
    cache_line_size = 32;
    page_size = 4096;
    numrecs64 = 0;
    chid = 0;
    base_time = 1000;
    direct_flag = 0;
    compute_time = 0.0f;
    w_traj_flag = r_traj_flag = 0;
}

class Settings : public ::testing::Test {
  protected:
    void SetUp() override { default_settings(); }
};

}  // namespace tdtest
