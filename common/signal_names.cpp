#include "common/signal_names.h"

#include <csignal>
#include <cstring>

namespace fsbench {

const char *signal_name(int sig) {
    // Names of static storage, so that the abort path may take one.
    static const struct {
        int sig;
        const char *name;
    } names[] = {
        {SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGPIPE, "SIGPIPE"}, {SIGQUIT, "SIGQUIT"},
        {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGKILL, "SIGKILL"}, {SIGSEGV, "SIGSEGV"},
        {SIGBUS, "SIGBUS"},   {SIGABRT, "SIGABRT"}, {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
    };
    for (const auto &n : names)
        if (n.sig == sig) return n.name;
    return "unknown";
}

}  // namespace fsbench
