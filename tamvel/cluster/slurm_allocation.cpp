// A cluster run inside a Slurm allocation (--slurm WORKDIR): the clients
// are the allocation's task slots, and each is started as a job step that
// lives as long as its client, so cgroup process tracking never finds a
// detached process to kill. The master keeps each step's srun and reaps it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tamvel/cluster/cluster.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/hooks.h"
#include "tamvel/ground/long_options.h"

extern char **environ;

namespace {

// What a program prints on its standard output, run without a shell, with
// the plain signal state (not the mask this process keeps for its signal
// thread) and for at most HELPER_WAIT_S seconds; false when it cannot be
// run, does not end in time (timed_out set) or ends with another status
// than 0.
bool output_of(char *const argv[], std::string &out, bool &timed_out) {
    timed_out = false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    plain_signal_state(attr);
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, argv[0], &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        return false;
    }
    note_helper(pid);
    const double deadline = monotonic_now() + HELPER_WAIT_S;
    char buf[4096];
    for (;;) {
        const double left = deadline - monotonic_now();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        struct pollfd pf = {fds[0], POLLIN, 0};
        const int ready = poll(&pf, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t got = read(fds[0], buf, sizeof buf);
        if (got > 0 && out.size() < (1u << 20))
            out.append(buf, static_cast<size_t>(got));
        else if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    close(fds[0]);
    // A helper that kept its output open past the deadline, or closed it and
    // hangs, is ended: nothing it does can hold the run. Killed before the
    // wait that blocks, or that wait would be the unbounded one.
    if (timed_out) kill(pid, SIGKILL);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, timed_out ? 0 : WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) break;
        if (r == 0) {
            if (monotonic_now() > deadline) {
                timed_out = true;
                kill(pid, SIGKILL);
            } else {
                usleep(10000);
            }
            continue;
        }
    }
    note_helper(0);
    return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

[[noreturn]] void refuse(const char *what) {
    printf("tamvel: --slurm: %s\n", what);
    exit(EXIT_CLUSTER_START);
}

}  // namespace

bool parse_tasks_per_node(const char *text, std::vector<int> &counts) {
    counts.clear();
    const char *p = text;
    while (*p) {
        if (!isdigit(static_cast<unsigned char>(*p))) return false;
        // A node may hold more slots than a run takes streams: the count is
        // kept (capped) and the slots past the stream limit go unused.
        constexpr long most = 1L << 24;
        long n = 0, times = 1;
        while (isdigit(static_cast<unsigned char>(*p)) && n <= most) n = n * 10 + (*p++ - '0');
        if (*p == '(') {
            if (p[1] != 'x') return false;
            p += 2;
            times = 0;
            while (isdigit(static_cast<unsigned char>(*p)) && times <= most) times = times * 10 + (*p++ - '0');
            if (*p++ != ')' || times < 1) return false;
        }
        if (n < 1 || n > most || times > most || counts.size() + static_cast<size_t>(times) > static_cast<size_t>(most))
            return false;
        for (long k = 0; k < times; k++) counts.push_back(static_cast<int>(n));
        if (*p == ',') {
            p++;
            if (!*p) return false;
        } else if (*p) {
            return false;
        }
    }
    return !counts.empty();
}

int read_slurm_allocation(const char *work_dir) {
    const char *job = getenv("SLURM_JOB_ID");
    const char *nodes = getenv("SLURM_JOB_NODELIST");
    if (!job || !*job || !nodes || !*nodes)
        refuse("runs inside a Slurm allocation (salloc or sbatch); SLURM_JOB_ID is not set");
    char path[PATH_MAX] = {};
    const ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
    if (len <= 0 || static_cast<size_t>(len) >= sizeof path - 1) refuse("this program's own path cannot be read");
    path[len] = '\0';

    char scontrol[] = "scontrol", show[] = "show", hostnames[] = "hostnames";
    std::string list = nodes;
    char *argv[] = {scontrol, show, hostnames, list.data(), nullptr};
    std::string names;
    bool timed_out = false;
    if (!output_of(argv, names, timed_out)) {
        char why[160];
        if (timed_out)
            snprintf(why, sizeof why, "\"scontrol show hostnames\" did not end within %d seconds", HELPER_WAIT_S);
        else
            snprintf(why, sizeof why, "\"scontrol show hostnames\" failed on the allocation's node list");
        refuse(why);
    }
    std::vector<std::string> hosts;
    size_t at = 0;
    while (at < names.size()) {
        size_t end = names.find('\n', at);
        if (end == std::string::npos) end = names.size();
        if (end > at) hosts.push_back(names.substr(at, end - at));
        at = end + 1;
    }
    if (hosts.empty()) refuse("the allocation names no node");
    // One task slot per node unless the allocation says otherwise.
    std::vector<int> slots(hosts.size(), 1);
    if (const char *t = getenv("SLURM_TASKS_PER_NODE"); t && *t) {
        if (!parse_tasks_per_node(t, slots) || slots.size() != hosts.size())
            refuse("SLURM_TASKS_PER_NODE does not fit the allocation's nodes");
    }
    // Each slot becomes a client, checked as a client file's are, each
    // name as one word: a node name with a blank in it is refused, never
    // split into a directory and a program.
    int count = 0;
    for (size_t h = 0; h < hosts.size(); h++)
        for (int k = 0; k < slots[h]; k++) {
            if (count == MAXSTREAMS) return count;
            count += add_client(count, hosts[h].c_str(), work_dir, path, "");
        }
    return count;
}

