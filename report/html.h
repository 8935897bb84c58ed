// Writing the page: an output buffer, escaping of outside text, and the
// short number forms shown in cells and on axes.
#pragma once

#include <cstdarg>
#include <string>

namespace report {

// The page grows in one string and is written out once at the end.
struct Page {
    std::string out;
    void put(const char *s) { out += s; }
    void put(const std::string &s) { out += s; }
    // printf-style, for numbers and fixed markup; never for document text.
    void putf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // Text from a document (command line, host, names): HTML-escaped.
    void text(const std::string &s);
};

std::string escape(const std::string &s);

// A figure in full, as the text tables give it: no decimals from 100 up,
// three significant digits below.
std::string num(double v);
// A figure in at most five characters for a cell or a tick: 1.23M, 845K.
std::string short_num(double v);
// Bytes as KiB, MiB, GiB.
std::string bytes(double v);

}  // namespace report
