// The summary of a repeated run's figures and the warnings for the figures
// that were not stable. Runs once, when the results are written.
#include "tamvel/results/repetitions.h"

#include "common/order_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

using json = nlohmann::json;

namespace {

// A figure being gathered: where it is, and its values in order.
struct gathered {
    json where;  // file_kb, reclen_kb, test or streams, phase
    std::string figure, unit, label;
    std::vector<double> values;
};

}  // namespace

// Works in two passes: first every usable figure of the document is sorted into groups by place
// and name, then each group is reduced to one object. Groups keep the order in which they first
// appear, and count and done are only copied into the result.
json repetitions_summary(const json &doc, int count, int done) {
    std::vector<gathered> all;
    // Maps a key to a position in all rather than to an element, since push_back may move the
    // elements.
    std::map<std::string, size_t> index;
    auto add = [&](const json &where, const std::string &figure, const std::string &label, const json &fig) {
        // A figure without a numeric value is passed over, so a group can hold fewer values than
        // there were repetitions.
        if (!fig.is_object() || !fig.contains("value") || !fig["value"].is_number()) return;
        // The JSON object keeps its keys sorted, so equal places dump to equal text and the
        // repetitions of one figure meet under one key.
        const std::string key = where.dump() + "|" + figure;
        auto it = index.find(key);
        if (it == index.end()) {
            // The size before the push_back below is the position the new entry will take.
            it = index.emplace(key, all.size()).first;
            gathered g;
            g.where = where;
            g.figure = figure;
            g.unit = fig.value("unit", "");
            g.label = label;
            all.push_back(g);
        }
        all[it->second].values.push_back(fig["value"].get<double>());
    };
    // Indexing a const document by a key it lacks is undefined, so each section is tested for
    // first.
    if (doc.contains("single_stream"))
        for (const json &row : doc["single_stream"]["rows"])
            for (const json &t : row["tests"]) {
                if (t.value("status", "") != "ok") continue;
                const std::string test = t["test"];
                char label[160];
                snprintf(label, sizeof label, "%s of a %lld KB file in %lld KB records", test.c_str(),
                         row["file_kb"].get<long long>(), row["reclen_kb"].get<long long>());
                add({{"file_kb", row["file_kb"]}, {"reclen_kb", row["reclen_kb"]}, {"test", test}}, "rate", label,
                    t.value("rate", json()));
            }
    // A phase is named by its stream count only where the run has several.
    std::vector<long long> counts;
    // Distinct stream counts must be known before any label is built; repetitions of one count add
    // it once.
    if (doc.contains("throughput"))
        for (const json &run : doc["throughput"]["runs"])
            if (std::find(counts.begin(), counts.end(), run["streams"].get<long long>()) == counts.end())
                counts.push_back(run["streams"].get<long long>());
    if (doc.contains("throughput"))
        for (const json &run : doc["throughput"]["runs"])
            for (const json &ph : run["phases"]) {
                if (ph.value("status", "") != "ok") continue;
                const std::string phase = ph["phase"];
                const json where = {{"streams", run["streams"]}, {"phase", phase}};
                // With runs of 2 and 4 streams a phase "read" is labelled "read with 4 streams";
                // with 4 alone it stays "read".
                const std::string of =
                    counts.size() > 1 ? phase + " with " + std::to_string(run["streams"].get<long long>()) + " streams"
                                      : phase;
                add(where, "children_see", of + " children see", ph.value("children_see", json()));
                for (const char *k :
                     {"parent_sees", "min_per_stream", "max_per_stream", "avg_per_stream", "min_xfer"}) {
                    // A figure the phase lacks, such as parent_sees in a distributed run, arrives
                    // as null and is dropped by add.
                    std::string words = k;
                    std::replace(words.begin(), words.end(), '_', ' ');
                    add(where, k, of + " " + words, ph.value(k, json()));
                }
            }
    json figures = json::array();
    for (const gathered &g : all) {
        json one = g.where;
        one["figure"] = g.figure;
        one["label"] = g.label;
        one["unit"] = g.unit;
        one["values"] = g.values;
        const value_spread s = spread_of_values(g.values);
        one["median"] = s.median;
        one["min"] = s.min;
        one["max"] = s.max;
        one["mean"] = s.mean;
        one["sd"] = s.sd;
        one["ci_low"] = s.ci_low;
        one["ci_high"] = s.ci_high;
        one["ci_coverage"] = s.coverage;
        // How far the repetitions spread, (max - min) / median, and whether
        // that is within 10 %.
        if (s.median > 0 && std::isfinite(s.max) && std::isfinite(s.min)) {
            // Values 95, 100 and 110 give (110 - 95) / 100 = 0.15, which is not stable. Without a
            // positive median and finite extremes neither key is written, and readers must test
            // for them.
            one["varied"] = (s.max - s.min) / s.median;
            one["stable"] = (s.max - s.min) / s.median <= 0.10;
        }
        figures.push_back(one);
    }
    return {{"count", count}, {"done", done}, {"interval", "order_statistics"}, {"figures", figures}};
}

void print_repetitions_table(const json &summary) {
    const json &figs = summary["figures"];
    printf(
        "\nRepetitions: %d of %d. Each figure's median, minimum and maximum, and the 95 %% interval of its "
        "median:\n\n",
        summary["done"].get<int>(), summary["count"].get<int>());
    printf("\t%-56s %14s %14s %14s   %s\n", "", "median", "minimum", "maximum", "interval of the median");
    size_t varied = 0;
    // Points into the caller's summary, and stays null until a figure with a spread is met.
    const json *most = nullptr;
    for (const json &f : figs) {
        printf("\t%-56s %14.2f %14.2f %14.2f   %.2f to %.2f %s\n", f["label"].get<std::string>().c_str(),
               f["median"].get<double>(), f["min"].get<double>(), f["max"].get<double>(), f["ci_low"].get<double>(),
               f["ci_high"].get<double>(), f["unit"].get<std::string>().c_str());
        // A figure without a spread is still printed above, but counts neither as varied nor as a
        // candidate for the most.
        if (!f.contains("varied")) continue;
        if (!f["stable"].get<bool>()) varied++;
        // The strict comparison keeps the earlier figure on a tie.
        if (!most || f["varied"].get<double>() > (*most)["varied"].get<double>()) most = &f;
    }
    // A nonzero count means some figure had a spread, so most is set wherever the other branch
    // dereferences it.
    if (varied == 0)
        printf("\n\tNo figure varied by more than 10 %% of its median (maximum less minimum)\n");
    else
        printf(
            "\n\t%zu of the %zu figures varied by more than 10 %% of their median (maximum less minimum); the "
            "most, %s, by %.0f %%\n",
            varied, figs.size(), (*most)["label"].get<std::string>().c_str(), (*most)["varied"].get<double>() * 100);
}
