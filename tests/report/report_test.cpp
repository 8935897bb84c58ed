// tamvel-report run as a user runs it: its errors, and its pages checked
// both as written and as a headless browser builds them.
#include "tests/support/run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

using nlohmann::json;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

const std::string fixtures = REPORT_FIXTURES;

std::string fixture(const std::string &name) { return fixtures + "/" + name + ".json"; }

json load(const std::string &path) { return json::parse(testsupport::read_file(path)); }

RunResult report(const std::vector<std::string> &args, const std::string &dir) {
    return testsupport::run(TAMVEL_REPORT_BIN, args, dir, 60);
}

// A program on PATH, or "" when there is none.
std::string on_path(const std::string &name) {
    const char *path = getenv("PATH");
    std::string p = path ? path : "";
    size_t at = 0;
    while (at <= p.size()) {
        size_t end = p.find(':', at);
        if (end == std::string::npos) end = p.size();
        std::string candidate = p.substr(at, end - at) + "/" + name;
        if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

size_t count(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) n++;
    return n;
}

std::string status(const json &e) { return e.value("status", std::string("ok")); }
bool measured(const json &e, const char *fig) { return status(e) == "ok" && e.contains(fig); }

// How many data points of each kind a page of this document must hold,
// counted from the document alone.
std::map<std::string, size_t> expected_points(const json &doc) {
    std::map<std::string, size_t> n;
    if (doc.contains("single_stream")) {
        const json &rows = doc["single_stream"]["rows"];
        std::map<std::string, std::vector<const json *>> by_test;
        std::set<long long> reclens;
        for (const auto &r : rows) {
            reclens.insert(r["reclen_kb"].get<long long>());
            for (const auto &f : r["tests"]) by_test[f["test"]].push_back(&f);
        }
        for (const auto &[test, figs] : by_test) {
            if (std::all_of(figs.begin(), figs.end(), [](const json *f) { return status(*f) == "not_run"; })) continue;
            n["heat"] += figs.size();
            if (reclens.size() > 1)
                for (const json *f : figs) n["line"] += measured(*f, "rate");
        }
    }
    auto latency = [&](const json &e) {
        if (!e.contains("latency")) return;
        n["percentiles"]++;
        for (const auto &b : e["latency"].value("histogram", json::array())) n["bucket"] += b[2].get<long long>() > 0;
    };
    if (doc.contains("single_stream"))
        for (const auto &r : doc["single_stream"]["rows"])
            for (const auto &f : r["tests"]) latency(f);
    if (doc.contains("throughput"))
        for (const auto &r : doc["throughput"]["runs"])
            for (const auto &ph : r["phases"]) {
                n["aggregate"] += measured(ph, "children_see") + measured(ph, "parent_sees");
                for (const auto &st : ph.value("streams", json::array())) latency(st);
            }
    if (doc.contains("metadata"))
        for (const auto &r : doc["metadata"]["runs"]) n["op"] += r["operations"].size();
    // A point per interval of each series of two intervals or more.
    auto intervals = [&](const json &e) {
        if (e.contains("interval_rate") && e["interval_rate"]["rate"].size() >= 2)
            n["interval"] += e["interval_rate"]["rate"].size();
    };
    if (doc.contains("single_stream"))
        for (const auto &r : doc["single_stream"]["rows"])
            for (const auto &f : r["tests"]) intervals(f);
    if (doc.contains("throughput"))
        for (const auto &r : doc["throughput"]["runs"])
            for (const auto &ph : r["phases"]) intervals(ph);
    return n;
}

std::map<std::string, size_t> points_in(const std::string &html) {
    std::map<std::string, size_t> n;
    static const std::regex point("data-point=\"([a-z]+)\"");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), point); it != std::sregex_iterator(); ++it)
        n[(*it)[1]]++;
    return n;
}

// What Chromium made of a page: its DOM after loading, its log, and a
// screenshot kept as a test artifact.
struct Browsed {
    std::string dom;
    std::string log;
    int status = -1;
};

Browsed browse(const std::string &chromium, const std::string &page, const std::string &shot,
               const std::string &window = "1400,1600") {
    ScratchDir profile;
    std::vector<std::string> args = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                     "--user-data-dir=" + profile.path(),
                                     // Any name lookup fails: a fetch could not succeed by chance.
                                     "--host-resolver-rules=MAP * ~NOTFOUND", "--enable-logging=stderr", "--v=0",
                                     "--window-size=" + window, "--dump-dom"};
    // Chromium will not start as root with its sandbox on.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    mkdir(TEST_ARTIFACTS, 0755);
    args.push_back(std::string("--screenshot=") + TEST_ARTIFACTS + "/report-" + shot + ".png");
    args.push_back("file://" + page);
    RunResult r = testsupport::run(chromium, args, profile.path(), 60);
    return {r.out, r.err, r.status};
}

// The page loaded cleanly and asked for nothing outside itself.
void expect_self_contained(const Browsed &b, const std::string &what) {
    EXPECT_EQ(b.status, 0) << what << "\n" << b.log;
    EXPECT_NE(b.dom.find("</html>"), std::string::npos) << what;
    EXPECT_EQ(count(b.log, ":CONSOLE"), 0u) << what << ": console messages\n" << b.log;
    static const std::regex outside(
        "\\s(src|href|xlink:href|srcset|action|data)=|url\\(|@import|<script|<link|<img|<iframe");
    EXPECT_FALSE(std::regex_search(b.dom, outside)) << what << ": a reference out of the page";
}

}  // namespace

TEST(ReportFixtures, AreValidResultsDocuments) {
    std::string python = on_path("python3");
    if (python.empty() || testsupport::run(python, {"-c", "import jsonschema"}, "/", 30).status != 0)
        GTEST_SKIP() << "python3 with jsonschema is not installed: fixtures not checked against the schema";
    for (const char *name : {"single_auto", "throughput", "latency", "kestro", "interrupted"}) {
        RunResult r = testsupport::run(python,
                                       {"-c",
                                        "import json,sys,jsonschema\n"
                                        "s=json.load(open(sys.argv[1]))\n"
                                        "jsonschema.Draft202012Validator(s).validate(json.load(open(sys.argv[2])))\n",
                                        RESULTS_SCHEMA, fixture(name)},
                                       "/", 60);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    }
}

