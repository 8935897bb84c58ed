// tamvel-report: turns results documents of tamvel and kestro into one
// self-contained HTML page.
#include "report/document.h"
#include "report/render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const usage_text =
    "Usage: tamvel-report [-o OUT.html] [--title TEXT] [--all-charts] [-h] [-v] FILE.json ...\n"
    "Writes one self-contained HTML page (inline SVG and CSS; nothing is fetched)\n"
    "from results documents written by tamvel --json or kestro --json.\n"
    "For each run: heat maps and rate-against-record-length lines of single-stream\n"
    "runs, the aggregate against the number of streams of throughput runs, the\n"
    "latency distribution and percentiles of -Q runs, and kestro's operations.\n"
    "Given two or more files, the page first shows their settings and every figure\n"
    "side by side, with the ratio of each figure to that of the first file.\n"
    "\n"
    "  -o OUT.html    write the page to OUT.html (default, or -: standard output);\n"
    "                 OUT.html may only be a new name or a regular file, and none\n"
    "                 of the documents read\n"
    "  --max-size N   read at most N bytes of a document (k, m or g suffix;\n"
    "                 default 1g)\n"
    "  --title TEXT   title of the page (default: \"tamvel results\")\n"
    "  --all-charts   draw each run's charts and tables even when more than 20\n"
    "                 runs are compared (by default such a page holds the\n"
    "                 comparison and each run's summary only)\n"
    "  -h, --help     print this help and exit\n"
    "  -v, --version  print the version and exit\n"
    "\n"
    "Exit status: 0 the page was written; 1 a file could not be read or is not a\n"
    "valid results document (version 1), or the page could not be written;\n"
    "2 wrong usage.\n";

const char *const version_text = "tamvel-report 1.0 (reads results documents version 1)\n";

int usage_error(const char *fmt, const char *arg) {
    fprintf(stderr, "tamvel-report: ");
    fprintf(stderr, fmt, arg);
    fprintf(stderr, "\n%s", usage_text);
    return 2;
}

