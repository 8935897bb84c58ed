/*
 * Starts programs for tests and captures what they print, and offers scratch directories and small
 * file helpers. run forks and execs with both outputs on pipes; one poll loop in the parent then
 * serves the reading, the timeout and the optional interrupt, and the child is reaped once both
 * pipes have ended. A failed pipe or fork throws, while a failure in the child shows as exit
 * status 126 or 127. The other run functions choose the program and pass their arguments on to
 * run.
 */
#include "tests/support/run_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

// Empties the directory depth first, because rmdir removes only empty ones. Errors are passed
// over, so an entry that cannot be removed stays behind with its parents.
void remove_tree(const std::string &path) {
    DIR *d = opendir(path.c_str());
    if (d) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            std::string p = path + "/" + n;
            struct stat st;
            // lstat does not follow links, so a link to a directory is unlinked and its target is
            // left alone.
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                // Lets the recursion list and empty a directory that was left without permissions
                // for its owner.
                chmod(p.c_str(), 0700);
                remove_tree(p);
            } else {
                unlink(p.c_str());
            }
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

}  // namespace

ScratchDir::ScratchDir() {
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fsbench-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer with its own terminator.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

ScratchDir::~ScratchDir() { remove_tree(path_); }

std::vector<std::string> ScratchDir::entries() const {
    std::vector<std::string> names;
    DIR *d = opendir(path_.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

RunResult run(const std::string &program, const std::vector<std::string> &args, const std::string &dir, int timeout_s,
              const std::vector<std::string> &env, Interrupt interrupt) {
    int outp[2], errp[2];
    if (pipe(outp) != 0 || pipe(errp) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(outp[1], 1);
        dup2(errp[1], 2);
        close(outp[0]);
        close(errp[0]);
        close(outp[1]);
        close(errp[1]);
        // A program that reads standard input gets end of file at once instead of waiting for a
        // terminal.
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (chdir(dir.c_str()) != 0) _exit(126);
        // putenv keeps the pointer and makes no copy; the strings in env last until execv replaces
        // the process.
        for (const auto &e : env) putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // A fresh process group, so a timeout can end whatever it started.
        setpgid(0, 0);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(outp[1]);
    close(errp[1]);
    RunResult r;
    const auto started = std::chrono::steady_clock::now();
    auto deadline = started + std::chrono::seconds(timeout_s);
    const auto signal_at = started + std::chrono::milliseconds(interrupt.after_ms);
    bool signalled = false, ready = false;
    std::chrono::steady_clock::time_point signalled_at, ready_at;
    pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
    int open_fds = 2;
    bool killed = false;
    char buf[65536];
    while (open_fds > 0) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            // The negative pid addresses the whole group; the second kill reaches a child that has
            // not got to setpgid yet. The loop then goes on, so output already in the pipes is
            // still collected.
            if (!killed) kill(-pid, SIGKILL), kill(pid, SIGKILL);
            killed = true;
            left = 1000;
        }
        // Two stages: once after_ms has passed and the given path and text are there, ready_at is
        // fixed; then_ms later the signal goes out. With after_ms 200, then_ms 50 and the text
        // seen at 320 ms, it is sent at about 370 ms.
        if (interrupt.signal && !signalled) {
            auto now = std::chrono::steady_clock::now();
            if (!ready && now >= signal_at && (interrupt.once_exists.empty() || file_exists(interrupt.once_exists)) &&
                (interrupt.once_printed.empty() || r.out.find(interrupt.once_printed) != std::string::npos)) {
                ready = true;
                ready_at = now;
            }
            if (ready && now >= ready_at + std::chrono::milliseconds(interrupt.then_ms)) {
                // Only the program itself is signalled here, not its group as on a timeout.
                kill(pid, interrupt.signal);
                signalled = true;
                signalled_at = now;
            } else {
                // Before signal_at the wait lasts until then, plus 1 ms because the cast rounds
                // down: 7.6 ms left gives 8. After it, the conditions are checked every 5 ms,
                // since a new path does not wake poll.
                left = std::min<long long>(
                    left, now >= signal_at
                              ? 5
                              : std::chrono::duration_cast<std::chrono::milliseconds>(signal_at - now).count() + 1);
            }
        }
        int n = poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
        if (n < 0 && errno == EINTR) continue;
        for (auto &f : fds) {
            if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(f.fd, buf, sizeof buf);
            if (got <= 0) {
                close(f.fd);
                // poll ignores an entry with a negative descriptor, so the other stream can be
                // awaited alone.
                f.fd = -1;
                --open_fds;
            } else {
                (f.fd == outp[0] ? r.out : r.err).append(buf, static_cast<size_t>(got));
            }
        }
    }
    int st = 0;
    struct rusage ru {};
    // wait4 also returns the child's resource usage, where Linux counts ru_maxrss in kilobytes.
    while (wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
    }
    r.max_rss_kb = ru.ru_maxrss;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.signaled = WIFSIGNALED(st);
    if (signalled)
        r.after_signal_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled_at).count();
    return r;
}

RunResult run_tamvel(const std::vector<std::string> &args, const std::string &dir, int timeout_s) {
    return run(TAMVEL_BIN, args, dir, timeout_s);
}

// The launcher replaces itself with tamvel through execv, so the status and the timeout apply to
// tamvel itself.
RunResult run_tamvel_without_io_uring(const std::vector<std::string> &args, const std::string &dir, int timeout_s) {
    std::vector<std::string> all = {TAMVEL_BIN};
    all.insert(all.end(), args.begin(), args.end());
    return run(WITHOUT_IO_URING_BIN, all, dir, timeout_s);
}

RunResult run_kestro(const std::vector<std::string> &args, const std::string &dir, int timeout_s) {
    return run(KESTRO_BIN, args, dir, timeout_s);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A dangling symbolic link counts as existing, because lstat looks at the link itself.
bool file_exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace testsupport