TEST(ReportCommandLine, HelpVersionAndErrors) {
    ScratchDir dir;
    json deep = load(fixture("single_auto"));
    deep["single_stream"]["rows"][2]["tests"][0]["status"] = "great";
    json v2 = load(fixture("kestro"));
    v2["schema_version"] = 2;
    testsupport::write_file(dir.file("deep.json"), deep.dump());
    testsupport::write_file(dir.file("v2.json"), v2.dump());
    testsupport::write_file(dir.file("cut.json"), "{\"schema\": \"tamvel-results\", ");
    testsupport::write_file(dir.file("other.json"), "{\"schema\": \"something-else\", \"runs\": []}");
    mkdir(dir.file("adir").c_str(), 0755);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_start;  // standard error begins with this
    };
    const std::string good = fixture("kestro");
    const std::vector<Case> cases = {
        {{"missing.json"}, 1, "tamvel-report: missing.json: No such file or directory\n"},
        // 17179869185g is 2^64 bytes and a gigabyte more: not a size.
        {{"--max-size", "17179869185g", good}, 2, "tamvel-report: --max-size 17179869185g is not a size\n"},
        {{"adir"}, 1, "tamvel-report: adir: Is a directory\n"},
        {{"cut.json"}, 1, "tamvel-report: cut.json: not valid JSON: "},
        {{"other.json"}, 1, "tamvel-report: other.json: not a tamvel results document"},
        {{"v2.json"}, 1, "tamvel-report: v2.json: results document version 2 is not supported"},
        {{"deep.json"},
         1,
         "tamvel-report: deep.json: not a valid results document: single_stream.rows[2].tests[0].status: expected one of ok, not_run"},
        // The first bad file stops the run, wherever it stands.
        {{good, "-o", "out.html", "cut.json"}, 1, "tamvel-report: cut.json: not valid JSON: "},
        {{good, "-o", "nodir/out.html"}, 1, "tamvel-report: nodir/out.html: No such file or directory\n"},
        {{}, 2, "Usage: tamvel-report [-o OUT.html] [--title TEXT] [--all-charts] [-h] [-v] FILE.json ...\n"},
        {{"-o", "out.html"}, 2, "Usage: tamvel-report "},
        {{good, "-o"}, 2, "tamvel-report: option -o needs an argument\nUsage: "},
        {{"-x", good}, 2, "tamvel-report: unknown option -x\nUsage: "},
    };
    const std::vector<std::string> before = dir.entries();
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args) shown += a + " ";
        RunResult r = report(c.args, dir.path());
        EXPECT_EQ(r.status, c.status) << shown << r.err;
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(dir.entries(), before) << shown << ": a failed run left a file";
    }

    RunResult h = report({"-h"}, dir.path());
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(
        h.out.rfind("Usage: tamvel-report [-o OUT.html] [--title TEXT] [--all-charts] [-h] [-v] FILE.json ...\n", 0),
        0u);
    for (const char *opt :
         {"-o OUT.html", "--title TEXT", "--all-charts", "-h, --help", "-v, --version", "Exit status"})
        EXPECT_NE(h.out.find(opt), std::string::npos) << opt;
    RunResult v = report({"--version"}, dir.path());
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("tamvel-report ", 0), 0u);
}

// Every kind of chart holds one data point per figure of its document,
// outside text is escaped, and the page loads on its own in a browser.
TEST(ReportPage, EachKindHoldsEveryFigure) {
    std::string chromium = on_path("chromium");
    ScratchDir dir;
    const std::vector<std::pair<std::string, std::string>> kinds = {{"single_auto", "single-stream"},
                                                                    {"throughput", "throughput"},
                                                                    {"latency", "latency"},
                                                                    {"kestro", "metadata"},
                                                                    {"interrupted", "statuses"}};
    for (const auto &[name, shot] : kinds) {
        json doc = load(fixture(name));
        std::string page = dir.file(name + ".html");
        RunResult r = report({fixture(name), "-o", page, "--title", "Fixture " + name}, dir.path());
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        std::string html = testsupport::read_file(page);
        std::map<std::string, size_t> want = expected_points(doc);
        ASSERT_FALSE(want.empty()) << name;
        EXPECT_EQ(points_in(html), want) << name;
        // Every chart has both axis labels, with a unit in brackets.
        EXPECT_EQ(count(html, "class=\"axis-label\""), 2 * count(html, "<figure class=\"chart\"")) << name;

        if (chromium.empty()) continue;
        Browsed b = browse(chromium, page, shot);
        expect_self_contained(b, name);
        EXPECT_EQ(points_in(b.dom), want) << name << ": in the browser's DOM";
    }
    if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH: pages checked as written, not opened in a browser";
}

TEST(ReportPage, NotMeasuredIsShownByItsStatus) {
    ScratchDir dir;
    json doc = load(fixture("interrupted"));
    RunResult r = report({fixture("interrupted")}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, size_t> statuses;
    for (const auto &row : doc["single_stream"]["rows"])
        for (const auto &f : row["tests"]) statuses[status(f)]++;
    for (const auto &[st, n] : statuses)
        EXPECT_EQ(count(r.out, "data-point=\"heat\" data-status=\"" + st + "\""), n) << st;
    // The grey cells carry no number: only measured cells have a value.
    EXPECT_EQ(count(r.out, "data-point=\"heat\" data-status=\"ok\" data-value="), statuses["ok"]);
    EXPECT_EQ(count(r.out, "data-value="), statuses["ok"]);
    EXPECT_NE(r.out.find("interrupted by SIGINT"), std::string::npos);
    // Host and command line are outside text: shown, never taken as markup.
    EXPECT_NE(r.out.find("lab&lt;b&gt;&amp;amp;&quot;node&#39;s&quot;&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(r.out.find("run &lt;1&gt; &amp; &quot;x&quot;.json"), std::string::npos);
    EXPECT_EQ(r.out.find("<b>"), std::string::npos);
}

// A phase name is outside text too, and reaches chart titles (a stream's
// latency chart, its aria-label), legends and tables: escaped in each.
TEST(ReportPage, PhaseNamesAreEscapedWhereverTheyGo) {
    ScratchDir dir;
    const std::string hostile = "<b>\"w\"&'x'</b>";
    const std::string escaped = "&lt;b&gt;&quot;w&quot;&amp;&#39;x&#39;&lt;/b&gt;";
    json doc = load(fixture("throughput"));
    json latency;
    const json with_latency = load(fixture("latency"));
    for (const auto &row : with_latency["single_stream"]["rows"])
        for (const auto &t : row["tests"])
            if (latency.is_null() && t.contains("latency")) latency = t["latency"];
    ASSERT_FALSE(latency.is_null());
    bool given = false;
    for (auto &r : doc["throughput"]["runs"])
        for (auto &ph : r["phases"])
            if (ph["phase"] == "readers") {
                ph["phase"] = hostile;
                if (!given && ph.contains("streams")) {
                    ph["streams"][0]["latency"] = latency;
                    given = true;
                }
            }
    ASSERT_TRUE(given);
    testsupport::write_file(dir.file("hostile.json"), doc.dump());
    testsupport::write_file(dir.file("hostile2.json"), doc.dump());
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"hostile.json"}, std::vector<std::string>{"hostile.json", "hostile2.json"}}) {
        RunResult r = report(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("<b>"), std::string::npos);
        EXPECT_NE(r.out.find("aria-label=\"Latency distribution: " + escaped + ", "), std::string::npos);
        EXPECT_NE(r.out.find("<figcaption>Latency distribution: " + escaped + ", "), std::string::npos);
    }
}

