// Reading a results document (version 1) and checking the parts the page
// reads, so that rendering never meets a missing field or a wrong type.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace report {

using json = nlohmann::json;

struct Run {
    std::string file;   // as given on the command line
    std::string label;  // "run 1: a.json"
    json doc;
};

// Reads and checks one file. On failure returns false and sets reason to
// the text shown after "tamvel-report: FILE: ".
bool load_run(const std::string &file, Run &run, std::string &reason);

// The most a document may hold (--max-size); a larger file is refused.
extern size_t max_document_bytes;

// Parses the text of a document; every exception of the JSON library ends
// here as a reason ("not valid JSON: ...").
bool parse_text(const std::string &text, json &doc, std::string &reason);

// Checks a parsed document; the reason names the first faulty field.
bool check_document(const json &doc, std::string &reason);

// The single-stream test names in the order the tables print them.
extern const std::vector<std::string> single_test_order;
// kestro's operations in the order of the schema.
extern const std::vector<std::string> metadata_op_order;

// A figure is shown as a number only when it was measured: status ok and a
// value present. Every other figure is shown by its status.
bool measured(const json &entry, const char *figure);
double value_of(const json &entry, const char *figure);
std::string unit_of(const json &entry, const char *figure);

}  // namespace report
