/*
 * Maps values to pixels, picks round tick values and writes a chart's frame, axes and legend as
 * SVG into a Page. The scales' value ranges come first; begin_chart then adds their pixel ranges,
 * which draw_axes and Scale::map read. end_chart closes the elements begin_chart opened. The
 * legend is measured in begin_chart and drawn in end_chart from the same line splitting, so its
 * entries must be complete before the first call and stay unchanged until the last.
 */
#include "report/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace report {

// Interpolates linearly, on a log scale between exponents: with lo 1, hi 1000 and base 10, the
// value 10 lands a third of the way along. Values outside the range are not clamped and map
// outside the pixel range.
double Scale::map(double v) const {
    double a = lo, b = hi;
    if (log()) {
        double lb = std::log(base);
        // Zero and negative values have no finite logarithm, so they are raised to a tiny positive
        // number first. lo and hi get no such treatment and must be positive on a log scale.
        v = std::log(std::max(v, 1e-300)) / lb;
        a = std::log(lo) / lb;
        b = std::log(hi) / lb;
    }
    if (b == a) return (p0 + p1) / 2;
    return p0 + (v - a) / (b - a) * (p1 - p0);
}

namespace {

// Rounds the raw step up to 1, 2, 2.5, 5 or 10 times a power of ten: range 870 with target 5 gives
// 174, so 200. The range must be above zero, since its logarithm is taken; callers ensure that
// first.
double nice_step(double range, int target) {
    double raw = range / std::max(target, 1);
    double mag = std::pow(10, std::floor(std::log10(raw)));
    double f = raw / mag;
    double step = f <= 1 ? 1 : f <= 2 ? 2 : f <= 2.5 ? 2.5 : f <= 5 ? 5 : 10;
    return step * mag;
}

}  // namespace

namespace {

// A tick reads 1K or 2.5M, not 1.00K or 2.50M.
std::string tick_label(double v) {
    std::string t = short_num(v);
    size_t dot = t.find('.');
    if (dot == std::string::npos) return t;
    size_t end = dot + 1;
    while (end < t.size() && t[end] >= '0' && t[end] <= '9') end++;
    // Only zeros after the point are cut, and the suffix from end onwards is kept: 2.50M becomes
    // 2.5M. When no decimals remain, the point goes too.
    size_t cut = end;
    while (cut > dot + 1 && t[cut - 1] == '0') cut--;
    if (cut == dot + 1) cut = dot;
    return t.substr(0, cut) + t.substr(end);
}

}  // namespace

std::vector<Tick> ticks(const Scale &s, int target) {
    std::vector<Tick> out;
    if (s.log()) {
        double lb = std::log(s.base);
        int k0 = static_cast<int>(std::ceil(std::log(s.lo) / lb - 1e-9));
        // The tolerance keeps an end that is an exact power: log(1000) / log(10) can come out just
        // below 3, and floor would then lose the top tick.
        int k1 = static_cast<int>(std::floor(std::log(s.hi) / lb + 1e-9));
        // Division rounded up, so at most twice target ticks remain: 21 powers with target 6 give
        // every second one, 11 ticks. target must be above zero here.
        int every = std::max(1, (k1 - k0 + 1 + target * 2 - 1) / (target * 2));
        for (int k = k0; k <= k1; k++)
            if ((k - k0) % every == 0) {
                double v = std::pow(s.base, k);
                // Powers of two read better whole (1024, 16384) than as 1.02K.
                out.push_back({v, s.base == 2 && v < 1e5 ? num(v) : tick_label(v)});
            }
        return out;
    }
    if (s.hi <= s.lo) {
        out.push_back({s.lo, tick_label(s.lo)});
        return out;
    }
    double step = nice_step(s.hi - s.lo, target);
    // Starts at the first multiple of step not below lo. The slack keeps a last tick that repeated
    // addition has pushed slightly past hi, and a value that should be zero but carries rounding
    // residue is labelled as 0.
    for (double v = std::ceil(s.lo / step - 1e-9) * step; v <= s.hi + step * 1e-9; v += step)
        out.push_back({v, tick_label(std::fabs(v) < step * 1e-9 ? 0 : v)});
    return out;
}

Scale linear_from_zero(double lo, double hi) {
    Scale s;
    s.lo = std::min(0.0, lo);
    // Written as a negation so that a NaN hi is replaced as well as one not above lo.
    if (!(hi > s.lo)) hi = s.lo + 1;
    double step = nice_step(hi - s.lo, 5);
    // Rounds the top up to a whole step: 0 to 870 becomes 0 to 1000. A negative lo stays as given.
    s.hi = std::ceil(hi / step - 1e-9) * step;
    if (s.hi <= s.lo) s.hi = s.lo + step;
    return s;
}

