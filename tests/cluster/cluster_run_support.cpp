/*
 * Gives a test its own executable path and then uses that path to recognise its processes in
 * /proc. The copy's path is what client_pids compares with each process's first argument, so
 * callers pass the string copy_program returned, unchanged. Polling, counting and directory
 * listing serve the checks after a run.
 */
#include "tests/cluster/cluster_run_support.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace clustertest {

std::string copy_program(const std::string &dir) {
    std::string to = dir + "/tamvel";
    std::ifstream in(TAMVEL_BIN, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    // Closing flushes the copy and ends the write handle; Linux refuses to execute a file still
    // open for writing.
    out.close();
    chmod(to.c_str(), 0755);
    return to;
}

std::vector<pid_t> client_pids(const std::string &program, const std::string &cwd) {
    std::vector<pid_t> found;
    DIR *d = opendir("/proc");
    if (!d) return found;
    while (struct dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        // Skips names that are not wholly numeric, such as "self".
        if (*end || pid <= 0) continue;
        std::string base = std::string("/proc/") + e->d_name;
        std::ifstream cmd(base + "/cmdline", std::ios::binary);
        std::string first;
        // Arguments in cmdline are NUL-separated; a process already gone yields an empty string,
        // which fails the match.
        std::getline(cmd, first, '\0');
        if (first != program) continue;
        // A zombie has ended already.
        std::ifstream stat(base + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name may itself contain ')', so the last one counts: in "12 (a) b) Z" the
        // state sits two characters after it.
        size_t paren = text.rfind(')');
        if (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z') continue;
        if (!cwd.empty()) {
            char buf[PATH_MAX];
            ssize_t n = readlink((base + "/cwd").c_str(), buf, sizeof buf - 1);
            if (n <= 0 || std::string(buf, static_cast<size_t>(n)) != cwd) continue;
        }
        found.push_back(static_cast<pid_t>(pid));
    }
    closedir(d);
    return found;
}

bool wait_until(double seconds, const std::function<bool()> &ready) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Tested before the deadline, so even zero seconds gives one try.
        if (ready()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int count_in(const std::string &text, const std::string &what) {
    int n = 0;
    // Advancing by one counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
}

}  // namespace clustertest
