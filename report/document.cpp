/*
 * Turns a file into a JSON tree and accepts it only after walking the fields checked here, so that
 * later readers need not test types again. load_run reads the bytes, hands them to parse_text and
 * passes the result to check_document, which runs a Checker over it. Each stage stops at its first
 * fault and leaves the text of it in reason. Fields the checks do not name are ignored, so a
 * document may carry extra ones. measured, value_of and unit_of then read figures out of a checked
 * entry.
 */
#include "report/document.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace report {

// Doubles as the list of names Checker::single_stream accepts: a document with a test that is not
// listed here is refused.
const std::vector<std::string> single_test_order = {
    "write",       "rewrite", "read",     "reread", "random_read", "random_write", "backward_read", "record_rewrite",
    "stride_read", "fwrite",  "frewrite", "fread",  "freread",     "mix_read",     "mix_write"};

// Also the accepted values of "operation" in Checker::metadata; a name outside the list gets the
// whole document refused, not just its row.
const std::vector<std::string> metadata_op_order = {"mkdir", "rmdir", "create", "write", "close",   "stat",
                                                    "open",  "read",  "access", "chmod", "readdir", "unlink"};

namespace {

// Outcomes of one test, phase, stream or operation. Only "ok" lets measured() report a figure.
const std::vector<std::string> statuses = {"ok", "not_run", "skipped", "failed", "interrupted"};
// Outcome of the document as a whole. Success is spelled "complete" here and "ok" in an entry, so
// the two lists cannot stand in for each other.
const std::vector<std::string> run_statuses = {"complete", "interrupted", "failed"};
const std::vector<std::string> programs = {"tamvel", "kestro"};
const std::vector<std::string> modes = {"single", "auto", "throughput", "cluster", "metadata"};
// Compared letter for letter, case included: "KB/s" passes and "kb/s" is refused.
const std::vector<std::string> figure_units = {"KB/s", "ops/s", "us/op", "KB", "ops", "s", "%"};
// Throughput phases have names of their own: "reverse_read" here against "backward_read" in
// single_test_order, and one "mixed" where that list has "mix_read" and "mix_write". Checking a
// phase against the other list would refuse valid documents.
const std::vector<std::string> phase_tests = {"write",       "rewrite",     "read",  "reread",       "reverse_read",
                                              "stride_read", "random_read", "mixed", "random_write", "pread",
                                              "pwrite",      "fwrite",      "fread"};

// Walks a document and remembers the first fault with the path to it.
class Checker {
  public:
    // Empty means that no fault was found so far; the checks of optional fields rely on that.
    std::string fault;

    // Returns false in each case, so that a check can end in "|| fail(...)". A second call keeps
    // the first text, and the path reported is that of the earliest fault.
    bool fail(const std::string &path, const std::string &what) {
        if (fault.empty()) fault = "not a valid results document: " + path + ": " + what;
        return false;
    }

    bool object(const json &j, const std::string &path) { return j.is_object() || fail(path, "expected an object"); }

    // A member that must be there (or may be, when optional) with a type.
    const json *member(const json &j, const std::string &path, const char *key, bool optional = false) {
        // Callers run object() first: find on anything but an object gives end(), and a number in
        // this place would be reported as a missing key instead of a wrong type.
        auto it = j.find(key);
        if (it == j.end()) {
            if (!optional) fail(path, std::string("missing \"") + key + "\"");
            return nullptr;
        }
        // Points into the document, so it holds only while the document lives unchanged.
        return &*it;
    }

    bool string(const json &j, const std::string &path, const char *key, bool optional = false) {
        const json *m = member(j, path, key, optional);
        // Null is fine only for an optional field. For a required one member has already recorded
        // the fault, and the false passes it on.
        if (!m) return optional && fault.empty();
        return m->is_string() || fail(path + "." + key, "expected a string");
    }