Scale log_range(double lo, double hi, double base) {
    Scale s;
    s.base = base;
    if (!(lo > 0)) lo = 1;
    if (!(hi >= lo)) hi = lo;
    double lb = std::log(base);
    // Widens outwards: 3 to 700 in base 10 becomes 1 to 1000. The tolerances stop an exact power
    // from being widened by a further one.
    s.lo = std::pow(base, std::floor(std::log(lo) / lb + 1e-9));
    s.hi = std::pow(base, std::ceil(std::log(hi) / lb - 1e-9));
    // When both ends fall on the same power, the range is stretched by one power so that it is not
    // empty.
    if (s.hi <= s.lo) s.hi = s.lo * base;
    return s;
}

namespace {

// A legend name in lines of at most this many characters, broken at
// blanks: a long name wraps inside the legend instead of running out of it.
constexpr size_t legend_line = 34;

// Returns at least one line, even for an empty name; end_chart relies on this when it subtracts
// one from the count. Lengths are in bytes.
std::vector<std::string> legend_lines(const std::string &name) {
    std::vector<std::string> lines;
    std::string rest = name;
    while (rest.size() > legend_line) {
        size_t cut = rest.rfind(' ', legend_line);
        // A first word longer than the limit is not split: the line runs to the next blank, or
        // takes the whole rest if there is none.
        if (cut == std::string::npos || cut == 0) cut = rest.find(' ');
        if (cut == std::string::npos) break;
        lines.push_back(rest.substr(0, cut));
        rest = rest.substr(cut + 1);
    }
    lines.push_back(rest);
    return lines;
}

}  // namespace

void begin_chart(Page &p, Chart &c, const char *kind) {
    // Wide enough for the longest line at the chart's font size, and tall
    // enough for every line of the legend.
    size_t longest = 0, lines = 0;
    for (const auto &e : c.legend)
        for (const std::string &l : legend_lines(e.name)) {
            longest = std::max(longest, l.size());
            lines++;
        }
    c.legend_width = c.legend.size() > 1 ? std::clamp(static_cast<int>(34 + 6.3 * longest), 90, 280) : 0;
    // Must come before the pixel ranges are set, because plot_bottom depends on height. Allowing
    // 18 pixels for every line is enough, as end_chart moves only 14 for a continuation line.
    if (c.legend.size() > 1) c.height = std::max(c.height, c.top + 18 * static_cast<int>(lines) + 24);
    c.x.p0 = c.plot_left();
    c.x.p1 = c.plot_right();
    // SVG's y grows downwards, so the low end of the scale is given the bottom pixel.
    c.y.p0 = c.plot_bottom();
    c.y.p1 = c.plot_top();
    p.putf("<figure class=\"chart\" data-chart=\"%s\"><figcaption>", kind);
    p.text(c.title);
    // The width and height are the chart's own; the page's style lets it
    // shrink with a narrow window, its viewBox keeping its proportions.
    p.putf("</figcaption><svg width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" role=\"img\" aria-label=\"",
           c.width + c.legend_width, c.height, c.width + c.legend_width, c.height);
    p.text(c.title);
    p.put("\">");
}

