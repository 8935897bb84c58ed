// The report page's reader of results documents: any input is either
// refused with a reason, or accepted and rendered into a whole page, alone
// and compared with itself, that no text of the document turns into markup.
//
// Input: the document's text.
#include <cstdint>
#include <string>
#include <vector>

#include "report/document.h"
#include "report/render.h"
#include "tests/fuzz/fuzz_support.h"

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Through the reader's own boundary: whatever the library throws (a
    // number out of range, bytes that are not UTF-8) comes back as a reason.
    report::json doc;
    std::string reason;
    if (!report::parse_text(std::string(reinterpret_cast<const char *>(data), size), doc, reason)) {
        require(reason.rfind("not valid JSON: ", 0) == 0, "a text that is not JSON is named so");
        return 0;
    }
    if (!report::check_document(doc, reason)) {
        require(!reason.empty(), "a refused document has a reason");
        return 0;
    }
    std::vector<report::Run> runs(2);
    for (size_t k = 0; k < runs.size(); k++) {
        runs[k].doc = doc;
        runs[k].label = "run " + std::to_string(k + 1);
    }
    for (size_t n : {size_t(1), size_t(2)}) {
        std::vector<report::Run> some(runs.begin(), runs.begin() + n);
        report::Page page;
        report::render_page(page, some, "fuzz");
        const std::string end = "</body></html>\n";
        require(page.out.size() > end.size() && page.out.compare(page.out.size() - end.size(), end.size(), end) == 0,
                "the page is whole");
        require(page.out.find("<script") == std::string::npos, "no script in the page");
    }
    return 0;
}
