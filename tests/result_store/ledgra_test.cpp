// The spreadsheet writer: exact records, byte order, cuts and file creation.
#include "tamvel/result_store/ledgra/ledgra.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"

namespace {

// Death tests match standard error; messages go to standard output, which
// the program keeps unbuffered.
void stdout_to_stderr() {
    dup2(2, 1);
    setvbuf(stdout, nullptr, _IONBF, 0);
}

using Bytes = std::vector<unsigned char>;

const Bytes kStart = {0x09, 0x00, 0x04, 0x00, 0x02, 0x00, 0x10, 0x00};
const Bytes kEnd = {0x0A, 0x00, 0x00, 0x00};

Bytes file_bytes(const std::string &path) {
    std::string s = testsupport::read_file(path);
    return Bytes(s.begin(), s.end());
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A text cell: head, count byte, text and zeros up to 256 text bytes.
Bytes text_cell(unsigned row_lo, unsigned row_hi, unsigned col_lo, unsigned col_hi, const std::string &text) {
    Bytes r(268, 0);
    const unsigned char head[] = {0x04,
                                  0x00,
                                  0x08,
                                  0x01,
                                  static_cast<unsigned char>(row_lo),
                                  static_cast<unsigned char>(row_hi),
                                  static_cast<unsigned char>(col_lo),
                                  static_cast<unsigned char>(col_hi),
                                  0,
                                  0,
                                  0,
                                  static_cast<unsigned char>(text.size())};
    for (size_t i = 0; i < sizeof head; i++) r[i] = head[i];
    for (size_t i = 0; i < text.size(); i++) r[12 + i] = static_cast<unsigned char>(text[i]);
    return r;
}

struct RecordCase {
    const char *name;
    std::function<void(int)> write;
    Bytes cells;  // what lies between the start and end records
};

TEST(Ledgra, RecordsAreByteExact) {
    const std::string long_text(300, 'x');
    std::string kept(254, 'x');
    const std::string max_text(255, 'y');
    const RecordCase cases[] = {
        {"empty worksheet", [](int) {}, {}},
        {"number 1.0 at row 2 column 3",
         [](int fd) { do_float(fd, 1.0, 2, 3); },
         {0x03, 0x00, 0x0F, 0x00, 0x02, 0x00, 0x03, 0x00, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
        {"number -2.5 at row 258 column 1",
         [](int fd) { do_float(fd, -2.5, 258, 1); },
         {0x03, 0x00, 0x0F, 0x00, 0x02, 0x01, 0x01, 0x00, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0}},
        {"label abc at row 0 column 1", [](int fd) { do_label(fd, "abc", 0, 1); }, text_cell(0, 0, 1, 0, "abc")},
        {"300-character label cut to 254", [&](int fd) { do_label(fd, long_text.c_str(), 0, 0); },
         text_cell(0, 0, 0, 0, kept)},
        {"255-character label kept whole", [&](int fd) { do_label(fd, max_text.c_str(), 1, 0); },
         text_cell(1, 0, 0, 0, max_text)},
        {"row 70000 becomes 4464",
         [](int fd) { do_float(fd, 0.0, 70000, 65537); },
         {0x03, 0x00, 0x0F, 0x00, 0x70, 0x11, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"integer keeps its low 16 bits",
         [](int fd) { do_int(fd, 0x12345, 5, 6); },
         {0x02, 0x00, 0x09, 0x00, 0x05, 0x00, 0x06, 0x00, 0, 0, 0, 0x45, 0x23}},
        {"negative integer",
         [](int fd) { do_int(fd, -2, 0, 0); },
         {0x02, 0x00, 0x09, 0x00, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF}},
    };
    testsupport::ScratchDir dir;
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("t.xls");
        int fd = create_xls(path.c_str());
        ASSERT_GE(fd, 0);
        c.write(fd);
        close_xls(fd);
        EXPECT_EQ(file_bytes(path), cat({kStart, c.cells, kEnd}));
    }
}

TEST(Ledgra, HeaderAndEofWriteTheirRecordsAlone) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("h.xls");
    int fd = create_xls(path.c_str());
    do_header(fd);
    do_eof(fd);
    close_xls(fd);
    EXPECT_EQ(file_bytes(path), cat({kStart, kStart, kEnd, kEnd}));
}

// A file that cannot take a record says so, so the caller can report an
// incomplete spreadsheet instead of a silent one.
TEST(Ledgra, WritersAndCloseReportAFailedWrite) {
    int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::vector<std::function<int()>> writers = {
        [&] { return do_header(fd); },
        [&] { return do_int(fd, 1, 0, 0); },
        [&] { return do_float(fd, 1.0, 0, 0); },
        [&] { return do_label(fd, "x", 0, 0); },
        [&] { return do_eof(fd); },
    };
    for (const auto &w : writers) {
        errno = 0;
        EXPECT_EQ(w(), -1);
        EXPECT_EQ(errno, ENOSPC);
    }
    errno = 0;
    EXPECT_EQ(close_xls(fd), -1);
    EXPECT_EQ(errno, ENOSPC);

    testsupport::ScratchDir dir;
    fd = create_xls(dir.file("ok.xls").c_str());
    EXPECT_EQ(do_int(fd, 1, 0, 0), 0);
    EXPECT_EQ(close_xls(fd), 0);
}

TEST(Ledgra, EndianProbeOfThisMachine) {
    const uint16_t one = 1;
    unsigned char b;
    memcpy(&b, &one, 1);
    EXPECT_EQ(endian(), b == 1 ? 1 : 2);
}

TEST(Ledgra, DoubleBytesForEveryOrder) {
    // 1.0 is 3F F0 00 00 00 00 00 00 from the most significant byte.
    const Bytes le = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    struct {
        int order;
        Bytes memory;
        bool ok;
        Bytes file;
    } cases[] = {
        {1, le, true, le},
        {2, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, true, le},
        {3, {0, 0, 0xF0, 0x3F, 0, 0, 0, 0}, true, le},
        {4, {0xF0, 0x3F, 0, 0, 0, 0, 0, 0}, true, le},
        {-1, le, false, Bytes(8, 0)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.order);
        unsigned char out[8];
        memset(out, 0xAA, sizeof out);
        EXPECT_EQ(xls_double_bytes(c.memory.data(), c.order, out), c.ok);
        EXPECT_EQ(Bytes(out, out + 8), c.file);
    }
}

TEST(Ledgra, CreateReplacesAReadOnlyFile) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("ro.xls");
    testsupport::write_file(path, std::string(5000, 'z'));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    mode_t old = umask(022);
    int fd = create_xls(path.c_str());
    umask(old);
    close_xls(fd);
    EXPECT_EQ(file_bytes(path), cat({kStart, kEnd}));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Only a regular file at the name is replaced: a link (or any other kind)
// put there during the run stays, as does what it names, and the open fails.
TEST(LedgraDeathTest, CreateLeavesALinkAndItsTarget) {
    testsupport::ScratchDir dir;
    std::string target = dir.file("target");
    std::string link = dir.file("link.xls");
    testsupport::write_file(target, "keep me");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            create_xls(link.c_str());
        },
        testing::ExitedWithCode(255), "^Error opening file " + link + "\n$");
    EXPECT_EQ(testsupport::read_file(target), "keep me");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A regular file is replaced.
    testsupport::write_file(dir.file("old.xls"), "old");
    close_xls(create_xls(dir.file("old.xls").c_str()));
    EXPECT_EQ(file_bytes(dir.file("old.xls")), cat({kStart, kEnd}));
}

TEST(LedgraDeathTest, CreateFailureExits255WithItsMessage) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("no/such/dir/x.xls");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            create_xls(path.c_str());
        },
        testing::ExitedWithCode(255), "^Error opening file " + path + "\n$");
}

