// The checks that telemetry files bring to the command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

// Runs the program on small telemetry files written to a scratch directory and compares its status
// and messages: conflicting options, the file each option names, verification given first, and the
// source of the compute time. Two tests share the case type, holding the arguments, the status and
// the expected text. Where only the opening lines matter, the program is run without io_uring and
// with -k 1, so that it ends with status 19 once they are out.
struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
};

TEST(TelemetryOptions, ConflictsStopWithTheirMessage) {
    // Order matters in the verification cases: -V after a telemetry option is refused here, while
    // -V before one is overridden and the run goes on, as a later test shows.
    const Case cases[] = {
        {{"-+s", "-Y", "r.traj", "-V", "5"}, 17, "\n\tFull verification not supported in telemetry mode.\n"},
        {{"-+s", "-X", "w.traj", "-+d"}, 17, "\n\tFull verification not supported in telemetry mode.\n"},
        {{"-+s", "-Y", "r.traj", "-K"}, 17, "\n\tDisrupt not supported in telemetry mode.\n"},
        {{"-+s", "-X", "w.traj", "-a"}, 17, "\n\tAuto mode not supported in telemetry mode.\n\tTry:   -i 0 -i 1 \n\n"},
        {{"-+s", "-s", "64", "-X", "w.traj"}, 17, "\n\tSize of file is determined by telemetry file.\n"},
        {{"-+s", "-r", "4", "-X", "w.traj"}, 17, "\n\tRecord size of file is determined by telemetry file.\n"},
        {{"-+s", "-j", "2", "-Y", "r.traj"}, 17, "\n\tStride size is determined by telemetry file.\n"},
        {{"-+s", "-X", "missing.traj"}, 174, "Unable to open write telemetry file \"missing.traj\"\n"},
        // Each option reads its own file, in the order given: a later one
        // of the same letter does not stand in for it.
        {{"-+s", "-X", "missing.traj", "-X", "w.traj"}, 174, "Unable to open write telemetry file \"missing.traj\"\n"},
        {{"-+s", "-Y", "missing.traj", "-Y", "r.traj"}, 174, "Unable to open read telemetry file \"missing.traj\"\n"},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        // Both files are written for every case, so missing.traj is the only name that cannot be
        // opened. This one also carries a comment and an empty line.
        testsupport::write_file(dir.file("r.traj"), "# read\n\n0 4096 5\n4096 4096 5\n");
        testsupport::write_file(dir.file("w.traj"), "8192 4096\n0 4096\n");
        RunResult r = testsupport::run_tamvel(c.args, dir.path());
        std::string shown;
        for (const auto &a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        // The two input files are all that may remain; a refused run creates nothing.
        EXPECT_EQ(dir.entries().size(), 2u) << shown;
    }
}

TEST(TelemetryOptions, EachTelemetryOptionNamesItsOwnFile) {
    ScratchDir dir;
    testsupport::write_file(dir.file("v.traj"), "8192 4096\n0 4096\n");
    testsupport::write_file(dir.file("w.traj"), "8192 4096\n0 4096\n");
    // The -w between the two -X options prints a line of its own, so the expected text shows that
    // each file is named as its option is met, and not the last name twice.
    RunResult r =
        testsupport::run_tamvel_without_io_uring({"-X", "v.traj", "-w", "-X", "w.traj", "-k", "1"}, dir.path());
    EXPECT_EQ(r.status, 19);
    EXPECT_NE(r.out.find("\tUsing write telemetry file \"v.traj\"\n\tSetting no_unlink\n"
                         "\tUsing write telemetry file \"w.traj\"\n"),
              std::string::npos)
        << r.out;
}

TEST(TelemetryOptions, VerifyBeforeTelemetryIsOverriddenAndTheRunGoesOn) {
    ScratchDir dir;
    // Two records of 4096 bytes make 8192, the 8 KB looked for in the output row below.
    testsupport::write_file(dir.file("r.traj"), "# read\n\n0 4096 5\n4096 4096 5\n");
    testsupport::write_file(dir.file("w.traj"), "0 4096 5\n4096 4096 5\n");
    RunResult r = testsupport::run_tamvel({"-V", "5", "-Y", "r.traj", "-X", "w.traj", "-i", "2"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    // Tests 2 to 8 are dropped; the write and read tests run with the
    // telemetry files' size of 8 KB and a record column of 0.
    EXPECT_NE(r.out.find("\tCompute time from telemetry files for reads.\n"
                         "\tCompute time from telemetry files for writes.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n               8       0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ntamvel test complete.\n"), std::string::npos);
}

TEST(TelemetryOptions, ComputeTimeLines) {
    // two.traj has no third column and three.traj has one, which supplies the compute time. That
    // column is used for its own direction even when -J is given, and -J then covers the other
    // one. -J is in milliseconds: 10 prints as 0.010000 seconds. With neither source there is no
    // compute time.
    const Case cases[] = {
        {{"-J", "10"}, 0, "\tCompute time 0.010000 seconds for reads and writes.\n"},
        {{"-Y", "two.traj", "-J", "20"},
         0,
         "\tCompute time 0.020000 seconds for reads.\n\tCompute time 0.020000 seconds for writes.\n"},
        {{"-X", "three.traj", "-J", "20"},
         0,
         "\tCompute time from telemetry files for writes.\n\tCompute time 0.020000 seconds for reads.\n"},
        {{"-X", "two.traj", "-Y", "two.traj"}, 0, "\tNo compute time for reads.\n\tNo compute time for writes.\n"},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        testsupport::write_file(dir.file("two.traj"), "0 4096\n4096 4096\n");
        testsupport::write_file(dir.file("three.traj"), "0 4096 1\n4096 4096 1\n");
        std::vector<std::string> args = c.args;
        args.push_back("-k");
        args.push_back("1");  // stop once the lines are out, where io_uring is refused
        RunResult r = testsupport::run_tamvel_without_io_uring(args, dir.path());
        EXPECT_EQ(r.status, 19);
        size_t from = r.out.find("\tOutput is in Kbytes/sec\n");
        ASSERT_NE(from, std::string::npos) << r.out;
        // Moves past the marker line, so that only the compute-time lines are compared.
        from += strlen("\tOutput is in Kbytes/sec\n");
        // The search includes the newline before Sorry, which is left out of the cut. The expected
        // text keeps its own final newline, since an empty line separates the two.
        size_t to = r.out.find("\n\tSorry", from);
        EXPECT_EQ(r.out.substr(from, to - from), c.out) << c.args[0] << " " << c.args[1];
    }
}

}  // namespace