    bool integer(const json &j, const std::string &path, const char *key, bool optional = false) {
        const json *m = member(j, path, key, optional);
        if (!m) return optional && fault.empty();
        // 4 passes and 4.0 is refused, because the library stores the latter as a float. Negative
        // values pass; no range is checked.
        return m->is_number_integer() || fail(path + "." + key, "expected an integer");
    }

    bool number(const json &j, const std::string &path, const char *key, bool optional = false) {
        const json *m = member(j, path, key, optional);
        if (!m) return optional && fault.empty();
        return m->is_number() || fail(path + "." + key, "expected a number");
    }

    bool boolean(const json &j, const std::string &path, const char *key) {
        const json *m = member(j, path, key);
        return m && (m->is_boolean() || fail(path + "." + key, "expected true or false"));
    }

    bool one_of(const json &j, const std::string &path, const char *key, const std::vector<std::string> &allowed,
                bool optional = false) {
        const json *m = member(j, path, key, optional);
        if (!m) return optional && fault.empty();
        // A value of another type skips the comparison and ends in the same message, which lists
        // the accepted words.
        if (m->is_string())
            for (const auto &a : allowed)
                if (m->get_ref<const std::string &>() == a) return true;
        std::string list;
        for (const auto &a : allowed) {
            if (!list.empty()) list += ", ";
            list += a;
        }
        return fail(path + "." + key, "expected one of " + list);
    }

    // Null stands for two things, absent or not an array. With optional set the caller has to look
    // at fault to tell them apart; without it null is a fault in both cases.
    const json *array(const json &j, const std::string &path, const char *key, bool optional = false) {
        const json *m = member(j, path, key, optional);
        if (!m) return nullptr;
        if (!m->is_array()) {
            fail(path + "." + key, "expected an array");
            return nullptr;
        }
        return m;
    }

    // An absent figure is valid, a null one is not. Once present it needs both value and unit,
    // which is what lets value_of and unit_of read them without a test.
    bool figure(const json &j, const std::string &path, const char *key) {
        const json *m = member(j, path, key, true);
        if (!m) return true;
        std::string p = path + "." + key;
        return object(*m, p) && number(*m, p, "value") && one_of(*m, p, "unit", figure_units);
    }

    bool latency(const json &j, const std::string &path) {
        const json *m = member(j, path, "latency", true);
        if (!m) return true;
        std::string p = path + ".latency";
        if (!object(*m, p) || !integer(*m, p, "count")) return false;
        // All six points are required once latency is there; their order among each other is not
        // compared.
        for (const char *k : {"min", "p50", "p90", "p99", "p99_9", "max"})
            if (!number(*m, p, k)) return false;
        const json *h = array(*m, p, "histogram", true);
        if (!h) return fault.empty();
        for (size_t i = 0; i < h->size(); i++) {
            const json &b = (*h)[i];
            // The size is tested before b[0] to b[2] are touched, since indexing past the end of a
            // const array is undefined. [0, 4, 17] passes; [0, 4] and [0, 4, 1.5] are refused.
            if (!b.is_array() || b.size() != 3 || !b[0].is_number() || !b[1].is_number() || !b[2].is_number_integer())
                return fail(p + ".histogram[" + std::to_string(i) + "]", "expected [lower, upper, count]");
        }
        return true;
    }

    // An array of numbers of the given length (-1: any), at path.key.
    bool numbers(const json &j, const std::string &path, const char *key, long long length) {
        const json *a = array(j, path, key);
        if (!a) return false;
        // Keeps parallel arrays in step: if start_seconds has 3 values, a rate with 2 is refused.
        if (length >= 0 && static_cast<long long>(a->size()) != length)
            return fail(path + "." + key, "expected " + std::to_string(length) + " values, one per interval");
        for (const auto &v : *a)
            if (!v.is_number()) return fail(path + "." + key, "expected numbers");
        return true;
    }

