// Rate over time: for each single-stream pass and throughput phase with a
// series, the rate in each interval of its timed window, in all and for
// each stream, against the pass's or phase's mean.
#include "report/render.h"
#include "report/svg.h"

#include <algorithm>
#include <cmath>

namespace report {

namespace {

// series points into the run's document and is not owned, so a Timeline is valid only while that
// document is unchanged.
struct Timeline {
    std::string title;
    const json *series;
};

// Past this many charts a run's series are summed up in a note: an
// automatic run has a pass per test, file size and record length.
constexpr size_t timeline_limit = 60;
// Past this many streams their lines share one colour and one legend entry.
constexpr size_t stream_legend_limit = 12;
// Past this many intervals neighbours are drawn as one point, whose rate is
// the exact sum of their kilobytes over the sum of their lengths.
constexpr size_t point_limit = 2000;

// A series as drawn: each point's start, length and rate.
struct Points {
    // The three vectors run in parallel: index k is the same point in each, and points_of fills
    // them together.
    std::vector<double> start, length, rate;
};

// Joins each per_point neighbouring intervals into one point; the last may have fewer. Lengths 1,
// 1 and 0.5 with 10, 20 and 30 KB, taken by two, give 30 KB over 2 s, or 15, and 30 KB over 0.5 s,
// or 60. per_point must be at least 1 or the loop would not advance, and starts and kb must be as
// long as lengths. A point of no length gets rate 0 instead of a division by zero.
Points points_of(const json &starts, const json &lengths, const json &kb, size_t per_point) {
    Points p;
    const size_t n = lengths.size();
    for (size_t k = 0; k < n; k += per_point) {
        double len = 0, sum = 0;
        for (size_t j = k; j < n && j < k + per_point; j++) {
            len += lengths[j].get<double>();
            sum += kb[j].get<double>();
        }
        p.start.push_back(starts[k].get<double>());
        p.length.push_back(len);
        p.rate.push_back(len > 0 ? sum / len : 0);
    }
    return p;
}

void timeline_chart(Page &p, const Timeline &t) {
    const json &iv = *t.series;
    const auto &starts = iv["start_seconds"];
    const auto &lengths = iv["length_seconds"];
    const auto &rates = iv["rate"];
    // A series without streams gives an empty array, so the loops over streams below do nothing
    // and the legend says just "rate".
    const json streams = iv.value("streams", json::array());
    // Division rounded up: 2000 intervals give 1 per point, 2001 give 2 and 4001 give 3. The
    // streams use the same value, which keeps their points in step with the total's.
    const size_t per_point = (rates.size() + point_limit - 1) / point_limit;
    const Points all = points_of(starts, lengths, iv["kb"], per_point);
    std::vector<Points> each_stream;
    for (const auto &s : streams) each_stream.push_back(points_of(starts, lengths, s["kb"], per_point));
    const size_t n = all.rate.size();
    // Rate times length gives back the kilobytes, so the mean is weighted by time: 100 KB/s for 1
    // s and 40 KB/s for 0.5 s make 120 KB in 1.5 s, or 80, not 70.
    double hi = 0, kb = 0, seconds = 0;
    for (size_t k = 0; k < n; k++) {
        hi = std::max(hi, all.rate[k]);
        kb += all.rate[k] * all.length[k];
        seconds += all.length[k];
    }
    for (const Points &s : each_stream)
        for (double r : s.rate) hi = std::max(hi, r);
    const double mean = seconds > 0 ? kb / seconds : 0;
    // Needs at least one point, which holds because render_rate_over_time passes on only series of
    // two or more rates.
    const double end = all.start[n - 1] + all.length[n - 1];
    const RateUnit ru = rate_unit("KB/s", hi);

    Chart c;
    c.title = t.title + ": rate over time";
    c.x = linear_from_zero(0, end);
    c.y = linear_from_zero(0, ru.of(hi));
    c.x_label = "time in the timed window (s)";
    c.y_label = "rate (" + ru.name + ")";
    c.legend.push_back({streams.empty() ? "rate" : "all streams", "#222222"});
    char mean_text[96];
    snprintf(mean_text, sizeof mean_text, "mean (%s %s)", num(ru.of(mean)).c_str(), ru.name.c_str());
    c.legend.push_back({mean_text, "#888888", "6 4"});
    // With 12 streams each still has its own colour and legend entry; from 13 on they share one.
    const bool each = streams.size() > stream_legend_limit;
    if (each) {
        c.legend.push_back({"each of " + std::to_string(streams.size()) + " streams", "#9ecae1"});
        c.legend.back().thin = true;
    } else {
        for (size_t s = 0; s < streams.size(); s++) {
            c.legend.push_back({"stream " + std::to_string(s + 1), series_colour(s), series_dash(s)});
            c.legend.back().thin = true;
        }
    }
    c.height = std::max(c.height, c.top + 18 * static_cast<int>(c.legend.size()) + 24);
    begin_chart(p, c, "rate-over-time");
    draw_axes(p, c, ticks(c.x), ticks(c.y));

    auto mid = [&](size_t k) { return all.start[k] + all.length[k] / 2; };
    // Walks the total's n points and midpoints whichever values it is given, so values must hold
    // one rate for each of them.
    auto line = [&](const std::vector<double> &values, const char *colour, const std::string &dash, double width) {
        std::string path;
        for (size_t k = 0; k < n; k++) {
            char buf[64];
            snprintf(buf, sizeof buf, "%s%.1f,%.1f", k ? " " : "", c.x.map(mid(k)), c.y.map(ru.of(values[k])));
            path += buf;
        }
        p.putf("<polyline class=\"series\" fill=\"none\" stroke=\"%s\" stroke-width=\"%.1f\"%s points=\"%s\"/>", colour,
               width, dash_attribute(dash).c_str(), path.c_str());
    };
    // The drawing order sets what lies on top: the thin stream lines first, then the mean, then
    // the total with its circles.
    for (size_t s = 0; s < streams.size(); s++)
        line(each_stream[s].rate, each ? "#9ecae1" : series_colour(s), each ? "" : series_dash(s), 1);
    const double my = c.y.map(ru.of(mean));
    p.putf(
        "<line class=\"mean\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#888888\" "
        "stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>",
        c.plot_left(), my, c.plot_right(), my);
    line(all.rate, "#222222", "", 2.5);
    for (size_t k = 0; k < n; k++) {
        const double v = all.rate[k];
        p.putf(
            "<circle data-point=\"interval\" data-value=\"%.17g\" cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"#222222\">"
            "<title>",
            v, c.x.map(mid(k)), c.y.map(ru.of(v)));
        char when[96];
        snprintf(when, sizeof when, "%.3f to %.3f s: ", all.start[k], all.start[k] + all.length[k]);
        p.text(t.title + ", " + when + num(v) + " KB/s");
        p.put("</title></circle>");
    }
    end_chart(p, c);
}

}  // namespace

void render_rate_over_time(Page &p, const Run &run) {
    // The series are collected before anything is written because their number decides the
    // heading, the fold and the closing notes.
    std::vector<Timeline> lines;
    size_t short_ones = 0;
    auto take = [&](const json &entry, std::string title) {
        auto iv = entry.find("interval_rate");
        if (iv == entry.end()) return;
        // One interval is the mean again: nothing over time to see.
        if ((*iv)["rate"].size() < 2) {
            short_ones++;
            return;
        }
        // The pointer is to the element inside the document, not to the iterator, so it stays good
        // after this call returns.
        lines.push_back({std::move(title), &*iv});
    };
    if (auto s = run.doc.find("single_stream"); s != run.doc.end())
        for (const auto &r : (*s)["rows"])
            for (const auto &f : r["tests"])
                take(f, test_title(f["test"].get<std::string>()) + ", " +
                            std::to_string(r["file_kb"].get<long long>()) + " KB file, " +
                            std::to_string(r["reclen_kb"].get<long long>()) + " KB records");
    if (auto t = run.doc.find("throughput"); t != run.doc.end())
        for (const auto &r : (*t)["runs"]) {
            const long long n = r["streams"].get<long long>();
            for (const auto &ph : r["phases"])
                take(ph, ph["phase"].get<std::string>() + ", " + std::to_string(n) + (n == 1 ? " stream" : " streams"));
        }
    // If there were only short series the heading is still written, so that the note about them
    // has a place.
    if (lines.empty() && short_ones == 0) return;
    p.put("<h3>Rate over time</h3>\n");
    // Up to four charts are shown openly; from the fifth on they go into a closed fold.
    const bool fold = lines.size() > 4;
    if (fold) p.putf("<details><summary>The rate in each interval of %zu passes and phases</summary>\n", lines.size());
    p.put("<div class=\"pair\">");
    for (size_t i = 0; i < lines.size() && i < timeline_limit; i++) timeline_chart(p, lines[i]);
    p.put("</div>\n");
    if (fold) p.put("</details>\n");
    if (lines.size() > timeline_limit)
        p.putf("<p class=\"note\">The first %zu of %zu series are drawn; every one is in the results document.</p>\n",
               timeline_limit, lines.size());
    if (short_ones)
        p.putf("<p class=\"note\">%zu passes or phases took less than two intervals and are not drawn.</p>\n",
               short_ones);
}

}  // namespace report