// Numbers out of range, devices, documents past the limit and an output
// that is one of the inputs: each a named error and status 1, quickly, and
// nothing written.
TEST(ReportCommandLine, BoundedReadsAndSafeOutput) {
    ScratchDir dir;
    testsupport::write_file(dir.file("huge.json"), "{\n  \"schema\": \"tamvel-results\",\n  \"value\": 1e400\n}\n");
    testsupport::write_file(dir.file("tiny.json"), "[-1e400]");
    testsupport::write_file(dir.file("nul.json"), std::string("{\"a\": 1}\0", 9));
    const std::string good = fixture("kestro");
    testsupport::write_file(dir.file("self.json"), testsupport::read_file(good));
    ASSERT_EQ(symlink("self.json", dir.file("alias.json").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("out-link.html").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo.html").c_str(), 0600), 0);
    testsupport::write_file(dir.file("victim"), "precious");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"huge.json"}, "tamvel-report: huge.json: not valid JSON: number out of range at line 3\n"},
        {{"tiny.json"}, "tamvel-report: tiny.json: not valid JSON: number out of range at line 1\n"},
        {{"/dev/zero"}, "tamvel-report: /dev/zero: not valid JSON: byte 0x00 at offset 0 cannot be in a JSON text\n"},
        {{"nul.json"}, "tamvel-report: nul.json: not valid JSON: byte 0x00 at offset 8 cannot be in a JSON text\n"},
        {{"--max-size", "1k", good},
         "tamvel-report: " + good + ": larger than 1024 bytes, the most a document may hold (--max-size)\n"},
        {{"self.json", "-o", "self.json"},
         "tamvel-report: Refusing self.json: it is one of the documents read (self.json).\n"},
        {{"alias.json", "-o", "./self.json"},
         "tamvel-report: Refusing ./self.json: it is one of the documents read (alias.json).\n"},
        {{good, "-o", "out-link.html"},
         "tamvel-report: Refusing out-link.html: it is a symbolic link, which is not followed.\n"},
        {{good, "-o", "fifo.html"}, "tamvel-report: Refusing fifo.html: it is a FIFO.\n"},
    };
    const std::vector<std::string> before = dir.entries();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        const auto t0 = std::chrono::steady_clock::now();
        RunResult r = report(c.args, dir.path());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.entries(), before);
    }
    EXPECT_EQ(testsupport::read_file(dir.file("victim")), "precious");
    EXPECT_EQ(testsupport::read_file(dir.file("self.json")), testsupport::read_file(good));
    // A device, made here and never the machine's own: a report that wrote
    // over one would replace the node with a regular file.
    if (geteuid() == 0 && mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        RunResult r = report({good, "-o", "null"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tamvel-report: Refusing null: it is a character device.\n");
        struct stat st;
        ASSERT_EQ(lstat(dir.file("null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    // "-o -" is standard output, as no -o is.
    RunResult out = report({good, "-o", "-"}, dir.path());
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_NE(out.out.find("</html>"), std::string::npos);
}

// Two runs of the same grid and an interrupted third: each figure of runs 2
// and 3 carries its ratio to run 1, coloured by direction, and the settings
// that differ are marked.
TEST(ReportPage, ComparisonShowsRatios) {
    ScratchDir dir;
    json a = load(fixture("single_auto"));
    json b = a;
    const std::map<std::string, double> factor = {{"write", 1.25}, {"read", 0.8}, {"random_read", 1.0}};
    for (auto &row : b["single_stream"]["rows"])
        for (auto &f : row["tests"]) {
            auto it = factor.find(f["test"]);
            double k = it == factor.end() ? 1.1 : it->second;
            f["rate"]["value"] = std::round(f["rate"]["value"].get<double>() * k);
        }
    b["command_line"] = {"tamvel", "-a", "-n", "64k", "-g", "256k", "-I", "--json", "b.json"};
    b["settings"]["direct_io"] = true;
    testsupport::write_file(dir.file("b.json"), b.dump());
    const std::string c_file = fixture("interrupted");
    json c = load(c_file);
    std::string page = dir.file("compare.html");
    RunResult r = report({fixture("single_auto"), "b.json", c_file, "-o", page}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string html = testsupport::read_file(page);

    // The ratios the page must show, in its order: test, then file size and
    // record length, then run.
    auto figures = [](const json &doc) {
        std::map<std::tuple<std::string, long long, long long>, const json *> m;
        for (const auto &row : doc["single_stream"]["rows"])
            for (const auto &f : row["tests"]) m[{f["test"], row["file_kb"], row["reclen_kb"]}] = &f;
        return m;
    };
    auto fa = figures(a), fb = figures(b), fc = figures(c);
    const std::vector<std::string> order = {
        "write",          "rewrite",     "read",   "reread",   "random_read", "random_write", "backward_read",
        "record_rewrite", "stride_read", "fwrite", "frewrite", "fread",       "freread"};
    std::vector<std::pair<std::string, double>> want;
    size_t grey = 0;
    for (const auto &test : order)
        for (const auto &[key, fa_] : fa) {
            if (std::get<0>(key) != test) continue;
            for (auto *other : {&fb, &fc}) {
                auto it = other->find(key);
                if (it == other->end()) continue;
                if (!measured(*it->second, "rate")) {
                    grey += status(*it->second) != "not_run";
                    continue;
                }
                double ratio = (*it->second)["rate"]["value"].get<double>() / (*fa_)["rate"]["value"].get<double>();
                char shown[32];
                snprintf(shown, sizeof shown, "%.2f", ratio);
                want.emplace_back(std::string(shown) == "1.00" ? "same" : ratio > 1 ? "better" : "worse", ratio);
            }
        }
    static const std::regex ratio_re("class=\"ratio (better|worse|same)\" data-ratio=\"([^\"]+)\"");
    std::vector<std::pair<std::string, double>> got;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), ratio_re); it != std::sregex_iterator(); ++it)
        got.emplace_back((*it)[1], std::stod((*it)[2]));
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i].first, want[i].first) << "ratio " << i;
        EXPECT_NEAR(got[i].second, want[i].second, 1e-5 * want[i].second) << "ratio " << i;
    }
    EXPECT_GT(std::count_if(want.begin(), want.end(), [](auto &w) { return w.first == "better"; }), 0);
    EXPECT_GT(std::count_if(want.begin(), want.end(), [](auto &w) { return w.first == "worse"; }), 0);
    EXPECT_EQ(count(html, "<td class=\"status\""), grey);
    EXPECT_GT(grey, 0u);
    // What changed is listed first; the full list marks it and keeps the rest.
    size_t details = html.find("<details>");
    ASSERT_NE(details, std::string::npos);
    const std::string changed = html.substr(0, details), all = html.substr(details);
    for (const char *row : {"command line", "setting: direct_io", "setting: tests", "status"}) {
        EXPECT_NE(changed.find(std::string("<tr class=\"differs\"><th>") + row + "</th>"), std::string::npos) << row;
        EXPECT_NE(all.find(std::string("<tr class=\"differs\"><th>") + row + "</th>"), std::string::npos) << row;
    }
    EXPECT_EQ(changed.find("<th>setting: mode</th>"), std::string::npos);
    EXPECT_NE(all.find("<tr><th>setting: mode</th>"), std::string::npos);

    std::string chromium = on_path("chromium");
    if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH: the comparison page is not opened in a browser";
    Browsed br = browse(chromium, page, "comparison");
    expect_self_contained(br, "comparison");
    size_t in_dom = 0;
    for (auto it = std::sregex_iterator(br.dom.begin(), br.dom.end(), ratio_re); it != std::sregex_iterator(); ++it)
        in_dom++;
    EXPECT_EQ(in_dom, want.size());
}