    // A rate over time: an interval's start, length and rate, in all and
    // for each stream.
    bool intervals(const json &entry, const std::string &path) {
        const json *m = member(entry, path, "interval_rate", true);
        if (!m) return fault.empty();
        const std::string p = path + ".interval_rate";
        if (!object(*m, p) || !number(*m, p, "interval_seconds") || !numbers(*m, p, "start_seconds", -1)) return false;
        // The test above has proved start_seconds present and an array, which the const operator[]
        // needs, as it does not handle a missing key. The size sets the length for length_seconds,
        // the total rate and the rate of each stream.
        const long long n = static_cast<long long>((*m)["start_seconds"].size());
        if (!numbers(*m, p, "length_seconds", n) || !numbers(*m, p, "rate", n)) return false;
        // Zero is refused as well as a negative length. 0.5 and 1 both pass, whole numbers being
        // converted by get<double>.
        for (const auto &len : (*m)["length_seconds"])
            if (!(len.get<double>() > 0)) return fail(p + ".length_seconds", "expected lengths above 0");
        const json *streams = array(*m, p, "streams", true);
        if (!streams) return fault.empty();
        for (size_t k = 0; k < streams->size(); k++) {
            const std::string q = p + ".streams[" + std::to_string(k) + "]";
            if (!object((*streams)[k], q) || !numbers((*streams)[k], q, "rate", n)) return false;
        }
        return true;
    }

    bool single_stream(const json &doc) {
        const json *s = member(doc, "document", "single_stream", true);
        // An absent section is valid here and in the two other section checks, so a document may
        // hold one, several or none of them.
        if (!s) return true;
        if (!object(*s, "single_stream")) return false;
        const json *rows = array(*s, "single_stream", "rows");
        if (!rows) return false;
        for (size_t i = 0; i < rows->size(); i++) {
            std::string p = "single_stream.rows[" + std::to_string(i) + "]";
            const json &r = (*rows)[i];
            if (!object(r, p) || !integer(r, p, "file_kb") || !integer(r, p, "reclen_kb")) return false;
            const json *tests = array(r, p, "tests");
            if (!tests) return false;
            for (size_t t = 0; t < tests->size(); t++) {
                // Indexes in a path count from 0: a bad status in the first test of the third row
                // is reported at single_stream.rows[2].tests[0].status.
                std::string q = p + ".tests[" + std::to_string(t) + "]";
                const json &f = (*tests)[t];
                if (!object(f, q) || !one_of(f, q, "test", single_test_order) || !one_of(f, q, "status", statuses) ||
                    !figure(f, q, "rate") || !latency(f, q) || !intervals(f, q))
                    return false;
            }
        }
        return true;
    }

    bool throughput(const json &doc) {
        const json *s = member(doc, "document", "throughput", true);
        if (!s) return true;
        if (!object(*s, "throughput")) return false;
        const json *runs = array(*s, "throughput", "runs");
        if (!runs) return false;
        for (size_t i = 0; i < runs->size(); i++) {
            std::string p = "throughput.runs[" + std::to_string(i) + "]";
            const json &r = (*runs)[i];
            if (!object(r, p) || !integer(r, p, "streams")) return false;
            const json *phases = array(r, p, "phases");
            if (!phases) return false;
            for (size_t k = 0; k < phases->size(); k++) {
                std::string q = p + ".phases[" + std::to_string(k) + "]";
                const json &ph = (*phases)[k];
                if (!object(ph, q) || !string(ph, q, "phase") || !one_of(ph, q, "test", phase_tests) ||
                    !one_of(ph, q, "status", statuses))
                    return false;
                // A phase without min_xfer passes, while one whose min_xfer lacks its unit fails
                // with a path that ends in .min_xfer.
                for (const char *fig :
                     {"children_see", "parent_sees", "min_per_stream", "max_per_stream", "avg_per_stream", "min_xfer"})
                    if (!figure(ph, q, fig)) return false;
                if (!intervals(ph, q)) return false;
                const json *streams = array(ph, q, "streams", true);
                // No stream list is valid and moves on to the next phase; one of the wrong type
                // has left a fault and ends the walk. Returning true here instead would leave the
                // later phases unchecked.
                if (!streams) {
                    if (!fault.empty()) return false;
                    continue;
                }
                for (size_t n = 0; n < streams->size(); n++) {
                    std::string w = q + ".streams[" + std::to_string(n) + "]";
                    const json &st = (*streams)[n];
                    // The length of this list is not compared with the "streams" number of the
                    // run, so neither can serve as the bound for reading the other.
                    if (!object(st, w) || !integer(st, w, "stream") || !string(st, w, "host", true) ||
                        !one_of(st, w, "status", statuses) || !figure(st, w, "xfer") || !figure(st, w, "rate") ||
                        !latency(st, w))
                        return false;
                }
            }
        }
        return true;
    }

