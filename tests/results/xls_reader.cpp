/*
 * Runs a Python script that dumps the first sheet of a workbook as tab-separated lines, parses
 * them into a map keyed by row and column, and holds that map against the tables a run printed.
 * read_sheet builds the Sheet that compare then walks with a row counter of its own, so the order
 * of the printed tables decides which cell each figure must be in. Both report trouble as gtest
 * failures and still return. reader_available has to be asked first, as read_sheet needs the same
 * interpreter and module.
 */
#include "tests/results/xls_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "tests/results/report_fixture.h"
#include "tests/support/run_program.h"

namespace results_test {

namespace {

const char *const kPython = "/usr/bin/python3";

// Prints one line for each cell: row, column, n or t, value. %r writes a number with enough digits
// for strtod to get the same double back, which compare needs for its zero tolerance.
const char *const kReader = R"(
import sys, os
import xlrd
book = xlrd.open_workbook(sys.argv[1], encoding_override='latin-1',
                          logfile=open(os.devnull, 'w'))
print('biff %d sheets %d' % (book.biff_version, book.nsheets))
s = book.sheet_by_index(0)
for r in range(s.nrows):
    for c in range(s.ncols):
        t = s.cell_type(r, c)
        if t == xlrd.XL_CELL_EMPTY:
            continue
        v = s.cell_value(r, c)
        if t == xlrd.XL_CELL_NUMBER:
            print('%d\t%d\tn\t%r' % (r, c, v))
        else:
            print('%d\t%d\tt\t%s' % (r, c, v))
)";

std::string lower(std::string s) {
    for (char &ch : s) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return s;
}

// The numbers of a printed table line, quoted or not.
std::vector<double> numbers_of(const std::string &line) {
    std::vector<double> v;
    std::string clean = line;
    // Quotes become blanks so that a line such as "64"  1000 reads as 64 and 1000; reading stops
    // at the first word that is no number.
    for (char &ch : clean)
        if (ch == '"') ch = ' ';
    std::istringstream in(clean);
    double d;
    while (in >> d) v.push_back(d);
    return v;
}

}  // namespace

bool reader_available() {
    if (access(kPython, X_OK) != 0) return false;
    testsupport::ScratchDir dir;
    return testsupport::run(kPython, {"-c", "import xlrd"}, dir.path()).status == 0;
}

Sheet read_sheet(const std::string &path, std::string &version) {
    testsupport::ScratchDir dir;
    testsupport::RunResult r = testsupport::run(kPython, {"-c", kReader, path}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    Sheet sheet;
    std::vector<std::string> lines = lines_of(r.out);
    if (lines.empty()) return sheet;
    version = lines[0];
    for (size_t i = 1; i < lines.size(); i++) {
        std::istringstream in(lines[i]);
        int row, col;
        std::string kind, rest;
        in >> row >> col >> kind;
        // Drops just the tab after the kind, so a text cell keeps its own leading blanks; compare
        // expects a single blank in row 1.
        in.get();
        std::getline(in, rest);
        Cell c{kind == "n", rest, kind == "n" ? strtod(rest.c_str(), nullptr) : 0.0};
        sheet[{row, col}] = c;
    }
    return sheet;
}

size_t compare(const std::string &printed, const Sheet &sheet, const std::string &cmdline) {
    size_t checked = 0;
    // A failed ASSERT leaves only the lambda: the walk goes on, and the missing cell is not
    // counted.
    auto text_at = [&](int row, const std::string &want) {
        auto it = sheet.find({row, 0});
        ASSERT_NE(it, sheet.end()) << "no cell at row " << row << " for " << want;
        EXPECT_FALSE(it->second.number);
        EXPECT_EQ(lower(it->second.text), lower(want)) << "row " << row;
        checked++;
    };
    auto numbers_at = [&](int row, int first_col, const std::vector<double> &want, double tolerance) {
        for (size_t k = 0; k < want.size(); k++) {
            int col = first_col + static_cast<int>(k);
            auto it = sheet.find({row, col});
            ASSERT_NE(it, sheet.end()) << "no cell at " << row << "," << col;
            EXPECT_TRUE(it->second.number) << row << "," << col;
            EXPECT_NEAR(it->second.value, want[k], tolerance) << row << "," << col;
            checked++;
        }
    };
    text_at(0, cmdline);
    text_at(1, " ");
    text_at(2, "The top row is records sizes, the left column is file sizes");
    std::vector<std::string> lines = lines_of(printed);
    EXPECT_EQ(lines.at(0), "Excel output is below:");
    int row = 3;
    bool in_cpu = false;
    for (size_t i = 1; i < lines.size(); i++) {
        const std::string &l = lines[i];
        if (l.empty()) continue;
        bool cpu = l.find("CPU utilization") != std::string::npos;
        // A title is one quoted text. A line such as "4"  "8" also starts and ends with a quote,
        // but the blanks after its first closing quote rule it out.
        if (l.front() == '"' && l.back() == '"' && l.find("\"  ") == std::string::npos) {
            if (cpu && !in_cpu) row++;  // the CPU tables start after an empty row
            in_cpu = cpu;
            text_at(row++, l.substr(1, l.size() - 2));
            // The heading: record lengths from column 1.
            numbers_at(row++, 1, numbers_of(lines.at(++i)), 0.0);
            continue;
        }
        // CPU figures may be off by half a unit of the second decimal; the others must be equal.
        numbers_at(row++, 0, numbers_of(l), in_cpu ? 0.005 : 0.0);
    }
    return checked;
}

}  // namespace results_test