// Holds the C library's list of open streams, as a thread stopped inside
// fopen or fclose does (a GNU C library interface).
extern "C" void _IO_list_lock(void);

TEST(LedgraDeathTest, CreateFailureOffTheMainThreadEndsAlthoughStdioIsHeld) {
    // The abort path writes the file from its own thread while the main
    // thread is stopped, perhaps in the middle of opening a stream.
    testsupport::ScratchDir dir;
    std::string path = dir.file("no/such/dir/x.xls");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            std::thread([] {
                _IO_list_lock();
                for (;;) pause();
            }).detach();
            usleep(50000);
            alarm(10);  // a hang ends with SIGALRM instead of an exit code
            std::thread([&] { create_xls(path.c_str()); }).join();
        },
        testing::ExitedWithCode(255), "^Error opening file " + path + "\n$");
}

TEST(LedgraDeathTest, CreateFailureOnTheMainThreadFlushesBufferedFiles) {
    // A run's latency files are buffered streams that are only flushed when
    // the program ends.
    testsupport::ScratchDir dir;
    std::string log = dir.file("wol.dat");
    std::string path = dir.file("no/such/dir/x.xls");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            FILE *f = fopen(log.c_str(), "w");
            fprintf(f, "tail of the log\n");
            create_xls(path.c_str());
        },
        testing::ExitedWithCode(255), "^Error opening file ");
    EXPECT_EQ(testsupport::read_file(log), "tail of the log\n");
}

}  // namespace