    // A run with several workers: their figures and each worker's.
    bool workers(const json &op, const std::string &path) {
        const json *w = member(op, path, "workers", true);
        if (!w) return fault.empty();
        const std::string p = path + ".workers";
        // Once workers is there, window_seconds and per_worker are required, while the four
        // figures may still be absent.
        if (!object(*w, p) || !number(*w, p, "window_seconds") || !figure(*w, p, "aggregate") ||
            !figure(*w, p, "sum_of_rates") || !figure(*w, p, "slowest") || !figure(*w, p, "fastest"))
            return false;
        const json *each = array(*w, p, "per_worker");
        if (!each) return false;
        for (size_t k = 0; k < each->size(); k++) {
            const std::string q = p + ".per_worker[" + std::to_string(k) + "]";
            const json &one = (*each)[k];
            if (!object(one, q) || !integer(one, q, "worker") || !integer(one, q, "count") ||
                !string(one, q, "host", true) || !figure(one, q, "rate"))
                return false;
        }
        return true;
    }

    bool metadata(const json &doc) {
        const json *s = member(doc, "document", "metadata", true);
        if (!s) return true;
        if (!object(*s, "metadata") || !integer(*s, "metadata", "file_size_bytes")) return false;
        const json *runs = array(*s, "metadata", "runs");
        if (!runs) return false;
        for (size_t i = 0; i < runs->size(); i++) {
            std::string p = "metadata.runs[" + std::to_string(i) + "]";
            const json &r = (*runs)[i];
            if (!object(r, p) || !integer(r, p, "force") || !integer(r, p, "directories") || !integer(r, p, "files"))
                return false;
            const json *ops = array(r, p, "operations");
            if (!ops) return false;
            for (size_t k = 0; k < ops->size(); k++) {
                std::string q = p + ".operations[" + std::to_string(k) + "]";
                const json &op = (*ops)[k];
                // An operation may lack count, total_seconds and its figures whatever its status,
                // so a reader has to look for them even when the status is ok.
                if (!object(op, q) || !one_of(op, q, "operation", metadata_op_order) ||
                    !one_of(op, q, "status", statuses) || !integer(op, q, "count", true) ||
                    !number(op, q, "total_seconds", true) || !figure(op, q, "average") || !figure(op, q, "best") ||
                    !figure(op, q, "worst") || !workers(op, q))
                    return false;
            }
        }
        return true;
    }

