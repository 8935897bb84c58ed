/*
 * Runs a routine in a forked copy of the test process and collects its output and exit status;
 * also moves a process into a network namespace of its own. The parent drains both pipes until
 * each ends or the deadline passes, and only then reaps the child, so a child that prints more
 * than a pipe holds is not stuck. private_network changes the process that calls it, so calling it
 * from a body given to in_child leaves the test's own network as it was.
 */
#include "tests/support/in_child.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace clustertest {

ChildResult in_child(const std::function<void()> &body, int timeout_s) {
    ChildResult r;
    int outp[2], errp[2];
    if (pipe(outp) != 0 || pipe(errp) != 0) return r;
    // Text still buffered here would be copied by fork and printed a second time by the child's
    // flush.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        dup2(outp[1], 1);
        dup2(errp[1], 2);
        close(outp[0]);
        close(errp[0]);
        close(outp[1]);
        close(errp[1]);
        body();
        // _exit skips the exit handlers inherited from the test process, but also the stdio flush,
        // so that is done by hand.
        fflush(stdout);
        _exit(0);
    }
    // While the parent holds a write end, the reads below would never see end of file.
    close(outp[1]);
    close(errp[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        struct pollfd p[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(p, 2, left) < 0 && errno != EINTR) break;
        char buf[4096];
        for (int i = 0; i < 2; i++) {
            // A bare POLLHUP needs a read too: its result of 0 is what marks the stream as ended.
            if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, n);
            } else {
                (i == 0 ? out_open : err_open) = false;
            }
        }
    }
    close(outp[0]);
    close(errp[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed at the deadline gives 128 + 9 = 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

namespace {

// The kernel takes an id map only as a single write, so a short write counts as failure.
bool write_text(const char *path, const char *text) {
    int fd = open(path, O_WRONLY);
    if (fd < 0) return false;
    bool ok = write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
    close(fd);
    return ok;
}

}  // namespace

bool private_network(std::string &why) {
    if (unshare(CLONE_NEWNET) != 0) {
        // Without root, a user namespace of our own may still allow it.
        uid_t uid = getuid();
        // Both ids are read before unshare, since inside a new user namespace they show as the
        // overflow id until mapped.
        gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            why = std::string("cannot make a network namespace: ") + strerror(errno);
            return false;
        }
        char map[64];
        // An unprivileged process may write gid_map only after setgroups is denied.
        write_text("/proc/self/setgroups", "deny");
        // For uid 1000 this gives "0 1000 1": root inside is 1000 outside, for a range of one id.
        snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(uid));
        write_text("/proc/self/uid_map", map);
        snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(gid));
        write_text("/proc/self/gid_map", map);
    }
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr {};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
    // The current flags are read first so that setting IFF_UP keeps the others.
    bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    if (up) {
        ifr.ifr_flags |= IFF_UP;
        up = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    }
    if (s >= 0) close(s);
    if (!up) why = std::string("cannot bring up loopback: ") + strerror(errno);
    return up;
}

}  // namespace clustertest
