// File names and arguments are bytes; a JSON document is UTF-8. A string
// that is not valid UTF-8 is written with U+FFFD for each byte that does
// not fit, and its exact bytes are kept in raw_bytes under the string's
// JSON pointer, percent-escaped (every byte outside printable ASCII, and
// '%' itself, as %XX).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace fsbench {

// Length of the valid UTF-8 sequence at p (n bytes left), 0 when invalid.
size_t utf8_length(const unsigned char *p, size_t n);
bool is_utf8(const std::string &s);
// s with U+FFFD for every byte that is not part of a valid sequence.
std::string replaced_utf8(const std::string &s);
// s with every byte outside printable ASCII, and '%', as %XX.
std::string percent_bytes(const std::string &s);

// Repairs every string under j (at JSON pointer pointer) and notes the
// exact bytes of each repaired one in raw, by its pointer; for a document
// of either kind of object (ordered or not).
template <class Json>
void make_utf8(Json &j, const std::string &pointer, Json &raw) {
    if (j.is_string()) {
        const std::string &v = j.template get_ref<const std::string &>();
        if (is_utf8(v)) return;
        raw[pointer] = percent_bytes(v);
        j = replaced_utf8(v);
    } else if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) make_utf8(it.value(), pointer + "/" + it.key(), raw);
    } else if (j.is_array()) {
        for (size_t i = 0; i < j.size(); i++) make_utf8(j[i], pointer + "/" + std::to_string(i), raw);
    }
}

}  // namespace fsbench