    bool document(const json &doc) {
        const std::string d = "document";
        if (!doc.is_object()) return fail(d, "expected an object");
        auto schema = doc.find("schema");
        // Schema and version are settled first, as the rest of the walk knows version 1 only. Both
        // messages are set directly, without the prefix and path of fail. A schema that is not a
        // string compares unequal and is refused the same way.
        if (schema == doc.end() || *schema != "tamvel-results") {
            fault = "not a tamvel results document (it has no \"schema\": \"tamvel-results\")";
            return false;
        }
        auto version = doc.find("schema_version");
        // The version must be the integer 1: the string "1" and the float 1.0 are refused too, and
        // dump() shows them in their JSON form, quotes included.
        if (version == doc.end() || !version->is_number_integer() || *version != 1) {
            fault = "results document version " + (version == doc.end() ? std::string("(none)") : version->dump()) +
                    " is not supported (this program reads version 1)";
            return false;
        }
        if (!one_of(doc, d, "program", programs) || !string(doc, d, "version") || !string(doc, d, "started") ||
            !string(doc, d, "ended", true) || !string(doc, d, "host") || !one_of(doc, d, "status", run_statuses) ||
            !string(doc, d, "signal", true))
            return false;
        const json *cl = array(doc, d, "command_line");
        if (!cl) return false;
        // With an empty list refused, a reader may take the first word without a test; that word
        // may still be an empty string.
        if (cl->empty()) return fail("command_line", "expected at least one word");
        for (const auto &w : *cl)
            if (!w.is_string()) return fail("command_line", "expected strings");
        // Not tied to the status: a failed document may lack it. Once it is there, exit_code is
        // required and message is not.
        if (const json *e = member(doc, d, "error", true)) {
            if (!object(*e, "error") || !integer(*e, "error", "exit_code") || !string(*e, "error", "message", true))
                return false;
        }
        const json *sys = member(doc, d, "system");
        if (!sys || !object(*sys, "system") || !integer(*sys, "system", "memory_bytes") ||
            !integer(*sys, "system", "available_memory_bytes") || !integer(*sys, "system", "page_size") ||
            !integer(*sys, "system", "cpus", true) || !string(*sys, "system", "kernel", true))
            return false;
        const json *td = member(doc, d, "test_directory");
        if (!td || !object(*td, "test_directory") || !string(*td, "test_directory", "path") ||
            !string(*td, "test_directory", "filesystem_type") || !integer(*td, "test_directory", "free_bytes"))
            return false;
        if (const json *files = array(doc, d, "files", true)) {
            for (size_t i = 0; i < files->size(); i++) {
                std::string p = "files[" + std::to_string(i) + "]";
                const json &f = (*files)[i];
                if (!object(f, p) || !string(f, p, "name") || !integer(f, p, "size_bytes") ||
                    !boolean(f, p, "fits_in_page_cache"))
                    return false;
            }
        } else if (!fault.empty()) {
            // Reached with a fault when files is not an array. Without this branch the recorded
            // fault would be passed over and the walk could still return true.
            return false;
        }
        const json *set = member(doc, d, "settings");
        if (!set || !object(*set, "settings") || !one_of(*set, "settings", "mode", modes)) return false;
        // settings.mode is not compared with the sections present, so code that needs a section
        // must look for the section itself and not go by the mode.
        return single_stream(doc) && throughput(doc) && metadata(doc);
    }
};

}  // namespace

// reason is written only on failure; on success it keeps what the caller had in it. Each call has
// its own Checker and leaves doc unchanged, so threads may check different documents at once.
bool check_document(const json &doc, std::string &reason) {
    Checker c;
    if (c.document(doc)) return true;
    reason = c.fault;
    return false;
}

namespace {

// The byte offset of the first fault: a number out of range reaches the
// DOM parser as an exception without a position.
struct fault_position : nlohmann::json_sax<json> {
    // Stays npos when no error is reported; line_of_fault then counts to the end of the text.
    size_t at = std::string::npos;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t &) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Returning false ends the parse. The callbacks above return true so that the parser goes on
    // past each valid value.
    bool parse_error(std::size_t where, const std::string &, const nlohmann::detail::exception &) override {
        at = where;
        return false;
    }
};

size_t line_of_fault(const std::string &text) {
    fault_position f;
    // The last argument drops the demand that the text end after the first value; the number
    // sought lies inside that value.
    json::sax_parse(text, &f, json::input_format_t::json, false);
    const size_t end = f.at < text.size() ? f.at : text.size();
    return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(end), '\n'));
}

}  // namespace

// 1 GiB, or 1073741824 bytes, unless --max-size replaces it. The loader threads read it without a
// lock, so it has to be set before they start.
size_t max_document_bytes = size_t(1) << 30;

