// Chart frames in inline SVG: scales, axes with labels and units, legends
// and the colours of series and heat-map cells.
#pragma once

#include "report/html.h"

#include <string>
#include <utility>
#include <vector>

namespace report {

// Maps a value to a pixel on one axis; log scales take their base.
struct Scale {
    double lo = 0, hi = 1;  // value range
    double p0 = 0, p1 = 1;  // pixel range
    double base = 0;        // 0: linear
    double map(double v) const;
    bool log() const { return base > 0; }
};

struct Tick {
    double value;
    std::string label;
};

// Ticks at round values of a linear scale, at powers of the base of a log one.
std::vector<Tick> ticks(const Scale &s, int target = 6);
// A linear range from zero (or the lowest value) to a round value above hi.
Scale linear_from_zero(double lo, double hi);
// A log range widened to whole powers of the base.
Scale log_range(double lo, double hi, double base);

struct LegendEntry {
    LegendEntry(std::string n, std::string c, std::string d = "", bool b = false)
        : name(std::move(n)), colour(std::move(c)), dash(std::move(d)), bar(b) {}
    std::string name;  // escaped when written
    std::string colour;
    std::string dash;     // a stroke-dasharray, or solid when empty
    bool bar = false;     // a filled box rather than a line
    bool hollow = false;  // a bar drawn as an outline
    bool thin = false;    // a thin line
    bool dot = false;     // a small dot, as a chart's single marks
};

struct Chart {
    int width = 640, height = 300;
    int left = 78, right = 16, top = 14, bottom = 48;
    int legend_width = 0;  // set by begin_chart when there is a legend
    Scale x, y;
    std::string title;    // document text allowed: escaped
    std::string x_label;  // with its unit
    std::string y_label;
    std::vector<LegendEntry> legend;

    double plot_left() const { return left; }
    double plot_right() const { return width - right; }
    double plot_top() const { return top; }
    double plot_bottom() const { return height - bottom; }
};

// Sets the scales' pixel ranges and opens the figure; kind names the chart
// kind in a data-chart attribute.
void begin_chart(Page &p, Chart &c, const char *kind);
// Grid, ticks, axis lines and labels; x ticks may be given as categories.
void draw_axes(Page &p, const Chart &c, const std::vector<Tick> &xt, const std::vector<Tick> &yt);
// The legend (only when there is more than one entry) and the end of the figure.
void end_chart(Page &p, const Chart &c);
// The note under a line chart naming the figures left out of it because
// they were not measured (nothing when there are none).
void missing_note(Page &p, const std::vector<std::string> &missing);

// Series colours, distinct on screen and in print: twelve, and past them
// the same colours again with dash patterns (series_dash), so no two
// series of a chart look alike.
const char *series_colour(size_t i);
// The dash pattern of series i: "" (solid) for the first twelve.
const char *series_dash(size_t i);
// " stroke-dasharray=\"...\"" for a pattern, "" for none.
std::string dash_attribute(const std::string &dash);

// Rates in readable units: KB/s (the programs' KB is 1024 bytes) become
// MiB/s or GiB/s, whichever suits the chart's largest value; other units
// stay as they are.
struct RateUnit {
    std::string name;
    double per = 1;  // figures in the document's unit per one of these
    double of(double v) const { return v / per; }
};
RateUnit rate_unit(const std::string &unit, double largest);
// A heat-map colour for t in [0, 1], dark (low) to light (high), and
// whether text on it should be dark.
std::string heat_colour(double t, bool &dark_text);

}  // namespace report
