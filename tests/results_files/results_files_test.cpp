// Results files that cannot be written, through the built program: the
// spreadsheet and the latency files on a full file system are each named with
// the system's reason, and the run ends with a failure status instead of
// leaving empty files behind a status of 0.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/scratch_mount.h"

using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::ScratchMount;

namespace {

// Takes every free block of the file system at dir.
void fill(const std::string &dir) {
    int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<char> block(4096, 'x');
    while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0) close(fd);
}

TEST(ResultsFiles, FullFileSystemFailsTheRunAndNamesEachFile) {
    struct Case {
        std::vector<std::string> opts;
        std::vector<std::string> files;  // each reported
    } cases[] = {
        {{"-R", "-b", "x.xls"}, {"x.xls"}},
        {{"-Q"}, {"wol.dat", "rwol.dat", "rol.dat", "rrol.dat"}},
        {{"-R", "-b", "x.xls", "-Q"}, {"wol.dat", "rwol.dat", "rol.dat", "rrol.dat", "x.xls"}},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        // The test file has room elsewhere; the results go to a full one.
        ScratchMount full(dir.file("full"), "tmpfs", "size=64k");
        if (!full.ok()) GTEST_SKIP() << ScratchMount::skip_reason();
        fill(full.path());
        std::vector<std::string> args = {"-s", "256k", "-r", "4", "-i", "0", "-i", "1", "-f", dir.file("tamvel.tmp")};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        RunResult r = testsupport::run_tamvel(args, full.path(), 60);
        EXPECT_EQ(r.status, 94) << c.opts[0] << "\n" << r.out;
        for (const std::string &f : c.files)
            EXPECT_NE(r.out.find("\nError writing results file " + f + ": No space left on device\n"),
                      std::string::npos)
                << f << "\n"
                << r.out;
        EXPECT_NE(r.out.find("\ntamvel test complete.\n"), std::string::npos) << r.out;
        EXPECT_FALSE(testsupport::file_exists(dir.file("tamvel.tmp")));
    }
}

}  // namespace