bool write_all(int fd, const std::string &s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// Written beside the target and renamed over it, so that a failure leaves
// neither a partial page nor a stray file.
bool write_page(const std::string &out, const std::string &page, std::string &reason) {
    // OUT.tmp and OUT are the only names the page touches. Whatever is at
    // the temporary name goes first (a link itself, never what it names),
    // so the file opened is always a new one of ours.
    std::string tmp = out + ".tmp";
    if (unlink(tmp.c_str()) != 0 && errno != ENOENT) {
        reason = strerror(errno);
        return false;
    }
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        reason = strerror(errno);
        return false;
    }
    bool ok = write_all(fd, page);
    int err = errno;
    if (ok && fsync(fd) != 0 && errno != EINVAL) {
        ok = false;
        err = errno;
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // Something other than a regular file put at the name meanwhile stays.
    struct stat st;
    if (ok && lstat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        ok = false;
        err = EEXIST;
    }
    if (ok && rename(tmp.c_str(), out.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        reason = strerror(err);
    }
    return ok;
}

// What a name that is there and is not a regular file is.
const char *odd_kind(mode_t m) {
    if (S_ISLNK(m)) return "a symbolic link, which is not followed";
    if (S_ISDIR(m)) return "a directory";
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISSOCK(m)) return "a socket";
    if (S_ISCHR(m)) return "a character device";
    if (S_ISBLK(m)) return "a block device";
    return "not a regular file";
}

// Where name lies once its directory is resolved.
std::string place_of(const std::string &name) {
    const size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    char *full = realpath(dir.c_str(), nullptr);
    if (!full) return name;
    std::string p = full;
    free(full);
    return p + "/" + (slash == std::string::npos ? name : name.substr(slash + 1));
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    return place_of(a) == place_of(b);
}

// A size with an optional k, m or g; 0 when it is not one.
size_t read_size(const std::string &s) {
    size_t i = 0, v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v < (size_t(1) << 50))
        v = v * 10 + static_cast<size_t>(s[i++] - '0');
    if (i == 0) return 0;
    int shift = 0;
    if (i + 1 == s.size()) {
        const char u = static_cast<char>(s[i] | 0x20);
        shift = u == 'k' ? 10 : u == 'm' ? 20 : u == 'g' ? 30 : -1;
        i++;
    }
    if (i != s.size() || shift < 0 || v >= (size_t(1) << 50) || v > (SIZE_MAX >> shift)) return 0;
    return v << shift;
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    std::string out, title = "tamvel results";
    std::vector<std::string> files;
    bool options_done = false, all_charts = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (options_done || a.empty() || a[0] != '-' || a == "-") {
            files.push_back(a);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "-h" || a == "--help") {
            printf("%s", usage_text);
            return 0;
        } else if (a == "-v" || a == "--version") {
            printf("%s", version_text);
            return 0;
        } else if (a == "--all-charts") {
            all_charts = true;
        } else if (a == "--max-size" || a.rfind("--max-size=", 0) == 0) {
            if (a == "--max-size" && i + 1 >= argc) return usage_error("option %s needs an argument", argv[i]);
            const std::string v = a == "--max-size" ? argv[++i] : a.substr(11);
            report::max_document_bytes = read_size(v);
            if (report::max_document_bytes == 0) return usage_error("--max-size %s is not a size", v.c_str());
        } else if (a == "-o" || a == "--title") {
            if (i + 1 >= argc) return usage_error("option %s needs an argument", argv[i]);
            (a == "-o" ? out : title) = argv[++i];
        } else if (a.rfind("-o", 0) == 0 && a.size() > 2 && a[1] == 'o') {
            out = a.substr(2);
        } else if (a.rfind("--title=", 0) == 0) {
            title = a.substr(8);
        } else {
            return usage_error("unknown option %s", argv[i]);
        }
    }
    if (files.empty()) {
        fprintf(stderr, "%s", usage_text);
        return 2;
    }
    // A document given twice would count its figures twice in every
    // summary, and read as if two runs had agreed: it is refused.
    {
        std::map<std::pair<dev_t, ino_t>, size_t> by_inode;
        std::map<std::string, size_t> by_place;
        for (size_t k = 0; k < files.size(); k++) {
            struct stat st;
            size_t first = k;
            if (files[k] != "-" && stat(files[k].c_str(), &st) == 0)
                first = by_inode.emplace(std::make_pair(st.st_dev, st.st_ino), k).first->second;
            if (first == k) first = by_place.emplace(files[k] == "-" ? "-" : place_of(files[k]), k).first->second;
            if (first != k) {
                fprintf(stderr, "tamvel-report: %s and %s are the same document: give each document once.\n",
                        files[first].c_str(), files[k].c_str());
                return 2;
            }
        }
    }
    if (out == "-") out.clear();
    // The page replaces only a regular file, and never one it reads.
    if (!out.empty()) {
        struct stat st;
        if (lstat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            fprintf(stderr, "tamvel-report: Refusing %s: it is %s.\n", out.c_str(), odd_kind(st.st_mode));
            return 1;
        }
        for (const std::string &f : files)
            if (same_file(f, out)) {
                fprintf(stderr, "tamvel-report: Refusing %s: it is one of the documents read (%s).\n", out.c_str(),
                        f.c_str());
                return 1;
            }
    }
    // The documents live until the process ends: freeing them node by node
    // would only cost time.
    std::vector<report::Run> &runs = *new std::vector<report::Run>(files.size());
    std::vector<std::string> reasons(files.size());
    std::vector<char> loaded(files.size(), 0);
    // Parsing dominates a large comparison: the files are read on several
    // threads, each taking the next file by an atomic counter; every run
    // and reason is written by one thread only, and read after the joins.
    std::atomic<size_t> next{0};
    auto loader = [&]() {
        for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < files.size();)
            loaded[k] = report::load_run(files[k], runs[k], reasons[k]);
    };
    size_t workers = std::min<size_t>({files.size(), 8, std::max(1u, std::thread::hardware_concurrency())});
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers; i++) threads.emplace_back(loader);
    loader();
    for (auto &t : threads) t.join();
    // The first bad file in the order given is the one reported.
    for (size_t k = 0; k < files.size(); k++) {
        if (!loaded[k]) {
            fprintf(stderr, "tamvel-report: %s: %s\n", files[k].c_str(), reasons[k].c_str());
            return 1;
        }
        runs[k].label = "run " + std::to_string(k + 1) + ": " + files[k];
    }
    report::Page page;
    report::render_page(page, runs, title, all_charts);
    if (out.empty()) {
        if (!write_all(STDOUT_FILENO, page.out)) {
            fprintf(stderr, "tamvel-report: standard output: %s\n", strerror(errno));
            return 1;
        }
        return 0;
    }
    std::string reason;
    if (!write_page(out, page.out, reason)) {
        fprintf(stderr, "tamvel-report: %s: %s\n", out.c_str(), reason.c_str());
        return 1;
    }
    return 0;
}