void draw_axes(Page &p, const Chart &c, const std::vector<Tick> &xt, const std::vector<Tick> &yt) {
    double l = c.plot_left(), r = c.plot_right(), t = c.plot_top(), b = c.plot_bottom();
    p.put("<g class=\"axes\">");
    for (const auto &k : yt) {
        double y = c.y.map(k.value);
        p.putf("<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", l, y, r, y);
        p.putf("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">", l - 6, y + 4);
        p.text(k.label);
        p.put("</text>");
    }
    for (const auto &k : xt) {
        double x = c.x.map(k.value);
        p.putf("<line class=\"tickmark\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", x, b, x, b + 5);
        p.putf("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", x, b + 18);
        p.text(k.label);
        p.put("</text>");
    }
    // Drawn after the grid so that the axis lines paint over it.
    p.putf("<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", l, b, r, b);
    p.putf("<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", l, t, l, b);
    p.putf("<text class=\"axis-label\" x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">", (l + r) / 2, c.height - 8);
    p.text(c.x_label);
    // The rotation applies around the translated point, so the label turns about its own middle
    // and reads upwards.
    p.putf("</text><text class=\"axis-label\" transform=\"translate(16 %.1f) rotate(-90)\" text-anchor=\"middle\">",
           (t + b) / 2);
    p.text(c.y_label);
    p.put("</text></g>");
}

// Writes an HTML paragraph, so it belongs after end_chart has closed the svg element.
void missing_note(Page &p, const std::vector<std::string> &missing) {
    if (missing.empty()) return;
    p.put("<p class=\"note\">Not measured, so not drawn: ");
    for (size_t i = 0; i < missing.size(); i++) {
        if (i) p.put("; ");
        p.text(missing[i]);
    }
    p.put(".</p>\n");
}

void end_chart(Page &p, const Chart &c) {
    if (c.legend.size() > 1) {
        // Starts past c.width, in the extra strip begin_chart added under the same
        // more-than-one-entry condition.
        double x = c.width + 4;
        p.put("<g class=\"legend\">");
        double y = c.top + 10;
        for (const auto &e : c.legend) {
            // The order decides when several flags are set: dot wins over bar, hollow counts only
            // with bar, and thin and dash only for lines.
            if (e.dot)
                p.putf("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\" fill=\"%s\"/>", x + 9, y, e.colour.c_str());
            else if (e.bar && e.hollow)
                p.putf(
                    "<rect x=\"%.1f\" y=\"%.1f\" width=\"18\" height=\"10\" fill=\"#ffffff\" stroke=\"%s\" "
                    "stroke-width=\"2\"/>",
                    x, y - 5, e.colour.c_str());
            else if (e.bar)
                p.putf("<rect x=\"%.1f\" y=\"%.1f\" width=\"18\" height=\"10\" fill=\"%s\"/>", x, y - 5,
                       e.colour.c_str());
            else
                p.putf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"%s\"%s/>", x,
                       y, x + 18, y, e.colour.c_str(), e.thin ? "1" : "2.5", dash_attribute(e.dash).c_str());
            const std::vector<std::string> lines = legend_lines(e.name);
            p.putf("<text x=\"%.1f\" y=\"%.1f\">", x + 24, y + 4);
            for (size_t l = 0; l < lines.size(); l++) {
                // dy is relative to the previous line, while x is set again to return to the left
                // edge of the text.
                if (l) p.putf("<tspan x=\"%.1f\" dy=\"14\">", x + 24);
                p.text(lines[l]);
                if (l) p.put("</tspan>");
            }
            p.put("</text>");
            // A name of three lines moves the next entry down by 18 + 28 = 46 pixels.
            y += 18 + 14.0 * static_cast<double>(lines.size() - 1);
        }
        p.put("</g>");
    }
    p.put("</svg></figure>\n");
}

namespace {

// Twelve hues that stay apart on screen and in grey print: light and dark
// alternate.
const char *const colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b",
                               "#e377c2", "#17becf", "#7f7f7f", "#bcbd22", "#0b3d6b", "#a6761d"};
constexpr size_t colour_count = sizeof colours / sizeof colours[0];
const char *const dashes[] = {"", "7 3", "2 3", "9 3 2 3", "4 4", "12 3 2 3 2 3"};

}  // namespace

const char *series_colour(size_t i) { return colours[i % colour_count]; }

// Moves to the next pattern after each full round of colours: series 14 gets the third colour with
// "7 3". Twelve colours and six patterns give 72 distinct pairs before they repeat.
const char *series_dash(size_t i) { return dashes[(i / colour_count) % (sizeof dashes / sizeof dashes[0])]; }

std::string dash_attribute(const std::string &dash) {
    return dash.empty() ? std::string() : " stroke-dasharray=\"" + dash + "\"";
}

// Meant to be chosen once from the chart's largest value, so that all its figures share one
// divisor: a largest value of 921600 KB/s gives GiB/s and reads about 0.88.
RateUnit rate_unit(const std::string &unit, double largest) {
    if (unit != "KB/s") return {unit, 1};
    // From 800 MiB/s on, GiB/s: an axis never reads "1K MiB/s".
    if (largest >= 800.0 * 1024.0) return {"GiB/s", 1024.0 * 1024.0};
    return {"MiB/s", 1024.0};
}

std::string heat_colour(double t, bool &dark_text) {
    // Stops of a perceptually even dark-to-light scale.
    static const double stops[][3] = {{68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};
    // NaN and infinities of either sign become 0, the darkest colour.
    t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0);
    double pos = t * 4;
    // The cap keeps i + 1 inside the table at t = 1, where f becomes 1 and yields the last stop.
    // For t = 0.6, pos is 2.4, so the colour lies 0.4 of the way from the third stop to the
    // fourth: #39a77b.
    int i = std::min(3, static_cast<int>(pos));
    double f = pos - i;
    char buf[16];
    int rgb[3];
    for (int k = 0; k < 3; k++)
        rgb[k] = static_cast<int>(std::lround(stops[i][k] + (stops[i + 1][k] - stops[i][k]) * f));
    snprintf(buf, sizeof buf, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    dark_text = t > 0.55;
    return buf;
}

}  // namespace report
