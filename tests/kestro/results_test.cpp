// kestro's results files (--json, --csv): valid against the results schema,
// holding exactly the figures the text printed, and left behind, saying so,
// when a run fails or is interrupted. Also the table's columns, which must
// split into their fields however wide a figure grows.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/kestro.h"
#include "kestro/options.h"
#include "kestro/results_document.h"
#include "tests/support/run_program.h"

using json = nlohmann::json;
using testsupport::Interrupt;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

const char *const kFirstFile = "tamvel_L1_0/tamvel_L1_0_L2_0/tamvel_file_0_0_0";

// The operations in the document's order, with the names the text uses.
const char *const kOps[12] = {"mkdir", "rmdir", "create", "write", "close",   "stat",
                              "open",  "read",  "access", "chmod", "readdir", "unlink"};
const char *const kTextName[12] = {"mkdir", "rmdir", "create", "write", "close",   "stat",
                                   "open",  "read",  "access", "chmod", "readdir", "delete"};
// The table's columns, as indices into kOps.
const int kColumns[12] = {0, 1, 2, 6, 7, 3, 4, 5, 8, 9, 10, 11};

std::vector<std::string> lines_of(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::vector<std::string> fields_of(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string f;
    while (in >> f) out.push_back(f);
    return out;
}

std::string fmt(const char *f, double v) {
    char buf[64];
    snprintf(buf, sizeof buf, f, v);
    return buf;
}

// Runs the schema and CSV checker; its complaints become the failure text.
void expect_valid(const std::string &doc, const std::string &csv = "") {
    std::vector<std::string> args = {KESTRO_RESULTS_CHECK, RESULTS_SCHEMA, doc};
    if (!csv.empty()) args.push_back(csv);
    RunResult r = testsupport::run("/usr/bin/python3", args, ".", 60);
    EXPECT_EQ(0, r.status) << r.out << r.err;
}

json load(const std::string &path) {
    json d = json::parse(testsupport::read_file(path), nullptr, false);
    EXPECT_FALSE(d.is_discarded()) << "not JSON: " << path;
    return d;
}

// A rate as the text prints it with format f; the document leaves out the
// 1 / 0 of a call the clock saw take no time, which the text prints as inf.
std::string printed(const char *f, const json &op, const std::string &fig) {
    if (!op.contains(fig)) return fmt(f, INFINITY);
    EXPECT_EQ("ops/s", op[fig]["unit"]);
    return fmt(f, op[fig]["value"].get<double>());
}

const json &op_of(const json &run, int k) {
    const json &o = run["operations"][k];
    EXPECT_EQ(kOps[k], o["operation"].get<std::string>());
    return o;
}

}  // namespace

