/*
 * Validation and repair both step through a string by the length utf8_length returns, so they
 * agree on which bytes are bad. Percent-escaping works on single bytes and can be undone, because
 * '%' is escaped too.
 */
#include "common/utf8_repair.h"

namespace fsbench {

// Reads p[0] before looking at n, so n must be at least 1.
size_t utf8_length(const unsigned char *p, size_t n) {
    const unsigned c = p[0];
    if (c < 0x80) return 1;
    size_t len;
    unsigned min;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (n < len) return 0;
    // Keeps the lead byte's payload bits: mask 0x1F, 0x0F or 0x07 for length 2, 3 or 4. C3 A9
    // gives 3, then 0xE9.
    unsigned cp = c & (0x7F >> len);
    for (size_t i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // min refuses overlong forms: E0 80 AF decodes to 0x2F, below 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool is_utf8(const std::string &s) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    for (size_t i = 0, n; i < s.size(); i += n)
        if ((n = utf8_length(p + i, s.size() - i)) == 0) return false;
    return true;
}

std::string replaced_utf8(const std::string &s) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8_length(p + i, s.size() - i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // One byte only, so a valid character right after a broken sequence is kept.
            i++;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

std::string percent_bytes(const std::string &s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // A space is escaped as well, as %20.
        if (c > 0x20 && c < 0x7F && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace fsbench