bool parse_text(const std::string &text, json &doc, std::string &reason) {
    // Every library exception stops here: a file is either read or refused
    // with its reason.
    try {
        // doc is assigned only once the whole text has parsed; after a failure it holds what it
        // held before.
        doc = json::parse(text);
    } catch (const json::parse_error &e) {
        std::string what = e.what();
        // The library puts a tag such as [json.exception.parse_error.101] in front of its message.
        // The cut after the first "] " drops it; a message without a tag is kept whole.
        size_t cut = what.find("] ");
        reason = "not valid JSON: " + (cut == std::string::npos ? what : what.substr(cut + 2));
        return false;
    } catch (const json::out_of_range &) {
        // A number such as 1e999 ends here. This handler and the one above must stay ahead of
        // std::exception, a base of both types, which would otherwise take them.
        reason = "not valid JSON: number out of range at line " + std::to_string(line_of_fault(text));
        return false;
    } catch (const std::exception &e) {
        reason = std::string("not valid JSON: ") + e.what();
        return false;
    }
    return true;
}

bool load_run(const std::string &file, Run &run, std::string &reason) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = strerror(errno);
        return false;
    }
    std::string text;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A signal that arrives before any byte was read is no error, and the read is repeated
        // with nothing lost.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Taken before close, which may change errno.
            reason = strerror(errno);
            close(fd);
            return false;
        }
        // An empty file gets here at once with an empty text, which parse_text refuses.
        if (n == 0) break;
        // A control byte other than a blank cannot be anywhere in a JSON
        // text: a device or a binary file is refused at its first one
        // instead of being read to its end, which may never come.
        for (ssize_t i = 0; i < n; i++) {
            const unsigned char c = static_cast<unsigned char>(buf[i]);
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                char what[96];
                // text holds the chunks before this one, so its size plus i is the offset in the
                // file: index 4 after one full chunk of 65536 bytes gives 65540.
                snprintf(what, sizeof what, "not valid JSON: byte 0x%02x at offset %zu cannot be in a JSON text", c,
                         text.size() + static_cast<size_t>(i));
                reason = what;
                close(fd);
                return false;
            }
        }
        // Tested before the append, so text never grows past the limit, and a file of exactly that
        // size is accepted. Counting the bytes read also works for a pipe, which has no size to
        // ask for.
        if (text.size() + static_cast<size_t>(n) > max_document_bytes) {
            reason = "larger than " + std::to_string(max_document_bytes) +
                     " bytes, the most a document may hold (--max-size)";
            close(fd);
            return false;
        }
        text.append(buf, n);
    }
    close(fd);
    // A document that parses but fails the check leaves run filled in, so a caller may use run
    // only after true.
    if (!parse_text(text, run.doc, reason)) return false;
    run.file = file;
    try {
        // The walk reports faults by its return value. The handler turns what the library or an
        // allocation throws into a reason, since an exception that leaves a loader thread would
        // end the whole program.
        return check_document(run.doc, reason);
    } catch (const std::exception &e) {
        reason = std::string("not a results document: ") + e.what();
        return false;
    }
}

// Does not look for the value itself, as check_document has made sure that a figure has one. An
// entry without a status gives false even when the figure is there.
bool measured(const json &entry, const char *figure) {
    auto st = entry.find("status");
    if (st == entry.end() || !st->is_string() || st->get_ref<const std::string &>() != "ok") return false;
    auto f = entry.find(figure);
    return f != entry.end() && f->is_object();
}

// at() throws when the figure or its value is absent, so measured() has to be true first.
double value_of(const json &entry, const char *figure) { return entry.at(figure).at("value").get<double>(); }

// Accepts a missing figure, unlike value_of, and gives an empty string for it. The status plays no
// part: a failed entry that has the figure still gives its unit.
std::string unit_of(const json &entry, const char *figure) {
    auto f = entry.find(figure);
    if (f == entry.end()) return "";
    return f->at("unit").get<std::string>();
}

}  // namespace report
