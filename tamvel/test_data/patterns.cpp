// Record contents: the default pattern, filling and checking record buffers
// (pattern, diagnostic and duplicate-content data) and the cache helpers.
//
// fill_buffer, verify_buffer and gen_new_buf run inside timed loops, so their
// inner loops are plain word loops the compiler can vectorise; the mismatch
// report is a cold path reached only once a block is known to differ.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tamvel/ground/config.h"
#include "tamvel/status_area/stream_context.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/status_area/status_area.h"

char *pbuffer = nullptr;  // purge area of -p, aligned to cache_size

void stream_srand(stream_random &r, unsigned seed) {
    if (!r.ready) {
        r.data = random_data{};
        initstate_r(seed, r.state, sizeof r.state, &r.data);
        r.ready = true;
    }
    srandom_r(seed, &r.data);
}

int stream_rand(stream_random &r) {
    if (!r.ready) stream_srand(r, 1);  // an unseeded generator starts as seed 1
    int32_t v;
    random_r(&r.data, &v);
    return v;
}

namespace {

// Whose data a record carries: the stream's number and record count, and
// the generator it draws from (the library's own one in a single stream,
// which is one thread).
//
// The duplicate-content source is shared by every thread stream, so a
// stream never writes it: its marks stay in the stream's view of the source
// (the first `marked` bytes read as marks), which is what its own copy of
// the source would hold as a process.
struct data_source {
    long long id;
    long long numrecs;
    stream_random *rnd;
    long long *marked;
    char *temp;  // where the expected record is regenerated
};

data_source single_source() { return {chid, numrecs64, nullptr, nullptr, dedup_temp}; }
data_source context_source(stream_context &ctx) {
    return {ctx.index, ctx.numrecs, &ctx.rnd, &ctx.dedup_marked, ctx.dedup_temp ? ctx.dedup_temp : dedup_temp};
}

inline void seed(const data_source &src, unsigned v) {
    if (src.rnd)
        stream_srand(*src.rnd, v);
    else
        srand(v);
}
inline int draw(const data_source &src) { return src.rnd ? stream_rand(*src.rnd) : rand(); }

constexpr uint64_t DIAG_STEP = 0x0101010101010101ULL;
constexpr uint64_t DIAG_BIAS = 0x0102030405060708ULL;
constexpr uint32_t DEDUP_MARK = 0xDEADBEEFu;
constexpr unsigned DEDUP_SOURCE_SEED = 41063266u;

// The text whose character sum seeds the default pattern.
constexpr const char VERSION_TEXT[] = "        Version $Revision: 3.311 $";

constexpr int version_seed() {
    int sum = 0;
    for (const char *p = VERSION_TEXT; *p; ++p) sum += static_cast<signed char>(*p);
    return sum;
}
static_assert(version_seed() == 2317);

// Records may start at any byte (multi-buffer mode moves by reclen), so every
// word access goes through memcpy, which compiles to a plain load or store.
inline uint64_t load64(const char *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline void store64(char *p, uint64_t v) { memcpy(p, &v, sizeof v); }
inline uint32_t load32(const char *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline void store32(char *p, uint32_t v) { memcpy(p, &v, sizeof v); }

inline uint64_t pattern_word(long long pat) {
    uint64_t p = static_cast<uint64_t>(pat);
    return (p << 32) | p;
}

// The first word of record recnum in diagnostic mode. Under -w the start-up
// second is dropped so that a kept file can be checked by a later run.
// A stream of a throughput run only reads base_time: the other streams read
// it too.
uint64_t diag_start(const data_source &src, long long recnum) {
    int start = base_time;
    if (no_unlink) {
        if (!src.rnd) base_time = 0;
        start = 0;
    }
    unsigned s = (share_file ? 0u : static_cast<uint32_t>(src.id)) + static_cast<unsigned>(start) +
                 static_cast<uint32_t>(recnum);
    seed(src, s);
    uint64_t r = static_cast<uint64_t>(static_cast<long long>(draw(src)));
    return ((r << 48) | (r << 32) | (r << 16) | r) + DIAG_BIAS;
}

long long page_step() {
    long long step = page_size & ~7LL;
    return step > 0 ? step : 8;
}

// A page word that runs past the end of the record (a length that is not a
// multiple of 8 just past a page boundary) is only touched up to that end:
// the record may sit at the very end of the -m work area. Reading it gives
// the expected word with the record's own bytes in place.
inline uint64_t load_tail(const char *p, long long bytes, uint64_t rest) {
    memcpy(&rest, p, static_cast<size_t>(bytes));
    return rest;
}
inline void store_tail(char *p, long long bytes, uint64_t v) { memcpy(p, &v, static_cast<size_t>(bytes)); }

// ---- word loops of the duplicate-content generator ----
// They work on two 32-bit words at a time: XOR with k in each half of a
// 64-bit word gives the same bytes as XOR of each 32-bit word with k.

// The output may end inside a word (a record length that is not a multiple
// of 4, or positions that run ahead of the counter): of the n words, only
// the room bytes that belong to the record are stored, so nothing is written
// past it, as the record may sit at the very end of the -m work area.
struct OutWords {
    long long whole;  // words stored in full
    long long tail;   // bytes of the next word stored, 0 to 3
};
inline OutWords out_words(long long n, long long room) {
    if (4 * n <= room) return {n, 0};
    if (room <= 0) return {0, 0};
    return {room / 4, room % 4};
}

// n 32-bit words of out and of src (unless null) set to the shared mark (the
// source area has room behind it; the output only room bytes).
void mark_words(char *__restrict out, char *__restrict src, long long n, long long room) {
    const uint64_t m2 = (static_cast<uint64_t>(DEDUP_MARK) << 32) | DEDUP_MARK;
    const OutWords o = out_words(n, room);
    long long w = 0;
    for (; w + 2 <= o.whole; w += 2) store64(out + 4 * w, m2);
    if (w < o.whole) store32(out + 4 * w, DEDUP_MARK);
    if (o.tail) memcpy(out + 4 * o.whole, &DEDUP_MARK, static_cast<size_t>(o.tail));
    if (src == nullptr) return;
    for (w = 0; w + 2 <= n; w += 2) store64(src + 4 * w, m2);
    if (w < n) store32(src + 4 * w, DEDUP_MARK);
}

// out word = k XOR src word, for n 32-bit words, of which room bytes are
// stored.
void xor_words(char *__restrict out, const char *__restrict src, uint32_t k, long long n, long long room) {
    const uint64_t k2 = (static_cast<uint64_t>(k) << 32) | k;
    const OutWords o = out_words(n, room);
    long long w = 0;
    for (; w + 2 <= o.whole; w += 2) store64(out + 4 * w, load64(src + 4 * w) ^ k2);
    if (w < o.whole) store32(out + 4 * w, load32(src + 4 * w) ^ k);
    if (o.tail) {
        const uint32_t v = load32(src + 4 * o.whole) ^ k;
        memcpy(out + 4 * o.whole, &v, static_cast<size_t>(o.tail));
    }
}

// The 32-bit source word at byte b of a stream's view of the source.
inline uint32_t view_word(const char *src, long long b, long long marked) {
    if (b >= marked) return load32(src + b);
    unsigned char mark[4];
    memcpy(mark, &DEDUP_MARK, 4);
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = b + i < marked ? mark[(b + i) & 3] : static_cast<unsigned char>(src[b + i]);
    uint32_t v;
    memcpy(&v, bytes, 4);
    return v;
}

// xor_words over a stream's view: src is the shared source, b the byte
// position of its first word.
void xor_view_words(char *out, const char *src, long long b, uint32_t k, long long n, long long room,
                    long long marked) {
    const OutWords o = out_words(n, room);
    long long w = 0;
    for (; w < o.whole && b + 4 * w < marked; ++w) store32(out + 4 * w, view_word(src, b + 4 * w, marked) ^ k);
    if (w < o.whole) xor_words(out + 4 * w, src + b + 4 * w, k, o.whole - w, 4 * (o.whole - w));
    if (o.tail) {
        const uint32_t v = view_word(src, b + 4 * o.whole, marked) ^ k;
        memcpy(out + 4 * o.whole, &v, static_cast<size_t>(o.tail));
    }
}

void empty_line_pair() {
    printf("\n");
    puts("");
}

// ---- word loops of the full check ----

// Number of words examined per block before the block's differences are
// looked at; small enough to stay in L1, large enough to amortise the test.
constexpr long long BLOCK_WORDS = 64;

// Index of the first word in [0, n) that differs from the pattern word, or n.
long long first_pattern_diff(const char *p, long long n, uint64_t want) {
    for (long long b = 0; b < n; b += BLOCK_WORDS) {
        long long e = b + BLOCK_WORDS < n ? b + BLOCK_WORDS : n;
        uint64_t acc = 0;
        for (long long w = b; w < e; ++w) acc |= load64(p + 8 * w) ^ want;
        if (__builtin_expect(acc != 0, 0)) {
            for (long long w = b; w < e; ++w)
                if (load64(p + 8 * w) != want) return w;
        }
    }
    return n;
}

// The same for the diagnostic sequence start, start + step, ...
long long first_diag_diff(const char *p, long long n, uint64_t start) {
    for (long long b = 0; b < n; b += BLOCK_WORDS) {
        long long e = b + BLOCK_WORDS < n ? b + BLOCK_WORDS : n;
        uint64_t base = start + static_cast<uint64_t>(b) * DIAG_STEP;
        uint64_t acc = 0;
        for (long long w = b; w < e; ++w) acc |= load64(p + 8 * w) ^ (base + static_cast<uint64_t>(w - b) * DIAG_STEP);
        if (__builtin_expect(acc != 0, 0)) {
            for (long long w = b; w < e; ++w)
                if (load64(p + 8 * w) != base + static_cast<uint64_t>(w - b) * DIAG_STEP) return w;
        }
    }
    return n;
}

// Reports the first differing byte of the word at line i, word j.
__attribute__((cold, noinline)) void report_full_mismatch(const char *word, uint64_t want, long long i, long long j,
                                                          long long recnum, long long recsize) {
    unsigned char expect[8];
    memcpy(expect, &want, sizeof expect);
    long long k = 0;
    while (k < 7 && static_cast<unsigned char>(word[k]) == expect[k]) ++k;
    int found_c = static_cast<signed char>(word[k]);
    int expect_c = static_cast<signed char>(expect[k]);
    empty_line_pair();
    printf("Error in file: Position %lld %lld %lld \n", i, j, k);
    printf("Error in file: Position %lld \n",
           recnum * recsize + i * static_cast<long long>(cache_line_size) + 8 * j + k);
    printf("Record # %lld Record size %lld kb \n", recnum, recsize / 1024);
    printf("Found pattern: Char >>%c<< Expecting >>%c<<\n", found_c, expect_c);
    printf("Found pattern: Hex >>%x<< Expecting >>%x<<\n", static_cast<unsigned>(found_c),
           static_cast<unsigned>(expect_c));
}

__attribute__((cold, noinline)) void report_page_mismatch(const char *word, uint64_t found, uint64_t want,
                                                          long long off, long long recnum, long long recsize) {
    unsigned long addr = reinterpret_cast<unsigned long>(word);
    empty_line_pair();
    printf("Error in file: Found ?%llx? Expecting ?%llx? addr %lx\n", static_cast<unsigned long long>(found),
           static_cast<unsigned long long>(want), addr);
    printf("Error in file: Position %lld \n", recnum * recsize + off);
    printf("Record # %lld Record size %lld kb \n", recnum, recsize / 1024);
    printf("where %8.8lx loop %lld\n", addr, off);
}

// Full check when the words of a cache line are contiguous with the next
// line's (cache_line_size a multiple of 8): one run of words.
long long verify_full_contiguous(char *buffer, long long nwords, long long wpl, long long recnum, long long recsize,
                                 bool diag, uint64_t cur) {
    long long w = diag ? first_diag_diff(buffer, nwords, cur) : first_pattern_diff(buffer, nwords, cur);
    if (__builtin_expect(w == nwords, 1)) return 0;
    uint64_t want = diag ? cur + static_cast<uint64_t>(w) * DIAG_STEP : cur;
    report_full_mismatch(buffer + 8 * w, want, w / wpl, w % wpl, recnum, recsize);
    return 1;
}

// Full check for any other line size: the words of each line, line by line.
long long verify_full_lines(char *buffer, long long nlines, long long wpl, long long recnum, long long recsize,
                            bool diag, uint64_t cur) {
    const long long cls = cache_line_size;
    for (long long i = 0; i < nlines; ++i) {
        char *line = buffer + i * cls;
        for (long long j = 0; j < wpl; ++j) {
            if (load64(line + 8 * j) != cur) {
                report_full_mismatch(line + 8 * j, cur, i, j, recnum, recsize);
                return 1;
            }
            if (diag) cur += DIAG_STEP;
        }
    }
    return 0;
}

}  // namespace

int get_pattern() {
    srand(version_seed());
    int pat = rand() & 0xFF;
    if (Z_flag) pat = 0xA5;
    if (X_flag) pat = 0xBB;
    return pat;
}

namespace {

int gen_from(const data_source &src, char *ibuf, char *obuf, long seed, int size, int percent, int percent_interior,
             int percent_compress, int all);

void fill_from(const data_source &src, char *buffer, long long length, long long pattern, int8_t sverify,
               long long recnum) {
    if (dedup != 0) {
        gen_from(src, dedup_ibuf, buffer, static_cast<long>(static_cast<uint32_t>(recnum)),
                 static_cast<int>(static_cast<uint32_t>(length)), dedup, dedup_interior, dedup_compress, 1);
        return;
    }
    uint64_t cur = diag_v ? diag_start(src, recnum) : pattern_word(pattern);
    if (sverify == 1) {
        const uint64_t word = pattern_word(pattern);
        const long long step = page_step();
        long long off = 0;
        for (; off <= length - 8; off += step) store64(buffer + off, word);
        if (off < length) store_tail(buffer + off, length - off, word);
        return;
    }
    const long long cls = cache_line_size;
    const long long nlines = length / cls;
    const long long wpl = cls / 8;
    if (cls % 8 == 0) {
        const long long nwords = nlines * wpl;
        if (diag_v) {
            for (long long w = 0; w < nwords; ++w) store64(buffer + 8 * w, cur + static_cast<uint64_t>(w) * DIAG_STEP);
        } else {
            for (long long w = 0; w < nwords; ++w) store64(buffer + 8 * w, cur);
        }
        return;
    }
    for (long long i = 0; i < nlines; ++i) {
        char *line = buffer + i * cls;
        for (long long j = 0; j < wpl; ++j) {
            store64(line + 8 * j, cur);
            if (diag_v) cur += DIAG_STEP;
        }
    }
}

long long verify_from(const data_source &src, char *buffer, long long length, long long recnum, long long recsize,
                      long long pattern, int8_t sverify) {
    if (dedup != 0) {
        // Take the word read before regenerating: the work area may be the
        // very buffer being checked (it is the start of the record buffer).
        // A record shorter than the word is compared over its own bytes.
        const long long have = length < 4 ? (length > 0 ? length : 0) : 4;
        char found_bytes[4];
        memcpy(found_bytes, buffer, static_cast<size_t>(have));
        gen_from(src, dedup_ibuf, src.temp, static_cast<long>(static_cast<uint32_t>(recnum)),
                 static_cast<int>(static_cast<uint32_t>(length)), dedup, dedup_interior, dedup_compress, 0);
        const uint32_t expected = load32(src.temp);
        uint32_t found = expected;
        memcpy(&found, found_bytes, static_cast<size_t>(have));
        if (found != expected) {
            if (!silent) printf("\nDedup mis-compare at %lld\n", recnum * recsize + 4 * 0);
            printf("Found %.lx Expecting %.lx \n", static_cast<unsigned long>(found),
                   static_cast<unsigned long>(expected));
            return 1;
        }
        return 0;
    }
    uint64_t cur = diag_v ? diag_start(src, recnum) : pattern_word(pattern);
    if (!verify) puts("\nOOPS You have entered verify_buffer unexpectedly !!! ");

    const long long step = page_step();
    if (sverify == 2) {
        uint64_t sink = 0;
        long long off = 0;
        for (; off <= length - 8; off += step) sink ^= load64(buffer + off);
        if (off < length) sink ^= load_tail(buffer + off, length - off, 0);
        asm volatile("" : : "r"(sink));
        return 0;
    }
    if (sverify == 1) {
        const uint64_t want = pattern_word(pattern);
        for (long long off = 0; off < length; off += step) {
            const uint64_t found =
                length - off >= 8 ? load64(buffer + off) : load_tail(buffer + off, length - off, want);
            if (__builtin_expect(found != want, 0)) {
                report_page_mismatch(buffer + off, found, want, off, recnum, recsize);
                return 1;
            }
        }
        return 0;
    }
    const long long cls = cache_line_size;
    const long long nlines = length / cls;
    const long long wpl = cls / 8;
    if (cls % 8 == 0) return verify_full_contiguous(buffer, nlines * wpl, wpl, recnum, recsize, diag_v, cur);
    return verify_full_lines(buffer, nlines, wpl, recnum, recsize, diag_v, cur);
}

int gen_from(const data_source &src, char *ibuf, char *obuf, long seed, int size, int percent, int percent_interior,
             int percent_compress, int all) {
    if (ibuf == nullptr || obuf == nullptr) return -1;
    if (static_cast<unsigned>(percent) > 100u) return -1;
    // The parts are nested (K within N within D within the record); shares
    // outside 0..100 would place them before or after the record.
    if (static_cast<unsigned>(percent_interior) > 100u) return -1;
    if (static_cast<unsigned>(percent_compress) > 100u) return -1;
    if (size == 0) return -1;

    ::seed(src, static_cast<unsigned>(seed) + 1u);
    const uint32_t x = static_cast<uint32_t>(draw(src));

    long long dup = static_cast<long long>(size) * percent / 100;
    const long long shared = dup * percent_interior / 100;
    const long long in_file = shared * percent_compress / 100;
    if (all == 0) dup = 4;

    // A whole record goes out: nothing past its size. The expected first
    // word (all = 0) goes to the work area, which has room behind it.
    const long long end = all ? size : __LONG_LONG_MAX__;

    // Shared by every record of every stream.
    long long t = shared > 0 ? 4 * ((shared + 3) / 4) : 0;
    if (src.marked) {
        mark_words(obuf, nullptr, t / 4, end);
        if (t > *src.marked) *src.marked = t;
    } else {
        mark_words(obuf, ibuf, t / 4, end);
    }
    // The source as this stream sees it: n words from byte b into out.
    auto xor_source = [&](char *out, long long b, uint32_t k, long long n, long long room) {
        if (src.marked)
            xor_view_words(out, ibuf, b, k, n, room, *src.marked);
        else
            xor_words(out, ibuf + b, k, n, room);
    };

    // The positions continue word by word from here, not re-aligned.
    long long pos = shared - in_file;
    long long n = in_file > 0 ? (in_file + 3) / 4 : 0;

    // Shared within the stream's file only.
    ::seed(src, static_cast<uint32_t>(src.id) + 1u);
    const uint32_t c = static_cast<uint32_t>(draw(src));
    xor_source(obuf + pos, pos, c, n, end - pos);
    pos += 4 * n;

    // The same record number gives the same bytes in every stream.
    t = shared;
    n = t < dup ? (dup - t + 3) / 4 : 0;
    xor_source(obuf + pos, pos, x, n, end - pos);
    pos += 4 * n;
    t += 4 * n;

    if (all == 0) return 0;

    if (percent < 100) {
        // Unique to this stream, record and file length.
        const uint64_t recs =
            static_cast<uint64_t>(static_cast<long long>(static_cast<int32_t>(static_cast<uint32_t>(src.numrecs))));
        const uint32_t s = static_cast<uint32_t>(recs * static_cast<uint64_t>(src.id)) + static_cast<uint32_t>(seed) +
                           static_cast<uint32_t>(src.id) + 1u;
        ::seed(src, s);
        const uint32_t v = static_cast<uint32_t>(draw(src));
        n = t < size ? (size - t + 3) / 4 : 0;
        xor_source(obuf + pos, pos, v, n, end - pos);
    }
    return 0;
}

}  // namespace

void fill_buffer(char *buffer, long long length, long long pattern, int8_t sverify, long long recnum) {
    fill_from(single_source(), buffer, length, pattern, sverify, recnum);
}
void fill_buffer(stream_context &ctx, char *buffer, long long length, long long pattern, int8_t sverify,
                 long long recnum) {
    fill_from(context_source(ctx), buffer, length, pattern, sverify, recnum);
}
long long verify_buffer(char *buffer, long long length, long long recnum, long long recsize, long long pattern,
                        int8_t sverify) {
    return verify_from(single_source(), buffer, length, recnum, recsize, pattern, sverify);
}
long long verify_buffer(stream_context &ctx, char *buffer, long long length, long long recnum, long long recsize,
                        long long pattern, int8_t sverify) {
    return verify_from(context_source(ctx), buffer, length, recnum, recsize, pattern, sverify);
}
int gen_new_buf(char *ibuf, char *obuf, long seed, int size, int percent, int percent_interior, int percent_compress,
                int all) {
    return gen_from(single_source(), ibuf, obuf, seed, size, percent, percent_interior, percent_compress, all);
}
int gen_new_buf(stream_context &ctx, char *ibuf, char *obuf, long seed, int size, int percent, int percent_interior,
                int percent_compress, int all) {
    return gen_from(context_source(ctx), ibuf, obuf, seed, size, percent, percent_interior, percent_compress, all);
}

void touch_dedup(char *buf, unsigned int size) {
    srand(DEDUP_SOURCE_SEED);
    for (unsigned int w = 0; w < size / 4; ++w) store32(buf + 4 * w, static_cast<uint32_t>(rand()));
}

void fetchit(char *buffer, long long length) {
    const long long cls = cache_line_size;
    const long long n = length / cls;
    char table[16];
    for (long long i = 0; i < n; ++i) {
        table[i & 15] = buffer[i * cls];
        asm volatile("" : : "r"(table[i & 15]));
    }
}

void prepage(char *buffer, long long length) {
    const char value = static_cast<char>(get_pattern());
    const long long cls = cache_line_size;
    const long long n = length / cls;
    for (long long i = 0; i < n; ++i) {
        buffer[i * cls] = value;
        asm volatile("" : : "r"(buffer + i * cls) : "memory");
    }
}

void purgeit(char *buffer, long long reclen) {
    if (pbuffer == nullptr) return;
    const long long cls = cache_line_size;
    long long n = static_cast<int>(reclen / cls);
    const long long lines = static_cast<long long>(cache_size) / cls;
    if (lines < n) n = lines;
    const char *p = pbuffer + (reinterpret_cast<uintptr_t>(buffer) & (cache_size - 1u));
    char table[16];
    for (long long i = 0; i < n; ++i) {
        table[i & 15] = p[i * cls];
        asm volatile("" : : "r"(table[i & 15]));
    }
}

void alloc_pbuf() {
    char *area = alloc_mem(3LL * cache_size, 0);
    if (area == nullptr) {
        perror("Memory allocation failed:");
        exit(EXIT_PBUF_ALLOC);
    }
    const uintptr_t cs = cache_size;
    pbuffer = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(area) + cs) & (0 - cs));
}