// A comparison of many runs keeps every figure but leaves out each run's
// charts unless they are asked for.
TEST(ReportPage, ManyRunsKeepTheComparisonAndDropTheCharts) {
    ScratchDir dir;
    // Twenty-one documents: copies, as one document given twice is refused.
    std::vector<std::string> args;
    for (int k = 0; k < 21; k++) {
        args.push_back("k" + std::to_string(k) + ".json");
        testsupport::write_file(dir.file(args.back()), testsupport::read_file(fixture("kestro")));
    }
    json doc = load(fixture("kestro"));
    size_t ops = expected_points(doc)["op"];
    RunResult r = report(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(points_in(r.out).size(), 0u);
    EXPECT_EQ(count(r.out, "<h2 id=\"run-"), 21u);
    // Three figures of each operation, each of runs 2 to 21 with its ratio.
    EXPECT_EQ(count(r.out, "class=\"ratio same\" data-ratio="), 3 * ops * 20);
    args.push_back("--all-charts");
    RunResult all = report(args, dir.path());
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(points_in(all.out)["op"], 21 * ops);
}

// The documents the programs write, not hand-made ones: two automatic runs
// (the second with -+n), a run with -Q latencies and a kestro run, on one
// page.
TEST(ReportPage, RealRunsOfBothPrograms) {
    ScratchDir dir;
    const std::vector<std::vector<std::string>> tamvel_runs = {
        {"-a", "-n", "64k", "-g", "128k", "-i", "0", "-i", "1", "--json", "a.json"},
        {"-a", "-n", "64k", "-g", "128k", "-i", "0", "-i", "1", "-+n", "--json", "b.json"},
        {"-s", "256k", "-r", "4k", "-i", "0", "-Q", "--json", "q.json"}};
    for (const auto &args : tamvel_runs) ASSERT_EQ(testsupport::run_tamvel(args, dir.path()).status, 0) << args.back();
    ASSERT_EQ(testsupport::run_kestro({"-f", "2", "--json", "k.json"}, dir.path()).status, 0);
    const std::vector<std::string> names = {"a.json", "b.json", "q.json", "k.json"};
    std::map<std::string, size_t> want;
    std::vector<json> docs;
    for (const auto &n : names) {
        docs.push_back(load(dir.file(n)));
        for (const auto &[kind, c] : expected_points(docs.back())) want[kind] += c;
    }
    ASSERT_GT(want["heat"], 0u);
    ASSERT_GT(want["bucket"], 0u);
    ASSERT_GT(want["op"], 0u);
    // Ratios: each figure of b measured in both runs (the -+n passes are not).
    size_t ratios = 0;
    for (size_t i = 0; i < docs[1]["single_stream"]["rows"].size(); i++)
        for (size_t t = 0; t < docs[1]["single_stream"]["rows"][i]["tests"].size(); t++)
            ratios += measured(docs[0]["single_stream"]["rows"][i]["tests"][t], "rate") &&
                      measured(docs[1]["single_stream"]["rows"][i]["tests"][t], "rate");
    ASSERT_GT(ratios, 0u);

    std::vector<std::string> args = names;
    args.insert(args.end(), {"-o", "runs.html"});
    RunResult r = report(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string html = testsupport::read_file(dir.file("runs.html"));
    EXPECT_EQ(points_in(html), want);
    EXPECT_EQ(count(html, "data-ratio="), ratios);
    EXPECT_GT(count(html, "<td class=\"status\" data-status=\"skipped\""), 0u);

    std::string chromium = on_path("chromium");
    if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH: the page is not opened in a browser";
    Browsed b = browse(chromium, dir.file("runs.html"), "real-runs");
    expect_self_contained(b, "real runs");
    EXPECT_EQ(points_in(b.dom), want);
}

// kestro runs with workers: each operation's spread across the workers,
// and across runs the aggregate rate against the number of workers, every
// point the figure of its document.
TEST(ReportPage, KestroWorkersSpreadAndScaling) {
    ScratchDir dir;
    ASSERT_EQ(testsupport::run_kestro({"-f", "3", "-P", "1", "--json", "w1.json"}, dir.path()).status, 0);
    ASSERT_EQ(testsupport::run_kestro({"-f", "3", "-P", "3", "--shared", "--json", "w3.json"}, dir.path()).status, 0);
    std::multiset<std::string> aggregates, worker_rates;
    for (const char *name : {"w1.json", "w3.json"}) {
        const json doc = load(dir.file(name));
        for (const auto &op : doc["metadata"]["runs"][0]["operations"]) {
            char buf[40];
            snprintf(buf, sizeof buf, "%.17g", op["workers"]["aggregate"]["value"].get<double>());
            aggregates.insert(buf);
            for (const auto &w : op["workers"]["per_worker"]) {
                snprintf(buf, sizeof buf, "%.17g", w["rate"]["value"].get<double>());
                worker_rates.insert(buf);
            }
        }
    }
    RunResult r = report({"w1.json", "w3.json", "-o", "w.html"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = testsupport::read_file(dir.file("w.html"));
    auto values_of = [&](const std::string &kind) {
        std::multiset<std::string> got;
        const std::regex re("data-point=\"" + kind + "\"[^>]*data-value=\"([^\"]+)\"");
        for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it)
            got.insert((*it)[1]);
        return got;
    };
    EXPECT_EQ(values_of("scaling"), aggregates);
    EXPECT_EQ(values_of("aggregate"), aggregates);
    EXPECT_EQ(values_of("worker"), worker_rates);
    EXPECT_EQ(worker_rates.size(), 12u * 4);
    EXPECT_EQ(count(html, "<th>sum of workers' rates</th>"), 2u);
    EXPECT_NE(html.find("aggregate rate against the number of workers"), std::string::npos);

    // A single run has no scaling to draw.
    ASSERT_EQ(report({"w3.json", "-o", "one.html"}, dir.path()).status, 0);
    EXPECT_EQ(testsupport::read_file(dir.file("one.html")).find("data-point=\"scaling\""), std::string::npos);

    std::string chromium = on_path("chromium");
    if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH: the page is not opened in a browser";
    Browsed b = browse(chromium, dir.file("w.html"), "kestro-workers");
    expect_self_contained(b, "kestro workers");
    EXPECT_EQ(points_in(b.dom)["scaling"], aggregates.size());
}

namespace {

// The throughput fixture with every measured aggregate figure times k.
json scaled(const json &doc, const std::map<std::string, double> &by_phase, double other, const std::string &name,
            const std::vector<std::string> &extra) {
    json d = doc;
    for (auto &r : d["throughput"]["runs"])
        for (auto &ph : r["phases"]) {
            auto it = by_phase.find(ph["phase"]);
            const double k = it == by_phase.end() ? other : it->second;
            for (const char *fig : {"children_see", "parent_sees"})
                if (ph.contains(fig)) ph[fig]["value"] = ph[fig]["value"].get<double>() * k;
        }
    json words = {"tamvel", "-l", "1", "-u", "4", "-s", "8m", "-i", "0", "-i", "1"};
    for (const auto &e : extra) words.push_back(e);
    words.push_back("--json");
    words.push_back(name);
    d["command_line"] = words;
    return d;
}

struct SummaryCell {
    std::string phase, cls;
    double ratio = 0;
    bool interval = false;
    double lo = 0, hi = 0;
};

std::vector<SummaryCell> summary_cells(const std::string &html) {
    std::vector<SummaryCell> out;
    static const std::regex row(
        "<tr><th>(?:Throughput|Metadata): ([a-z -]+)</th>((?:<td class=\"summary.*?</td>)+)</tr>");
    static const std::regex cell(
        "<td class=\"summary ([a-z]+)\" data-geomean=\"([^\"]+)\" data-cells=\"[0-9]+\""
        "(?: data-ci-low=\"([^\"]+)\" data-ci-high=\"([^\"]+)\")?");
    const size_t end = html.find("</table>", html.find("<table class=\"summary\">"));
    const std::string table = html.substr(0, end);
    for (auto it = std::sregex_iterator(table.begin(), table.end(), row); it != std::sregex_iterator(); ++it) {
        const std::string cells = (*it)[2];
        for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cell); c != std::sregex_iterator(); ++c) {
            SummaryCell s;
            s.phase = (*it)[1];
            s.cls = (*c)[1];
            s.ratio = std::stod((*c)[2]);
            s.interval = (*c)[3].matched;
            if (s.interval) {
                s.lo = std::stod((*c)[3]);
                s.hi = std::stod((*c)[4]);
            }
            out.push_back(s);
        }
    }
    return out;
}

}  // namespace

// Three runs of one setting, three of another and one of a third: each
// group's medians against the first group's, coloured only beyond noise.
TEST(ReportPage, SummaryGroupsRepeatedRunsAndColoursOnlyBeyondNoise) {
    ScratchDir dir;
    const json base = load(fixture("throughput"));
    std::vector<std::string> files;
    auto add = [&](const json &d) {
        const std::string name = d["command_line"].back().get<std::string>();
        testsupport::write_file(dir.file(name), d.dump());
        files.push_back(name);
    };
    // Group 1 spreads 3 % each way; group 2 doubles the initial writers and
    // moves the rest by 1 % inside a wider spread; group 3 is one run.
    const double a[] = {0.97, 1.0, 1.03}, b_rest[] = {0.96, 1.01, 1.05};
    for (int i = 0; i < 3; i++) add(scaled(base, {}, a[i], "a" + std::to_string(i) + ".json", {}));
    for (int i = 0; i < 3; i++)
        add(scaled(base, {{"initial writers", 1.9 + 0.1 * i}}, b_rest[i], "b" + std::to_string(i) + ".json",
                   {"-r", "128k"}));
    add(scaled(base, {}, 0.5, "c.json", {"-r", "4k"}));
    std::vector<std::string> args = files;
    args.insert(args.end(), {"-o", "page.html"});
    RunResult r = report(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = testsupport::read_file(dir.file("page.html"));

    // The summary leads: before the settings and the cell-by-cell tables,
    // which are folded.
    const size_t summary = html.find("<h3>Summary</h3>");
    ASSERT_NE(summary, std::string::npos);
    EXPECT_LT(summary, html.find("What differs between the runs"));
    const size_t folded = html.find("<details class=\"cells\"><summary>Figures side by side");
    ASSERT_NE(folded, std::string::npos);
    EXPECT_LT(folded, html.find("<table class=\"compare\""));
    EXPECT_EQ(count(html, "<li>group "), 3u);

    const std::vector<SummaryCell> cells = summary_cells(html);
    ASSERT_EQ(cells.size(), 8u) << "four phases, two groups against the first";
    for (size_t i = 0; i < cells.size(); i += 2) {
        const SummaryCell &g2 = cells[i], &g3 = cells[i + 1];
        const bool doubled = g2.phase == "initial writers";
        // Below six values the interval is the whole range: group 2's least
        // over group 1's most, and its most over group 1's least.
        EXPECT_NEAR(g2.ratio, doubled ? 2.0 : 1.01, 1e-4) << g2.phase;
        ASSERT_TRUE(g2.interval) << g2.phase;
        EXPECT_NEAR(g2.lo, (doubled ? 1.9 : 0.96) / 1.03, 1e-4) << g2.phase;
        EXPECT_NEAR(g2.hi, (doubled ? 2.1 : 1.05) / 0.97, 1e-4) << g2.phase;
        EXPECT_EQ(g2.cls, doubled ? "better" : "noise") << g2.phase;
        EXPECT_NEAR(g3.ratio, 0.5, 1e-4) << g3.phase;
        EXPECT_FALSE(g3.interval) << "a single run has no interval";
        EXPECT_EQ(g3.cls, "single") << g3.phase;
    }
    EXPECT_EQ(count(html, "<span class=\"noise\">within noise</span>"), 3u);
}

// kestro runs with workers are summed up by each operation's aggregate
// rate, not by its average, best and worst calls.
TEST(ReportPage, KestroSummaryReadsTheWorkersAggregate) {
    ScratchDir dir;
    ASSERT_EQ(testsupport::run_kestro({"-f", "3", "-P", "2", "--json", "a.json"}, dir.path()).status, 0);
    ASSERT_EQ(testsupport::run_kestro({"-f", "3", "-P", "2", "--shared", "--json", "b.json"}, dir.path()).status, 0);
    const json a = load(dir.file("a.json")), b = load(dir.file("b.json"));
    std::map<std::string, double> want;
    for (size_t op = 0; op < a["metadata"]["runs"][0]["operations"].size(); op++) {
        const json &oa = a["metadata"]["runs"][0]["operations"][op], &ob = b["metadata"]["runs"][0]["operations"][op];
        want[oa["operation"].get<std::string>()] =
            ob["workers"]["aggregate"]["value"].get<double>() / oa["workers"]["aggregate"]["value"].get<double>();
    }
    ASSERT_EQ(report({"a.json", "b.json", "-o", "k.html"}, dir.path()).status, 0);
    const std::string html = testsupport::read_file(dir.file("k.html"));
    EXPECT_NE(html.find("A kestro operation's figure is its workers' aggregate rate"), std::string::npos);
    const std::vector<SummaryCell> cells = summary_cells(html);
    ASSERT_EQ(cells.size(), want.size());
    for (const SummaryCell &c : cells) {
        SCOPED_TRACE(c.phase);
        ASSERT_TRUE(want.count(c.phase));
        EXPECT_NEAR(c.ratio, want[c.phase], want[c.phase] * 1e-5);
    }
}

// Five runs against five, one of the faster group as slow as the slower
// group's fastest: the ranges overlap, but the pairs say faster, and the
// summary says better with the interval of those pairs.
TEST(ReportPage, FiveAgainstFiveReadTheirPairs) {
    ScratchDir dir;
    const json base = load(fixture("throughput"));
    const double slow[] = {1.0, 1.05, 0.95, 1.02, 0.98}, fast[] = {2.8, 2.9, 2.7, 2.85, 1.01};
    std::vector<std::string> args;
    for (int i = 0; i < 5; i++) {
        for (const auto &[k, name] : {std::pair{slow[i], "s"}, std::pair{fast[i], "f"}}) {
            const std::string file = name + std::to_string(i) + ".json";
            // The faster group: threads; the slower: processes.
            json d = scaled(base, {}, k, file,
                            name == std::string("f") ? std::vector<std::string>{"-T"} : std::vector<std::string>{});
            testsupport::write_file(dir.file(file), d.dump());
            args.push_back(file);
        }
    }
    std::sort(args.begin(), args.end(), [](const std::string &a, const std::string &b) {
        return (a[0] == 's') != (b[0] == 's') ? a[0] == 's' : a < b;
    });
    args.insert(args.end(), {"-o", "page.html"});
    RunResult r = report(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<double> ratios;
    for (double f : fast)
        for (double s : slow) ratios.push_back(f / s);
    std::sort(ratios.begin(), ratios.end());
    const std::string html = testsupport::read_file(dir.file("page.html"));
    const std::vector<SummaryCell> cells = summary_cells(html);
    // Each cell counts its figures' verdicts, and lists them in its fold-out.
    const std::regex counts(
        "data-cells=\"([0-9]+)\"[^>]*>.*?<span class=\"verdicts\" data-better=\"([0-9]+)\" "
        "data-worse=\"0\" data-noise=\"0\">");
    size_t counted = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), counts); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[1], (*it)[2]);
        counted++;
    }
    EXPECT_EQ(counted, 4u);
    EXPECT_EQ(count(html, "<li data-verdict=\"better\">"), count(html, "<li data-verdict="));
    ASSERT_EQ(cells.size(), 4u);
    for (const SummaryCell &c : cells) {
        SCOPED_TRACE(c.phase);
        EXPECT_NEAR(c.ratio, ratios[12], 1e-4);
        ASSERT_TRUE(c.interval);
        EXPECT_NEAR(c.lo, ratios[2], 1e-4);
        EXPECT_NEAR(c.hi, ratios[22], 1e-4);
        EXPECT_EQ(c.cls, "better");
    }
}

