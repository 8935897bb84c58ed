// Starting a client through the remote shell. The remote shell program is
// run with an argument vector, never through a local shell, so nothing in a
// client file or in RSH is interpreted on this host; the client-file checks
// keep the remote command free of anything the client host's shell would
// interpret.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamvel/cluster/cluster.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/long_options.h"

extern char **environ;

char remote_shell[REMOTE_SHELL_LEN];  // the remote shell command

namespace {

constexpr const char *CLIENT_OPTIONS = " -+s -t 1 -r 4 -s 4 -+c ";

bool blank(const char *s) {
    for (; *s; s++)
        if (!isspace(static_cast<unsigned char>(*s))) return false;
    return true;
}

bool host_name_usable(const char *s) {
    if (!*s || *s == '-') return false;
    for (; *s; s++)
        if (!isalnum(static_cast<unsigned char>(*s)) && !strchr(".-_", *s)) return false;
    return true;
}

bool master_name_usable() { return host_name_usable(controlling_host_name); }

}  // namespace

void find_remote_shell(char *buffer) {
    const char *rsh = getenv("RSH");
    if (!rsh || blank(rsh)) rsh = "rsh";
    if (strlen(rsh) >= REMOTE_SHELL_LEN) {
        buffer[0] = '\0';  // no cut command: the caller refuses it
        return;
    }
    snprintf(buffer, REMOTE_SHELL_LEN, "%s", rsh);
}

int build_remote_command(int n, char *buffer, size_t size, bool with_token) {
    if (n < 0 || n >= MAXSTREAMS) return -1;
    if (!master_name_usable()) {
        printf("The master's host name \"%s\" holds a character no host name has\n", controlling_host_name);
        return -1;
    }
    int len = snprintf(buffer, size, "%s%s%s ", child_idents[n].execute_path, CLIENT_OPTIONS, controlling_host_name);
    // The moved ports, and the run's token (on the command line: the remote
    // shell's -n leaves the client no other way in).
    if (len >= 0 && cluster_port_base && static_cast<size_t>(len) < size)
        len += snprintf(buffer + len, size - static_cast<size_t>(len), "--cluster-ports %d ", cluster_port_base);
    if (len >= 0 && with_token && cluster_token[0] && static_cast<size_t>(len) < size)
        len += snprintf(buffer + len, size - static_cast<size_t>(len), "--cluster-token %s ", cluster_token);
    if (len < 0 || static_cast<size_t>(len) >= size) {
        printf("The start command of client %d is too long\n", n);
        buffer[0] = '\0';
        return -1;
    }
    return len;
}

int build_start_command(int n, char *buffer, size_t size) {
    char remote[REMOTE_COMMAND_LEN];
    if (build_remote_command(n, remote, sizeof remote) < 0) return -1;
    find_remote_shell(remote_shell);
    // The token is a secret of the run: never shown.
    if (char *t = cluster_token[0] ? strstr(remote, cluster_token) : nullptr) memset(t, 'X', CLUSTER_TOKEN_LEN);
    int len = snprintf(buffer, size, "%s %s -n '%s'", remote_shell, child_idents[n].client_host, remote);
    if (len < 0 || static_cast<size_t>(len) >= size) {
        printf("The start command of client %d is too long\n", n);
        buffer[0] = '\0';
        return -1;
    }
    return len;
}

int build_start_argv(int n, start_args &storage) {
    memset(&storage, 0, sizeof storage);
    char remote[REMOTE_COMMAND_LEN];
    if (build_remote_command(n, remote, sizeof remote) < 0) return -1;
    int argc = build_remote_argv(child_idents[n].client_host, remote, storage);
    if (argc == -1) printf("The start command of client %d is too long\n", n);
    return argc < 0 ? -1 : argc;
}

int build_remote_argv(const char *host, const char *remote, start_args &storage) {
    memset(&storage, 0, sizeof storage);
    find_remote_shell(remote_shell);
    if (!remote_shell[0]) {
        printf("RSH is longer than %d characters\n", REMOTE_SHELL_LEN - 1);
        return -2;
    }
    if (!master_name_usable()) {
        printf("The master's host name \"%s\" holds a character no host name has\n", controlling_host_name);
        return -2;
    }
    if (!host_name_usable(host)) {
        printf("The client host name \"%s\" holds a character no host name has\n", host);
        return -2;
    }

    // The words of the remote shell, leaving room for the host, "-n" and
    // the command.
    start_words words(storage);
    if (!words.add_words(remote_shell, START_ARGS_MAX - 3)) {
        memset(&storage, 0, sizeof storage);
        printf("RSH holds too many words\n");
        return -2;
    }
    if (!words.add(host) || !words.add("-n") || !words.add(remote)) {
        memset(&storage, 0, sizeof storage);
        return -1;
    }
    return words.argc;
}

start_words::start_words(start_args &s) : storage(s), out(s.text) { memset(&s, 0, sizeof s); }

bool start_words::add(const char *word, size_t len) {
    const char *end = storage.text + sizeof storage.text;
    if (argc >= START_ARGS_MAX || static_cast<size_t>(end - out) <= len) return false;
    memcpy(out, word, len);
    out[len] = '\0';
    storage.argv[argc++] = out;
    storage.argv[argc] = nullptr;
    out += len + 1;
    return true;
}

bool start_words::add(const char *word) { return add(word, strlen(word)); }

bool start_words::add_words(const char *text, int max_argc) {
    for (const char *p = text; *p;) {
        while (*p && isspace(static_cast<unsigned char>(*p))) p++;
        size_t len = 0;
        while (p[len] && !isspace(static_cast<unsigned char>(p[len]))) len++;
        if (len && (argc >= max_argc || !add(p, len))) return false;
        p += len;
    }
    return true;
}

void plain_signal_state(posix_spawnattr_t &attr) {
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

pid_t spawn_remote_start(char *const argv[]) {
    // The remote shell gets the plain signal state, not the interrupt
    // signals this process keeps blocked for its signal thread.
    posix_spawnattr_t attr;
    plain_signal_state(attr);
    pid_t pid = -1;
    int err = posix_spawnp(&pid, argv[0], nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        printf("Master: cannot start the remote shell \"%s\": %s\n", argv[0], strerror(err));
        return -1;
    }
    return pid;
}

int run_remote_start(char *const argv[]) {
    pid_t pid = spawn_remote_start(argv);
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
