// The unbuffered, write-through layer of -+U.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tests/support/run_program.h"
#include "tests/test_data/td_support.h"

namespace {

// Exercises Win32-style file calls on a POSIX system: a scratch file is opened through
// CreateFileA, data and position move through WriteFile, ReadFile and SetFilePointer, and the
// result is checked on disk or in errno. A handle here also serves as a file descriptor, so fcntl
// and lseek can inspect it directly. The fixture gives each test a fresh path and one aligned
// buffer.
constexpr DWORD UNBUFFERED = FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING | FILE_FLAG_POSIX_SEMANTICS;

class WinFile : public ::testing::Test {
  protected:
    testsupport::ScratchDir dir;
    std::string path = dir.file("u");
    // Aligned to 4096 because unbuffered transfers generally need aligned memory; aligned_alloc
    // leaves the bytes unset, so tests fill what they compare.
    char *rec = static_cast<char *>(aligned_alloc(4096, 3 * 4096));
    ~WinFile() override { free(rec); }
    HANDLE open_rw(DWORD disposition) {
        return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           disposition, UNBUFFERED, 0);
    }
};

TEST_F(WinFile, WholeRecordsGoThroughAWriteThroughHandle) {
    HANDLE h = open_rw(OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(fcntl(h, F_GETFL) & O_SYNC);
    memset(rec, 'w', 2 * 4096);
    DWORD done = 0;
    EXPECT_NE(WriteFile(h, rec, 2 * 4096, &done, nullptr), 0);
    EXPECT_EQ(done, 8192u);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 8192u);

    EXPECT_EQ(SetFilePointer(h, 4096, nullptr, FILE_BEGIN), 4096u);
    // Wiping the first record means a 'w' found there later can only have come from the read.
    memset(rec, 0, 4096);
    EXPECT_NE(ReadFile(h, rec, 4096, &done, nullptr), 0);
    EXPECT_EQ(done, 4096u);
    EXPECT_EQ(rec[0], 'w');
    EXPECT_EQ(rec[4095], 'w');

    // At the end of the file a read succeeds with nothing moved.
    EXPECT_NE(ReadFile(h, rec, 4096, &done, nullptr), 0);
    // The previous read ended at 4096 + 4096 = 8192, the file's length, so done must drop from
    // 4096 to 0.
    EXPECT_EQ(done, 0u);
    EXPECT_NE(CloseHandle(h), 0);
    EXPECT_EQ(testsupport::read_file(path), std::string(8192, 'w'));
}

TEST_F(WinFile, ExistingFileIsOverwrittenInPlace) {
    testsupport::write_file(path, std::string(8192, 'a'));
    HANDLE h = open_rw(OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    memset(rec, 'b', 4096);
    DWORD done = 0;
    EXPECT_NE(WriteFile(h, rec, 4096, &done, nullptr), 0);
    CloseHandle(h);
    // OPEN_EXISTING must not truncate: the second record keeps its 'a' bytes.
    EXPECT_EQ(testsupport::read_file(path), std::string(4096, 'b') + std::string(4096, 'a'));
}

TEST_F(WinFile, LengthsTheDeviceRefusesUnbufferedStillArrive) {
    HANDLE h = open_rw(CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    memset(rec, 'z', 101);
    DWORD done = 0;
    // Both the address and the length break 4096 alignment; the 101 bytes set above cover rec[1]
    // to rec[100].
    EXPECT_NE(WriteFile(h, rec + 1, 100, &done, nullptr), 0);
    EXPECT_EQ(done, 100u);
    CloseHandle(h);
    EXPECT_EQ(testsupport::read_file(path), std::string(100, 'z'));
}

TEST_F(WinFile, FailuresAreReportedWithTheirErrorNumber) {
    errno = 0;
    EXPECT_EQ(open_rw(OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(errno, ENOENT);

    testsupport::write_file(path, std::string(4096, 'a'));
    EXPECT_EQ(open_rw(CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(errno, EEXIST);

    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, UNBUFFERED, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A nonzero start value shows that the failed write itself sets the count to 0.
    DWORD done = 77;
    EXPECT_EQ(WriteFile(h, rec, 4096, &done, nullptr), 0);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(done, 0u);
    CloseHandle(h);
    EXPECT_EQ(CloseHandle(h), 0) << "a second close fails";
}

TEST_F(WinFile, PositionsBeyondFourGigabytesUseTheHighHalf) {
    HANDLE h = open_rw(CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    long high = 1;
    // The target is 1 * 2^32 + 8192 = 4294975488; the low half is returned and the high half comes
    // back through the pointer.
    EXPECT_EQ(SetFilePointer(h, 8192, &high, FILE_BEGIN), 8192u);
    EXPECT_EQ(high, 1);
    EXPECT_EQ(lseek(h, 0, SEEK_CUR), (1LL << 32) + 8192);
    // With no high half, -1 is a signed distance, which would land before the start of the file.
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    CloseHandle(h);
}

}  // namespace