// A run's document and CSV hold every rate the text printed, at the
// precision it printed: the sections' two decimals and nine-decimal totals,
// the table's whole numbers of each row and pass.
TEST(KestroResults, DocumentHoldsWhatTheTextPrinted) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int passes;
        bool sections;
    };
    const Case cases[] = {
        {"verbose sections", {"-f", "2", "-t", "-s", "4k"}, 1, true},
        {"table with best and worst rows, two passes", {"-l", "2", "-u", "3", "-b", "-w"}, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", "r.json", "--csv=r.csv"});
        RunResult r = testsupport::run_kestro(args, d.path());
        ASSERT_EQ(0, r.status) << r.out << r.err;
        EXPECT_EQ("", r.err);
        expect_valid(d.file("r.json"), d.file("r.csv"));
        EXPECT_EQ((std::vector<std::string>{"r.csv", "r.json"}), d.entries());
        json doc = load(d.file("r.json"));
        EXPECT_EQ("complete", doc["status"]);
        std::vector<std::string> given = {KESTRO_BIN};
        given.insert(given.end(), args.begin(), args.end());
        EXPECT_EQ(given, doc["command_line"].get<std::vector<std::string>>());
        const json &runs = doc["metadata"]["runs"];
        ASSERT_EQ(static_cast<size_t>(c.passes), runs.size());

        std::vector<std::string> lines = lines_of(r.out);
        if (c.sections) {
            EXPECT_EQ(4096, doc["metadata"]["file_size_bytes"]);
            EXPECT_EQ(true, doc["settings"]["verbose"]);
            const std::regex first(R"(^(\w+): +(?:Dirs|Files) = +(\d+) Total Time = +([0-9.]+) seconds$)");
            const std::regex rate(R"(^ {9}(Avg|Best|Worst) (\w+)\(s\)/sec *= +(\S+) \()");
            std::map<std::string, int> index;
            for (int k = 0; k < 12; k++) index[kTextName[k]] = k;
            int sections = 0, rates = 0;
            for (const std::string &l : lines) {
                std::smatch m;
                if (std::regex_match(l, m, first)) {
                    const json &o = op_of(runs[0], index.at(m[1]));
                    EXPECT_EQ(m[2].str(), std::to_string(o["count"].get<long long>())) << l;
                    EXPECT_EQ(m[3].str(), fmt("%.9f", o["total_seconds"].get<double>())) << l;
                    sections++;
                } else if (std::regex_search(l, m, rate)) {
                    const json &o = op_of(runs[0], index.at(m[2]));
                    std::string fig = m[1] == "Avg" ? "average" : m[1] == "Best" ? "best" : "worst";
                    EXPECT_EQ(m[3].str(), printed("%.2f", o, fig)) << l;
                    rates++;
                }
            }
            EXPECT_EQ(12, sections);
            EXPECT_EQ(36, rates);
        } else {
            int rows = 0;
            for (const std::string &l : lines) {
                if (l.empty() || (l[0] != 'A' && l[0] != 'B' && l[0] != 'W')) continue;
                std::vector<std::string> f = fields_of(l);
                ASSERT_EQ(15u, f.size()) << l;
                int pass = std::stoi(f[1]) - 2;
                ASSERT_TRUE(pass >= 0 && pass < c.passes) << l;
                EXPECT_EQ(runs[pass]["files"].get<long long>(), std::stoll(f[14]));
                std::string fig = f[0] == "A" ? "average" : f[0] == "B" ? "best" : "worst";
                for (int col = 0; col < 12; col++) {
                    const json &o = op_of(runs[pass], kColumns[col]);
                    EXPECT_EQ("ok", o["status"]);
                    EXPECT_EQ(f[2 + col], printed("%.0f", o, fig)) << l << " column " << col;
                }
                rows++;
            }
            EXPECT_EQ(6, rows);
        }
    }
}

// Interrupted while it creates its files, the run dies of the signal as
// before, and its document says so: the phases done keep their figures, the
// rest are marked, not given a rate.
TEST(KestroResults, InterruptedRunSaysSo) {
    ScratchDir d;
    Interrupt in;
    in.signal = SIGINT;
    in.once_exists = d.file(kFirstFile);
    RunResult r =
        testsupport::run(KESTRO_BIN, {"-f", "40", "--json", "i.json", "--csv", "i.csv"}, d.path(), 120, {}, in);
    ASSERT_EQ(128 + SIGINT, r.status) << r.out << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ((std::vector<std::string>{"i.csv", "i.json"}), d.entries());
    expect_valid(d.file("i.json"), d.file("i.csv"));
    json doc = load(d.file("i.json"));
    EXPECT_EQ("interrupted", doc["status"]);
    EXPECT_EQ("SIGINT", doc["signal"]);
    EXPECT_FALSE(doc.contains("error"));
    ASSERT_EQ(1u, doc["metadata"]["runs"].size());
    const json &run = doc["metadata"]["runs"][0];
    EXPECT_EQ(64000, run["files"]);
    for (int k = 0; k < 12; k++) {
        SCOPED_TRACE(kOps[k]);
        const json &o = op_of(run, k);
        if (k <= 1) {
            EXPECT_EQ("ok", o["status"]);
            EXPECT_EQ(40 + 40 * 40, o["count"]);
            EXPECT_GT(o["average"]["value"].get<double>(), 0);
        } else {
            EXPECT_EQ("interrupted", o["status"]);
            EXPECT_FALSE(o.contains("average") || o.contains("best") || o.contains("worst"));
        }
    }
}

// A run that stops on an error leaves its document with the exit code, the
// message it printed and the operation it stopped in.
TEST(KestroResults, FailedRunHoldsItsError) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool plant_tree;
        std::string message;
    };
    const Case cases[] = {
        {"test directory that does not exist",
         {"-f", "2", "-d", "absent"},
         false,
         "Cannot enter the test directory absent: No such file or directory"},
        {"tree left behind", {"-f", "2", "-t"}, true, "Mkdir failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        if (c.plant_tree) mkdir(d.file("tamvel_L1_0").c_str(), 0755);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json=f.json", "--csv", "f.csv"});
        RunResult r = testsupport::run_kestro(args, d.path());
        ASSERT_EQ(1, r.status) << r.out << r.err;
        EXPECT_NE(std::string::npos, r.out.find(c.message + "\n")) << r.out;
        expect_valid(d.file("f.json"), d.file("f.csv"));
        json doc = load(d.file("f.json"));
        EXPECT_EQ("failed", doc["status"]);
        EXPECT_EQ(1, doc["error"]["exit_code"]);
        EXPECT_EQ(c.message, doc["error"]["message"]);
        const json &run = doc["metadata"]["runs"][0];
        EXPECT_EQ("failed", op_of(run, 0)["status"]);
        EXPECT_FALSE(op_of(run, 0).contains("average"));
        for (int k = 1; k < 12; k++) EXPECT_EQ("not_run", op_of(run, k)["status"]) << kOps[k];
    }
}

