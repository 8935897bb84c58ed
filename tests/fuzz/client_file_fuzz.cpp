// The client file reader on a fuzzed file: it either ends with one of its
// own codes or yields entries whose every field is safe to hand to a remote
// shell, and whose start vector keeps the host and the command apart.
//
// Input: the whole file. It lives in memory (a memfd), reached by a path.
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tamvel/cluster/cluster.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/long_options.h"
#include "tests/fuzz/fuzz_support.h"

using fuzz::require;

namespace {

char path[64];

bool load(const uint8_t *data, size_t size) {
    static int fd = -1;
    if (fd < 0) {
        fd = memfd_create("clients", MFD_CLOEXEC);
        if (fd < 0) return false;
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    if (ftruncate(fd, 0) != 0) return false;
    return pwrite(fd, data, size, 0) == static_cast<ssize_t>(size);
}

bool only(const char *s, const char *extra) {
    for (; *s; s++)
        if (!isalnum(static_cast<unsigned char>(*s)) && !strchr(extra, *s)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!load(data, size)) return 0;
    fuzz::fresh_state();
    snprintf(client_filename, sizeof client_filename, "%s", path);
    snprintf(controlling_host_name, sizeof controlling_host_name, "node0");
    int count = -1;
    fuzz::Outcome out = fuzz::guarded([&] { count = read_client_file(); });
    if (out.ended) {
        require(out.code == EXIT_CLIENT_TOO_MANY || out.code == EXIT_CLIENT_ENTRY || out.code == EXIT_CLIENT_UNSAFE,
                "the reader ends only with its own codes");
        return 0;
    }
    require(count >= 0 && count <= 256, "at most 256 entries");
    for (int n = 0; n < count; n++) {
        const child_ident &e = child_idents[n];
        require(e.client_number == n, "entries are numbered in order");
        require(e.client_host[0] && e.client_host[0] != '-' && only(e.client_host, ".-_"), "a host is a host name");
        for (const char *p : {e.work_dir, e.execute_path})
            require(p[0] && p[0] != '-' && only(p, "/._+,:@%-"), "a path holds no shell syntax");
        require(strlen(e.work_dir) < 100 && strlen(e.test_file) < 100, "what a record carries fits it");
        start_args a;
        int argc = -1;
        fuzz::Outcome built = fuzz::guarded([&] { argc = build_start_argv(n, a); });
        require(!built.ended && argc == 4, "every entry has a start vector");
        require(strcmp(a.argv[1], e.client_host) == 0 && strcmp(a.argv[2], "-n") == 0 &&
                    strncmp(a.argv[3], e.execute_path, strlen(e.execute_path)) == 0 && a.argv[4] == nullptr,
                "host and command stay apart");
        // With the port base and the token, the command ends with them; a
        // job step's words are the command's, each plain, after srun's.
        cluster_port_base = 24000;
        snprintf(cluster_token, sizeof cluster_token, "%s", "0123456789abcdef0123456789abcdef");
        built = fuzz::guarded([&] { argc = build_start_argv(n, a); });
        require(!built.ended && argc == 4, "the moved command still starts");
        const char *tail = " --cluster-ports 24000 --cluster-token 0123456789abcdef0123456789abcdef ";
        const size_t len = strlen(a.argv[3]), tl = strlen(tail);
        require(len > tl && strcmp(a.argv[3] + len - tl, tail) == 0, "the port base and token close the command");
        start_args step;
        built = fuzz::guarded([&] { argc = build_step_argv(n, step); });
        require(!built.ended && argc > 8 && strcmp(step.argv[0], "srun") == 0 &&
                    strcmp(step.argv[argc - 1], "--slurm-step") == 0,
                "a step is srun, the command and --slurm-step");
        for (int i = 0; i < argc; i++) require(step.argv[i][0] && !strchr(step.argv[i], ' '), "plain words");
        cluster_port_base = 0;
        cluster_token[0] = '\0';
    }
    return 0;
}
