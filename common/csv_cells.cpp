#include "common/csv_cells.h"

namespace fsbench {

void csv_cell(std::string &out, const std::string &v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) {
        out += v;
        return;
    }
    out += '"';
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace fsbench
