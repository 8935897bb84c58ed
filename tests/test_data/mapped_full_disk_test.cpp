// Memory-mapped tests on a file system that cannot back the map, through the
// built program: a file that does not fit is refused before the map, and a
// bus error during the transfers (the disk filled up under the run, or the
// file is shorter than its map) ends the run with a message, a failure
// status and no file left, never with a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/scratch_mount.h"

using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::ScratchMount;

namespace {

const char BUS_MESSAGE[] = ": the file system could not back it (it is full, or the file was cut short)\n";

TEST(MappedFullDisk, FileThatCannotFitIsRefusedBeforeTheMap) {
    // The write test and the record rewrite both extend the file to map it.
    for (const char *test : {"0", "4"}) {
        ScratchDir dir;
        ScratchMount fs(dir.file("small"), "tmpfs", "size=16m");
        if (!fs.ok()) GTEST_SKIP() << ScratchMount::skip_reason();
        RunResult r = testsupport::run_tamvel({"-s", "64m", "-r", "64", "-i", test, "-B", "-f", fs.file("tamvel.tmp")},
                                              dir.path(), 60);
        EXPECT_EQ(r.status, 181) << test << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("Unable to write file\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("more bytes are needed than the file system has free"), std::string::npos) << r.err;
        EXPECT_TRUE(dir.entries() == std::vector<std::string>{"small"}) << test;
        EXPECT_FALSE(testsupport::file_exists(fs.file("tamvel.tmp"))) << test;
    }
}

TEST(MappedFullDisk, BusErrorOnAShortFileEndsTheRunAsAFailure) {
    ScratchDir dir;
    // A file of 128 KB read through a map of 1 MB: the loads past its end
    // fault.
    RunResult w = testsupport::run_tamvel({"-s", "128k", "-r", "64", "-i", "0", "-w"}, dir.path());
    ASSERT_EQ(w.status, 0) << w.out;
    RunResult r = testsupport::run_tamvel({"-s", "1m", "-r", "64", "-i", "1", "-B"}, dir.path(), 60);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("\nError on the memory map of tamvel.tmp") + BUS_MESSAGE), std::string::npos)
        << r.out;
    // A failure, not an interrupt: the line says so.
    EXPECT_EQ(r.out.find("interrupted"), std::string::npos) << r.out;
    EXPECT_TRUE(dir.entries().empty());
}

TEST(MappedFullDisk, DiskFilledUnderAMappedWriteEndsTheRunAsAFailure) {
    ScratchDir dir;
    ScratchMount fs(dir.file("small"), "tmpfs", "size=16m");
    if (!fs.ok()) GTEST_SKIP() << ScratchMount::skip_reason();
    const std::string file = fs.file("tamvel.tmp");
    // Once the file has its full (sparse) length, another writer takes every
    // free block; the compute delay keeps the stores coming after that.
    std::atomic<bool> stop{false}, filled{false};
    std::thread filler([&] {
        struct stat st;
        while (!stop && !(stat(file.c_str(), &st) == 0 && st.st_size == 8 << 20))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (stop) return;
        int fd = open(fs.file("filler").c_str(), O_WRONLY | O_CREAT, 0600);
        std::vector<char> block(1 << 16, 'x');
        while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0) close(fd);
        filled = true;
    });
    RunResult r = testsupport::run_tamvel({"-s", "8m", "-r", "64", "-i", "0", "-B", "-J", "5", "-+n", "-f", file},
                                          dir.path(), 60);
    stop = true;
    filler.join();
    ASSERT_TRUE(filled) << "the file never reached its length\n" << r.out;
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("\nError on the memory map of " + file + BUS_MESSAGE), std::string::npos) << r.out;
    EXPECT_FALSE(testsupport::file_exists(file));
}

}  // namespace