// Groups of more than 1,074 values (where 0.5^n is 0 in double precision,
// and the pairs are too many for the exact distribution): a 0.2 %
// difference between shuffled copies of the same spread values is noise,
// with the interval the spread and the count give.
TEST(ReportPage, ManyRepetitionsKeepTheirNoiseInterval) {
    ScratchDir dir;
    json base = load(fixture("throughput"));
    json run0 = base["throughput"]["runs"][0];
    const size_t n = 1100;
    std::vector<double> spread(n);
    for (size_t k = 0; k < n; k++) spread[k] = 0.95 + 0.1 * static_cast<double>((k * 389) % n) / static_cast<double>(n);
    auto write = [&](const std::string &name, double factor, size_t shift, const std::string &reclen) {
        json d = scaled(base, {}, 1.0, name, {"-r", reclen});
        d["throughput"]["runs"] = json::array();
        for (size_t k = 0; k < n; k++) {
            json r = run0;
            r["repetition"] = k + 1;
            for (auto &ph : r["phases"])
                for (const char *fig : {"children_see", "parent_sees"})
                    if (ph.contains(fig))
                        ph[fig]["value"] = ph[fig]["value"].get<double>() * spread[(k + shift) % n] * factor;
            d["throughput"]["runs"].push_back(r);
        }
        testsupport::write_file(dir.file(name), d.dump());
    };
    write("a.json", 1.0, 0, "64k");
    write("b.json", 1.002, 517, "128k");
    RunResult r = report({"a.json", "b.json", "-o", "page.html"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<SummaryCell> cells = summary_cells(testsupport::read_file(dir.file("page.html")));
    ASSERT_FALSE(cells.empty());
    for (const SummaryCell &c : cells) {
        SCOPED_TRACE(c.phase);
        EXPECT_NEAR(c.ratio, 1.002, 1e-3);
        ASSERT_TRUE(c.interval);
        // A shift between two spreads of 10 % (a standard deviation of
        // 0.1 / sqrt(12) in the logarithm), 1100 runs a side: its standard
        // error is 0.0289 * sqrt(2 / 1100), so 1.96 of them, 0.24 %, each way.
        EXPECT_NEAR(c.lo, 1.002 - 0.0024, 0.0004);
        EXPECT_NEAR(c.hi, 1.002 + 0.0024, 0.0004);
        EXPECT_EQ(c.cls, "noise");
    }
}

// A series of 100,000 intervals is drawn as at most 2,000 points, each the
// exact sum of the kilobytes it covers over the sum of their lengths.
TEST(ReportPage, ALongSeriesIsDrawnInBoundedPoints) {
    ScratchDir dir;
    json doc = load(fixture("throughput"));
    doc["throughput"]["runs"] = json::array({doc["throughput"]["runs"][0]});
    const size_t n = 100000;
    json starts = json::array(), lengths = json::array(), kb = json::array(), rate = json::array();
    for (size_t k = 0; k < n; k++) {
        starts.push_back(k * 0.001);
        lengths.push_back(0.001);
        kb.push_back(static_cast<long long>(k % 7));
        rate.push_back(static_cast<double>(k % 7) / 0.001);
    }
    doc["throughput"]["runs"][0]["phases"][0]["interval_rate"] = {
        {"interval_seconds", 0.001}, {"unit", "KB/s"}, {"start_seconds", starts},
        {"length_seconds", lengths}, {"kb", kb},       {"rate", rate}};
    testsupport::write_file(dir.file("long.json"), doc.dump());
    RunResult r = report({"long.json", "-o", "page.html"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = testsupport::read_file(dir.file("page.html"));
    EXPECT_EQ(count(html, "data-point=\"interval\""), 2000u);
    // The first point covers intervals 0 to 49: 7 whole cycles of 0..6 and
    // 0 one more time, 147 KB in 50 ms.
    const std::string first = "data-point=\"interval\" data-value=\"";
    const size_t at = html.find(first);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(std::stod(html.substr(at + first.size())), 147 / 0.05, 1e-6);
    EXPECT_LT(html.size(), 2000000u);
}

// One document given twice, by the same name, another path or a hard link,
// would count its figures twice: it is refused.
TEST(ReportCommandLine, TheSameDocumentTwiceIsRefused) {
    ScratchDir dir;
    testsupport::write_file(dir.file("a.json"), testsupport::read_file(fixture("kestro")));
    ASSERT_EQ(link(dir.file("a.json").c_str(), dir.file("hard.json").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } const cases[] = {
        {{"a.json", "a.json"}, "tamvel-report: a.json and a.json are the same document: give each document once.\n"},
        {{"a.json", "sub/../a.json"},
         "tamvel-report: a.json and sub/../a.json are the same document: give each document once.\n"},
        {{"hard.json", "x.json", "a.json"},
         "tamvel-report: hard.json and a.json are the same document: give each document once.\n"},
    };
    testsupport::write_file(dir.file("x.json"), testsupport::read_file(fixture("kestro")));
    for (const Case &c : cases) {
        RunResult r = report(c.args, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // A document of exactly N bytes is within --max-size N.
    const std::string size = std::to_string(testsupport::read_file(dir.file("x.json")).size());
    RunResult fits = report({"--max-size", size, "x.json", "-o", "p.html"}, dir.path());
    EXPECT_EQ(fits.status, 0) << fits.err;
}

// Rates in MiB/s or GiB/s by the chart's largest, the exact KB/s in each
// point's title; one stream count as bars; only the phases that ran in the
// legend; every series of a chart told apart; and a rate over time.
TEST(ReportPage, ChartsInReadableUnitsWithDistinctSeriesAndRateOverTime) {
    ScratchDir dir;
    json one = load(fixture("throughput"));
    one["throughput"]["runs"] = json::array({one["throughput"]["runs"][0]});
    // A slow copy: its largest rate is 128,000 KB/s, 125 MiB/s.
    json slow = scaled(one, {}, 0.1, "slow.json", {});
    json many = load(fixture("throughput"));
    for (auto &r : many["throughput"]["runs"])
        for (auto &ph : r["phases"])
            if (ph["phase"] == "rewriters") {
                ph = {{"phase", "rewriters"}, {"test", "rewrite"}, {"status", "skipped"}};
            }
    // Three intervals of two streams in the first phase of the first count.
    json &first = many["throughput"]["runs"][0]["phases"][0];
    first["interval_rate"] = {{"interval_seconds", 1.0},
                              {"unit", "KB/s"},
                              {"start_seconds", {0, 1, 2}},
                              {"length_seconds", {1, 1, 0.5}},
                              {"kb", {300000, 500000, 100000}},
                              {"rate", {300000, 500000, 200000}},
                              {"streams",
                               {{{"kb", {100000, 250000, 50000}}, {"rate", {100000, 250000, 100000}}},
                                {{"kb", {200000, 250000, 50000}}, {"rate", {200000, 250000, 100000}}}}}};
    // A single-stream run with fourteen file sizes: fourteen lines.
    json single = load(fixture("single_auto"));
    json rows = json::array();
    const json row0 = single["single_stream"]["rows"][0];
    for (int s = 0; s < 14; s++)
        for (long long rec : {4LL, 8LL}) {
            json row = row0;
            row["file_kb"] = 64LL << s;
            row["reclen_kb"] = rec;
            for (auto &t : row["tests"])
                if (t.contains("rate")) t["rate"]["value"] = 1000.0 * (s + 1) + static_cast<double>(rec);
            rows.push_back(row);
        }
    single["single_stream"]["rows"] = rows;
    for (auto &[name, doc] : std::map<std::string, json *>{
             {"one.json", &one}, {"slow.json", &slow}, {"many.json", &many}, {"single.json", &single}})
        testsupport::write_file(dir.file(name), doc->dump());
    auto page = [&](const std::string &file) {
        RunResult r = report({file, "-o", "p.html"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return testsupport::read_file(dir.file("p.html"));
    };

    const std::string bars = page("one.json");
    EXPECT_NE(bars.find("data-chart=\"throughput-bars\""), std::string::npos);
    EXPECT_EQ(bars.find("data-chart=\"throughput\""), std::string::npos);
    EXPECT_NE(bars.find("aggregate rate (GiB/s)"), std::string::npos);
    EXPECT_EQ(count(bars, "<rect data-point=\"aggregate\""), expected_points(one)["aggregate"]);
    EXPECT_NE(bars.find("re-readers, 1 streams, children see: 1280000 KB/s</title>"), std::string::npos);
    EXPECT_NE(page("slow.json").find("aggregate rate (MiB/s)"), std::string::npos);

    const std::string lines = page("many.json");
    EXPECT_NE(lines.find("data-chart=\"throughput\""), std::string::npos);
    EXPECT_NE(lines.find(">readers: children see</text>"), std::string::npos);
    EXPECT_EQ(lines.find("rewriters: children see"), std::string::npos) << "a skipped phase is not in the legend";
    // The legend in the order the phases ran.
    EXPECT_LT(lines.find(">initial writers: children see<"), lines.find(">readers: children see<"));
    EXPECT_LT(lines.find(">readers: children see<"), lines.find(">re-readers: children see<"));
    // The rate over time: three points of the whole, a line per stream, and
    // the mean (900000 KB over 2.5 s) as a line across.
    EXPECT_NE(lines.find("data-chart=\"rate-over-time\""), std::string::npos);
    EXPECT_EQ(count(lines, "data-point=\"interval\""), 3u);
    EXPECT_NE(lines.find("stroke-width=\"1.0\""), std::string::npos) << "thin stream lines";
    EXPECT_NE(lines.find("mean (352 MiB/s)"), std::string::npos);
    EXPECT_NE(lines.find("initial writers, 1 stream, 1.000 to 2.000 s: 500000 KB/s"), std::string::npos);

    // No two of the fourteen lines of a chart look alike.
    const std::string fourteen = page("single.json");
    const size_t chart = fourteen.find("data-chart=\"lines\"");
    ASSERT_NE(chart, std::string::npos);
    const std::string one_chart = fourteen.substr(chart, fourteen.find("</figure>", chart) - chart);
    static const std::regex polyline(
        "<polyline class=\"series\" fill=\"none\" stroke=\"(#[0-9a-f]{6})\" "
        "stroke-width=\"2\"(?: stroke-dasharray=\"([0-9 ]+)\")?");
    std::set<std::pair<std::string, std::string>> looks;
    size_t series = 0;
    for (auto it = std::sregex_iterator(one_chart.begin(), one_chart.end(), polyline); it != std::sregex_iterator();
         ++it, series++)
        looks.insert({(*it)[1], (*it)[2]});
    EXPECT_EQ(series, 14u);
    EXPECT_EQ(looks.size(), 14u);
    std::set<std::string> colours;
    for (const auto &l : looks) colours.insert(l.first);
    EXPECT_EQ(colours.size(), 12u) << "twelve colours before the dashes";
}

// A repeated run's page: each repetition's table in a fold of its own,
// labelled and closed after the first; phases that never ran named once
// and not listed; kestro's charts drawn once per force factor with the
// median and a dot per repetition. At 400 px nothing is wider than the
// window but the tables' own scrolling boxes, and no legend runs out of
// its chart.
TEST(ReportPage, RepeatedRunsAreFoldedLabelledAndFitANarrowWindow) {
    ScratchDir dir;
    ASSERT_EQ(testsupport::run_tamvel(
                  {"-t", "2", "-s", "1m", "-r", "256k", "-i", "0", "-i", "1", "--repeat", "3", "--json", "t.json"},
                  dir.path())
                  .status,
              0);
    ASSERT_EQ(testsupport::run_kestro({"-f", "3", "-P", "2", "--repeat", "3", "--json", "k.json"}, dir.path()).status,
              0);
    for (const char *name : {"t", "k"}) {
        SCOPED_TRACE(name);
        const std::string doc = std::string(name) + ".json", page = std::string(name) + ".html";
        RunResult r = report({doc, "-o", page}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string html = testsupport::read_file(dir.file(page));
        EXPECT_EQ(count(html, "<details class=\"repetition\""), 3u);
        EXPECT_EQ(count(html, "data-repetition=\"1\" open><summary>Repetition 1 of 3</summary>"), 1u);
        EXPECT_EQ(count(html, "data-repetition=\"2\"><summary>Repetition 2 of 3</summary>"), 1u);
        const json d = load(dir.file(doc));
        size_t dots = 0;
        if (d.contains("throughput")) {
            // Only the phases that ran are rows: 4 per repetition.
            EXPECT_EQ(count(html, "<tr><th>random readers</th>"), 0u);
            EXPECT_NE(html.find("Not run: reverse readers, stride readers, random readers"), std::string::npos);
            EXPECT_EQ(count(html, "<tr><th>initial writers</th>"), 3u);
            for (const auto &run : d["throughput"]["runs"])
                for (const auto &ph : run["phases"])
                    for (const char *fig : {"children_see", "parent_sees"}) dots += measured(ph, fig);
        } else {
            EXPECT_EQ(count(html, "data-chart=\"metadata\""), 1u);
            EXPECT_EQ(count(html, "data-chart=\"workers\""), 1u);
            // A dot per repetition of each measured average, and of each aggregate.
            for (const auto &pass : d["metadata"]["runs"])
                for (const auto &op : pass["operations"])
                    dots += measured(op, "average") + (op.contains("workers") && measured(op, "average"));
        }
        EXPECT_EQ(points_in(html)["repetition"], dots);
    }

    std::string chromium = on_path("chromium");
    if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH: the pages are not opened in a browser";
    // The measuring script goes into a copy: the page itself runs none.
    const std::string measure =
        "<script>var de=document.documentElement,wide=[],cut=[];"
        "document.querySelectorAll('body *').forEach(function(e){if(e.closest('.scroll'))return;"
        "if(e.getBoundingClientRect().right>de.clientWidth+1)wide.push(e.tagName)});"
        "document.querySelectorAll('svg .legend text').forEach(function(t){var b=t.getBBox();"
        "if(b.x+b.width>t.ownerSVGElement.viewBox.baseVal.width+0.5)cut.push(t.textContent)});"
        "document.body.setAttribute('data-measured','scroll='+(de.scrollWidth-de.clientWidth)+';wide='+wide.length+"
        "';cut='+cut.join('|'));</script>";
    for (const char *name : {"t", "k"}) {
        SCOPED_TRACE(name);
        std::string html = testsupport::read_file(dir.file(std::string(name) + ".html"));
        html.replace(html.rfind("</body>"), 7, measure + "</body>");
        const std::string copy = dir.file(std::string(name) + "-measured.html");
        testsupport::write_file(copy, html);
        Browsed b = browse(chromium, copy, std::string("narrow-") + name, "400,900");
        EXPECT_EQ(b.status, 0) << b.log;
        EXPECT_NE(b.dom.find("data-measured=\"scroll=0;wide=0;cut=\""), std::string::npos)
            << b.dom.substr(b.dom.find("data-measured"), 80);
    }
}