// Which operation a failure is charged to: the one whose call failed, or,
// when that one was finished (a mkdir of the create phase) or the call is
// none of them, the first the pass had not finished.
TEST(KestroResults, FailureIsChargedToTheOperationInProgress) {
    struct Case {
        const char *name;
        int phases_done;  // of mkdir, rmdir, create/write/close, stat, ...
        int op;
        int want;
    };
    const Case cases[] = {
        {"the call's own operation", 4, op_read, op_read},
        {"a mkdir of the create phase", 2, op_mkdir, op_create},
        {"a call that is no operation", 4, -1, op_open},
    };
    const std::initializer_list<int> phases[] = {
        {op_mkdir}, {op_rmdir}, {op_create, op_write, op_close}, {op_stat}, {op_open, op_read}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        std::string doc_path = d.file("f.json");
        // The results routines keep their state for the process: each case
        // runs in a child of its own.
        pid_t pid = fork();
        if (pid == 0) {
            char prog[] = "kestro", opt[] = "--json", name[256];
            snprintf(name, sizeof name, "%s", doc_path.c_str());
            char *argv[] = {prog, opt, name, nullptr};
            int argc = 3;
            take_result_options(argc, argv);
            thedir = ".";  // other tests point it at directories of their own
            results_note_settings();
            results_pass_start(2);
            for (stat_entry &e : stats) e = stat_entry{0, 0, 1e-6, 1e-6, 1e-6, 1e-6, 1};
            for (int p = 0; p < c.phases_done; p++)
                results_phase_done(phases[p].begin(), static_cast<int>(phases[p].size()));
            results_finish_failed(1, c.op);
            _exit(argc == 1 ? 0 : 3);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        json doc = load(doc_path);
        const json &run = doc["metadata"]["runs"][0];
        EXPECT_EQ("failed", doc["status"]);
        std::vector<bool> done(12, false);
        for (int p = 0; p < c.phases_done; p++)
            for (int op : phases[p]) done[op] = true;
        for (int k = 0; k < 12; k++) {
            std::string want = k == c.want ? "failed" : done[k] ? "ok" : "not_run";
            EXPECT_EQ(want, op_of(run, k)["status"]) << kOps[k];
        }
    }
}

// Results files that cannot be written, and names a link holds: the text is
// unchanged, a complete run then ends with 1, a failed or interrupted one
// keeps its own ending, and no link is ever followed.
TEST(KestroResults, ResultsFileProblems) {
    const std::string kMissing = "missing/r.json";
    {
        SCOPED_TRACE("complete run, directory of the file missing");
        ScratchDir d;
        RunResult plain = testsupport::run_kestro({"-f", "1", "-e", "-u", "0"}, d.path());
        RunResult r = testsupport::run_kestro({"-f", "1", "-e", "-u", "0", "--json", kMissing}, d.path());
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(plain.out, r.out);
        EXPECT_EQ("kestro: cannot write results file " + kMissing + ": No such file or directory\n", r.err);
        EXPECT_TRUE(d.entries().empty());
    }
    {
        SCOPED_TRACE("interrupted run keeps its signal");
        ScratchDir d;
        Interrupt in;
        in.signal = SIGTERM;
        in.once_exists = d.file(kFirstFile);
        RunResult r = testsupport::run(KESTRO_BIN, {"-f", "40", "--json", kMissing}, d.path(), 120, {}, in);
        EXPECT_EQ(128 + SIGTERM, r.status);
        EXPECT_NE(std::string::npos, r.err.find("cannot write results file " + kMissing)) << r.err;
        EXPECT_TRUE(d.entries().empty());
    }
    {
        SCOPED_TRACE("link planted at the temporary name");
        ScratchDir d;
        testsupport::write_file(d.file("victim"), "precious");
        ASSERT_EQ(0, symlink(d.file("victim").c_str(), d.file("r.json.tmp").c_str()));
        RunResult r = testsupport::run_kestro({"-u", "0", "-e", "--json", "r.json"}, d.path());
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("precious", testsupport::read_file(d.file("victim")));
        struct stat st;
        ASSERT_EQ(0, lstat(d.file("r.json").c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ((std::vector<std::string>{"r.json", "victim"}), d.entries());
        expect_valid(d.file("r.json"));
    }
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-f", "2", "--json"}, {"--csv=", "-f", "2"}}) {
        ScratchDir d;
        RunResult r = testsupport::run_kestro(args, d.path());
        std::string opt = args[0] == "--csv=" ? "--csv" : "--json";
        EXPECT_EQ(kestro_option_exit, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ("kestro: " + opt + " needs a file name\n", r.err);
        EXPECT_TRUE(d.entries().empty());
    }
}

// kestro's row and section formats end every column with a blank: figures that fit print
// as they always did, and wider ones (an eight-digit cached rate, a large
// force factor) still split into their own fields.
TEST(KestroColumns, RowsSplitIntoTheirFields) {
    struct Case {
        const char *name;
        char letter;
        int force;
        double values[12];
        long long files;
        const char *want;  // the whole row, when it is fixed
    };
    const Case cases[] = {
        {"figures that fit",
         'A',
         3,
         {28057.4, 5631, 49763, 395120, 346260, 90462, 295508, 638315, 701693, 306290, 176975, 6580},
         27,
         "A    3  28057   5631  49763 395120 346260  90462 295508 638315 701693 306290 176975   6580"
         "         27 \n"},
        {"seven and eight digits side by side",
         'B',
         2,
         {10505581, 11228070, 999999.5, 1e6, 0, 5, 12345678, 1, 2, 3, 4, 99999999},
         8,
         nullptr},
        {"force factor and file count beyond their columns",
         'W',
         123456,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         1881640295202816LL,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char *buf = nullptr;
        size_t len = 0;
        FILE *out = open_memstream(&buf, &len);
        ASSERT_NE(nullptr, out);
        put_row(out, c.letter, c.force, c.values, c.files);
        fclose(out);
        std::string row(buf, len);
        free(buf);
        if (c.want) {
            EXPECT_EQ(c.want, row);
        }
        std::vector<std::string> f = fields_of(row);
        ASSERT_EQ(15u, f.size()) << row;
        EXPECT_EQ(std::string(1, c.letter), f[0]);
        EXPECT_EQ(std::to_string(c.force), f[1]);
        for (int k = 0; k < 12; k++) EXPECT_EQ(fmt("%.0f", c.values[k]), f[2 + k]) << row;
        EXPECT_EQ(std::to_string(c.files), f[14]);
    }

    // A section with figures past every width: each still follows its label.
    stat_entry e{};
    e.count = 123456789012LL;
    e.total_time = 0.5;
    e.best_time = 1e-11;
    e.worst_time = 2e-10;
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    ASSERT_NE(nullptr, out);
    put_section(out, op_stat, e);
    fclose(out);
    std::vector<std::string> lines = lines_of(std::string(buf, len));
    free(buf);
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ((std::vector<std::string>{"stat:", "Files", "=", "123456789012", "Total", "Time", "=", "0.500000000",
                                        "seconds"}),
              fields_of(lines[0]));
    const double rates[3] = {static_cast<double>(e.count) / e.total_time, 1 / e.best_time, 1 / e.worst_time};
    for (int k = 0; k < 3; k++) {
        std::vector<std::string> f = fields_of(lines[1 + k]);
        ASSERT_EQ(7u, f.size()) << lines[1 + k];
        EXPECT_EQ("=", f[2]);
        EXPECT_EQ(fmt("%.2f", rates[k]), f[3]);
    }
}

namespace {

// What a results name may be: one that is there and is not a regular file
// is refused before the run and left as it was; two results options on one
// file, one option given twice, two on standard output and a mistyped long
// option are refused as option errors. Nothing is built or written.
TEST(KestroResults, NamesThatCannotBeWrittenAreRefusedBeforeTheRun) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const ScratchDir &)> setup;
        int status;
        std::string err;
    };
    int sock = -1;
    const Case cases[] = {
        {{"--json", "r.json"},
         [](const ScratchDir &d) {
             testsupport::write_file(d.file("victim"), "precious");
             return symlink(d.file("victim").c_str(), d.file("r.json").c_str()) == 0;
         },
         1,
         "Refusing r.json: it is a symbolic link, which is not followed.\n"},
        {{"--csv", "r.json"},
         [](const ScratchDir &d) { return mkfifo(d.file("r.json").c_str(), 0600) == 0; },
         1,
         "Refusing r.json: it is a FIFO.\n"},
        {{"--json", "r.json"},
         [](const ScratchDir &d) { return mkdir(d.file("r.json").c_str(), 0755) == 0; },
         1,
         "Refusing r.json: it is a directory.\n"},
        {{"--csv=r.json"},
         [&](const ScratchDir &d) {
             sock = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             snprintf(a.sun_path, sizeof a.sun_path, "%s", d.file("r.json").c_str());
             return bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
         },
         1,
         "Refusing r.json: it is a socket.\n"},
        {{"--json", "same", "--csv", "./same"},
         nullptr,
         2,
         "kestro: --json same and --csv ./same name the same file\n"},
        {{"--json", "a", "--csv", "a.tmp"}, nullptr, 2, "kestro: --json a and --csv a.tmp name the same file\n"},
        {{"--json", "a", "--json", "b"},
         nullptr,
         2,
         "kestro: --json is given twice; only one file can be written for it\n"},
        {{"--json", "-", "--csv", "-"},
         nullptr,
         2,
         "kestro: --json and --csv both name standard output (-); only one can go there\n"},
        {{"--jsn", "f"}, nullptr, 2, "kestro: unknown option --jsn; did you mean --json?\n"},
        // A long option where the name belongs is a name left out, never a
        // file named after the option.
        {{"--json", "--csv", "r.csv"}, nullptr, 2, "kestro: --json needs a file name\n"},
        {{"--csv", "--unknown-thing"}, nullptr, 2, "kestro: --csv needs a file name\n"},
        {{"--shared=1", "-P", "2"}, nullptr, 2, "kestro: --shared takes no value\n"},
        {{"--no-sync=yes"}, nullptr, 2, "kestro: --no-sync takes no value\n"},
        {{"--no-snyc"}, nullptr, 2, "kestro: unknown option --no-snyc; did you mean --no-sync?\n"},
        {{"-P", "2", "-P", "3"}, nullptr, 2, "kestro: -P is given twice\n"},
        {{"--output=x.json"}, nullptr, 2, "kestro: unknown option --output\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        ScratchDir d;
        if (c.setup) {
            ASSERT_TRUE(c.setup(d));
        }
        const std::vector<std::string> before = d.entries();
        std::vector<std::string> args = {"-f", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = testsupport::run_kestro(args, d.path());
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(before, d.entries());
        if (testsupport::file_exists(d.file("victim"))) {
            EXPECT_EQ("precious", testsupport::read_file(d.file("victim")));
        }
    }
    if (sock >= 0) close(sock);
}

// "-": the document alone on standard output, the table on standard error;
// a test directory whose name is not UTF-8 keeps the document valid, with
// its bytes in raw_bytes.
TEST(KestroResults, DashAndBytesThatAreNotUtf8) {
    ScratchDir d;
    // A blank too: raw_bytes escapes every byte outside printable ASCII.
    const std::string dir = "d \xff";
    ASSERT_EQ(0, mkdir(d.file(dir).c_str(), 0755));
    RunResult r = testsupport::run_kestro({"-f", "1", "-d", dir, "--json", "-", "--csv", "r.csv"}, d.path());
    ASSERT_EQ(0, r.status) << r.err;
    const json doc = json::parse(r.out);  // throws on bytes that are not UTF-8
    EXPECT_EQ("complete", doc["status"]);
    EXPECT_NE(std::string::npos, r.err.find("Kestro:  File size is 1")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("A    1 ")) << r.err;
    const std::string path = doc["test_directory"]["path"];
    EXPECT_EQ(path.substr(path.size() - 5), "d \xef\xbf\xbd");
    const std::string raw = doc["raw_bytes"]["/test_directory/path"];
    EXPECT_EQ("/d%20%FF", raw.substr(raw.rfind('/')));
    EXPECT_EQ("-d", doc["command_line"][3]);
    EXPECT_EQ("d%20%FF", doc["raw_bytes"]["/command_line/4"]);
    testsupport::write_file(d.file("r.json"), r.out);
    expect_valid(d.file("r.json"), d.file("r.csv"));
    EXPECT_EQ((std::vector<std::string>{dir, "r.csv", "r.json"}), d.entries());
}

}  // namespace
