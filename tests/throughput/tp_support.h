// Helpers of the throughput tests: runs of the built program, the result
// lines of its phases, the rows of its reports and the processes it leaves.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace tp_test {

using testsupport::RunResult;
using testsupport::ScratchDir;

// The phases in run order: the word of their result lines and whether N is
// printed in two columns.
struct phase_words {
    const char *who;  // "initial writers", "readers \t", ...
    bool wide;        // %2lld
};
inline const std::vector<phase_words> &all_phases() {
    static const std::vector<phase_words> p = {
        {"initial writers \t", true}, {"rewriters \t", true},        {"readers \t\t", true},
        {"re-readers \t", false},     {"reverse readers \t", false}, {"stride readers \t", false},
        {"random readers \t", false}, {"mixed workload \t", false},  {"random writers \t", false},
    };
    return p;
}

inline std::string regex_escape(const std::string &s) {
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string out;
    for (char c : s) {
        if (special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// A %10.2f field: right-aligned in ten characters, or wider.
inline const char *kNum = R"(( *[0-9]+\.[0-9]{2}))";

// The block of result lines of one phase, as a regular expression whose
// groups are: children, parent, min, max, avg, min xfer.
inline std::string phase_block(const phase_words &p, long long n, const std::string &stream, const std::string &unit,
                               bool parent = true) {
    char nbuf[32];
    snprintf(nbuf, sizeof nbuf, p.wide ? "%2lld" : "%lld", n);
    std::string who = regex_escape(std::string(nbuf) + " " + p.who);
    std::string u = regex_escape(unit);
    std::string r = "\n\tChildren see throughput for " + who + "= " + kNum + " " + u + "/sec\n";
    if (parent) r += "\tParent sees throughput for " + who + "= " + kNum + " " + u + "/sec\n";
    r += "\tMin throughput per " + stream + " \t\t\t= " + kNum + " " + u + "/sec \n";
    r += "\tMax throughput per " + stream + " \t\t\t= " + kNum + " " + u + "/sec\n";
    r += "\tAvg throughput per " + stream + " \t\t\t= " + kNum + " " + u + "/sec\n";
    r += "\tMin xfer \t\t\t\t\t= " + std::string(kNum) + " " + u + "\n";
    return r;
}

// The per-stream lines of -C after a phase block, as (xfer, throughput).
inline std::vector<std::pair<double, double>> child_lines(const std::string &text, long long n) {
    std::vector<std::pair<double, double>> v;
    std::regex line(
        R"(\tChild\[([0-9]+)\] xfer count = ( *[0-9]+\.[0-9]{2}) KB, Throughput = ( *[0-9]+\.[0-9]{2}) KB/sec[^\n]*\n)");
    auto it = std::sregex_iterator(text.begin(), text.end(), line);
    for (; it != std::sregex_iterator() && static_cast<long long>(v.size()) < n; ++it)
        v.emplace_back(std::stod((*it)[2]), std::stod((*it)[3]));
    return v;
}

// The rows of a printed report after its title line: title and values.
struct report_row {
    std::string title;
    std::vector<double> values;
};
inline std::vector<report_row> report_rows(const std::string &out, const std::string &title_line) {
    std::vector<report_row> rows;
    size_t at = out.find(title_line);
    if (at == std::string::npos) return rows;
    std::istringstream in(out.substr(at + title_line.size()));
    std::string line;
    std::regex row(R"re(^"(.{15}) "((?: +[0-9]+\.[0-9]{2} )+)$)re");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, row)) {
            report_row r{m[1], {}};
            std::istringstream vs(m[2].str());
            double d;
            while (vs >> d) r.values.push_back(d);
            rows.push_back(r);
        } else if (line.empty()) {
            continue;
        } else if (line[0] == '"' && rows.empty()) {
            continue;  // the record-size and unit lines
        } else {
            break;
        }
    }
    return rows;
}

// Processes whose working directory is dir (streams left behind).
inline std::vector<int> processes_in(const std::string &dir) {
    std::vector<int> pids;
    char real[4096];
    if (!realpath(dir.c_str(), real)) return pids;
    DIR *d = opendir("/proc");
    if (!d) return pids;
    while (dirent *e = readdir(d)) {
        int pid = atoi(e->d_name);
        if (pid <= 0) continue;
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/%d/cwd", pid);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::string(target) == real) pids.push_back(pid);
    }
    closedir(d);
    return pids;
}

// Entries of dir whose name holds part.
inline std::vector<std::string> entries_with(const ScratchDir &dir, const std::string &part) {
    std::vector<std::string> v;
    for (const auto &e : dir.entries())
        if (e.find(part) != std::string::npos) v.push_back(e);
    return v;
}

inline size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

}  // namespace tp_test
