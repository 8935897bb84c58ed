// The checks of the files a run writes, before the run.
#include "tamvel/run_control/output_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "common/csv_cells.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/long_options.h"
#include "tamvel/single_stream/pass_common.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/throughput/throughput.h"

namespace {

struct output_file {
    std::string label;  // the option that names it, as the user wrote it
    std::string name;
    char *results;  // the results option's name buffer; nullptr for the others
};

// Where name lies once its directory is resolved: two spellings of one
// directory ("a/../b", a link to it) give one place.
std::string place_of(const std::string &name) {
    const size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    char *full = realpath(dir.c_str(), nullptr);
    if (!full) return name;
    std::string p = full;
    free(full);
    return (p == "/" ? "" : p) + "/" + base;
}

void add_results(std::vector<output_file> &files, const char *label, char *name) {
    if (!name[0] || names_standard_output(name)) return;
    files.push_back({label, name, name});
    files.push_back({std::string(label) + "'s temporary file", std::string(name) + ".tmp", name});
}

std::vector<output_file> files_of_run() {
    std::vector<output_file> files;
    // A cluster's test and latency files are on its clients.
    if (!distributed) {
        if (trflag) {
            const long long streams = share_file ? 1 : (maxt > 0 ? maxt : 1);
            char name[NAME_LEN];
            for (long long i = 0; i < streams && i < MAXSTREAMS; i++) {
                stream_file_name(name, i);
                files.push_back({mfflag ? "-F" : "the stream file", name, nullptr});
            }
        } else {
            files.push_back({fflag ? "-f" : "the test file", filename, nullptr});
        }
        if (Q_flag) {
            if (trflag) {
                char name[64];
                for (long long i = 0; i < maxt && i < MAXSTREAMS; i++)
                    for (const char *fmt : phase_latency) {
                        if (!fmt) continue;
                        snprintf(name, sizeof name, fmt, static_cast<int>(i));
                        files.push_back({"-Q", name, nullptr});
                    }
            } else {
                for (const char *n : latency_file_names) files.push_back({"-Q", n, nullptr});
            }
        }
    }
    if (bif_flag) files.push_back({"-b", bif_filename, nullptr});
    add_results(files, "--json", json_filename);
    add_results(files, "--csv", csv_filename);
    add_results(files, "--xlsx", xlsx_filename);
    return files;
}

// A results name already there that is not a regular file is refused: the
// rename at the end would put the document in the place of a device, a
// FIFO, a socket or a link.
int refuse_odd_kinds() {
    for (char *name : {json_filename, csv_filename, xlsx_filename, bif_flag ? bif_filename : nullptr}) {
        if (!name || !name[0] || (name != bif_filename && names_standard_output(name))) continue;
        struct stat st;
        // A directory named by -b has its own message and status.
        if (name == bif_filename && lstat(name, &st) == 0 && S_ISDIR(st.st_mode)) continue;
        if (refuse_unless_regular(name) == 0) continue;
        if (name != bif_filename) name[0] = '\0';
        return EXIT_RESULTS_FILE;
    }
    return 0;
}

// The status the run must stop with, 0 when it may go on; it returns
// rather than exits so that nothing it holds outlives it.
int conflict_status() {
    if (const int st = refuse_odd_kinds()) return st;
    const std::vector<output_file> files = files_of_run();
    // Each file by its place, and by device and inode where it exists
    // (hard links, or one file reached through two paths).
    std::map<std::string, size_t> by_place;
    std::map<std::pair<dev_t, ino_t>, size_t> by_inode;
    for (size_t j = 0; j < files.size(); j++) {
        const output_file &b = files[j];
        size_t i = j;
        auto p = by_place.emplace(place_of(b.name), j);
        if (!p.second) i = p.first->second;
        struct stat st;
        if (i == j && stat(b.name.c_str(), &st) == 0) {
            auto q = by_inode.emplace(std::make_pair(st.st_dev, st.st_ino), j);
            if (!q.second) i = q.first->second;
        }
        const output_file &a = files[i];
        if (i == j || (a.results && a.results == b.results)) continue;  // a results file and its own .tmp
        printf("tamvel: %s %s and %s %s name the same file\n", a.label.c_str(), a.name.c_str(), b.label.c_str(),
               b.name.c_str());
        // Neither results file is written: it would take the other's place.
        if (a.results) a.results[0] = '\0';
        if (b.results) b.results[0] = '\0';
        return EXIT_CONFLICT;
    }
    return 0;
}

}  // namespace

void check_output_files() {
    if (const int st = conflict_status()) exit(st);
    // A table to add to must have this version's header: found out now,
    // not after the run.
    if (csv_append && csv_filename[0]) {
        std::string theirs;
        if (fsbench::csv_header_of(AT_FDCWD, csv_filename, theirs) == 0 && !theirs.empty() &&
            theirs != fsbench::results_csv_header) {
            printf(CSV_APPEND_HEADER_TEXT, csv_filename, theirs.c_str(), fsbench::results_csv_header);
            exit(EXIT_RESULTS_FILE);
        }
    }
}