int build_step_argv(int n, start_args &storage) {
    char remote[REMOTE_COMMAND_LEN];
    if (build_remote_command(n, remote, sizeof remote, false) < 0) return -1;
    start_words words(storage);
    char node[160];
    snprintf(node, sizeof node, "--nodelist=%s", child_idents[n].client_host);
    // A step of its own on the client's node, beside the allocation's
    // other steps; the client reads nothing from its standard input. The
    // remote command's words need no shell (the client-file checks keep
    // them plain), so they are split at blanks.
    for (const char *w :
         {"srun", "--nodes=1", "--ntasks=1", "--overlap", "--input=none", "--quiet", "--job-name=tamvel-client"})
        if (!words.add(w)) return -1;
    if (!words.add(node) || !words.add_words(remote) || !words.add("--slurm-step")) return -1;
    return words.argc;
}

pid_t start_client_step(int n) {
    start_args args;
    if (build_step_argv(n, args) < 0) {
        printf("The start command of client %d is too long\n", n);
        return -1;
    }
    // The token reaches the step through srun's environment, which other
    // users of the node cannot read; it stays off every command line.
    setenv("TAMVEL_CLUSTER_TOKEN", cluster_token, 1);
    const pid_t pid = spawn_remote_start(args.argv);
    unsetenv("TAMVEL_CLUSTER_TOKEN");
    return pid;
}

int step_ended(pid_t pid) {
    if (pid <= 0) return -1;
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void reap_client_steps(double wait_s) {
    double deadline = monotonic_now() + wait_s;
    bool signalled = false;
    for (;;) {
        bool left = false;
        for (int n = 0; n < MAXSTREAMS; n++) {
            pid_t &pid = child_idents[n].step_pid;
            if (pid <= 0) continue;
            if (waitpid(pid, nullptr, WNOHANG) == pid || (kill(pid, 0) != 0 && errno == ESRCH))
                pid = 0;
            else
                left = true;
        }
        if (!left) return;
        if (monotonic_now() > deadline) {
            // srun passes a termination on to its step; a second look, then
            // nothing is waited for.
            for (int n = 0; n < MAXSTREAMS; n++)
                if (child_idents[n].step_pid > 0) kill(child_idents[n].step_pid, signalled ? SIGKILL : SIGTERM);
            if (signalled) {
                for (int n = 0; n < MAXSTREAMS; n++)
                    if (pid_t &pid = child_idents[n].step_pid; pid > 0) {
                        waitpid(pid, nullptr, 0);
                        pid = 0;
                    }
                return;
            }
            signalled = true;
            deadline = monotonic_now() + 5.0;
        }
        usleep(20000);
    }
}

void name_master_for_nodes() {
    if (master_name_given || child_idents[0].client_host[0] == '\0') return;
    struct in_addr node {};
    if (!resolve(child_idents[0].client_host, &node)) return;
    // The address this host sends to the first node from: the one the nodes
    // reach it by. Connecting a datagram socket sends nothing.
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return;
    struct sockaddr_in to {
    }, self{};
    to.sin_family = AF_INET;
    to.sin_addr = node;
    to.sin_port = htons(9);
    socklen_t len = sizeof self;
    char text[INET_ADDRSTRLEN];
    if (connect(sock, reinterpret_cast<struct sockaddr *>(&to), sizeof to) == 0 &&
        getsockname(sock, reinterpret_cast<struct sockaddr *>(&self), &len) == 0 &&
        self.sin_addr.s_addr != htonl(INADDR_ANY) && inet_ntop(AF_INET, &self.sin_addr, text, sizeof text))
        snprintf(controlling_host_name, sizeof controlling_host_name, "%s", text);
    close(sock);
}
