// The transfer modes: the one choice of mode, and, through the program, that
// a single stream and the streams of a throughput run move their records
// the same way for the same options (read from the system calls, strace).
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tamvel/ground/config.h"
#include "tamvel/transfer/transfer.h"
#include "tests/support/run_program.h"

using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

TEST(TransferChoice, OneRuleForEveryTest) {
    struct Case {
        int unbuffered, mmap, async;
        bool handle_path;
        io_mode want;
    };
    const Case cases[] = {
        {0, 0, 0, true, io_mode::plain},
        {0, 1, 0, true, io_mode::mapped},
        {1, 0, 0, true, io_mode::unbuffered},
        {1, 1, 0, true, io_mode::unbuffered},
        // A test without a handle path keeps its descriptor, mapped or not.
        {1, 0, 0, false, io_mode::plain},
        {1, 1, 0, false, io_mode::mapped},
        {0, 0, 1, true, io_mode::async},
        {0, 0, 1, false, io_mode::async},
    };
    const auto saved = std::make_tuple(unbuffered, mmapflag, async_flag);
    for (const Case &c : cases) {
        unbuffered = static_cast<decltype(unbuffered)>(c.unbuffered);
        mmapflag = static_cast<decltype(mmapflag)>(c.mmap);
        async_flag = static_cast<decltype(async_flag)>(c.async);
        EXPECT_EQ(static_cast<int>(c.want), static_cast<int>(choose_transfer(c.handle_path)))
            << "unbuffered " << c.unbuffered << " mmap " << c.mmap << " async " << c.async << " handle path "
            << c.handle_path;
    }
    std::tie(unbuffered, mmapflag, async_flag) = saved;
}

const char STRACE[] = "/usr/bin/strace";

struct Calls {
    int msyncs = 0;        // msync calls (-G syncs every record through the map)
    int direct_opens = 0;  // opens of a test file with O_DIRECT
    RunResult result;
};

Calls traced(const std::vector<std::string> &args, const ScratchDir &dir) {
    const std::string trace = dir.file("trace.txt");
    std::vector<std::string> cmd = {"-f", "-qq", "-e", "trace=msync,open,openat", "-o", trace, TAMVEL_BIN};
    cmd.insert(cmd.end(), args.begin(), args.end());
    Calls c;
    c.result = testsupport::run(STRACE, cmd, dir.path(), 120);
    std::istringstream in(testsupport::read_file(trace));
    for (std::string line; std::getline(in, line);) {
        if (line.find("msync(") != std::string::npos) c.msyncs++;
        const bool test_file = line.find("tamvel.tmp") != std::string::npos;
        if (test_file && line.find("O_DIRECT") != std::string::npos) c.direct_opens++;
    }
    return c;
}

// -B -G maps the file and syncs each record through the map. With -+U as well
// the records go through the unbuffered handle instead (a map needs a
// descriptor, which that mode does not use): the same in a single stream
// and in process and thread streams.
TEST(TransferThroughTheProgram, UnbufferedWithMapTakesTheHandleInEveryMode) {
    if (access(STRACE, X_OK) != 0) GTEST_SKIP() << "no " << STRACE;
    struct Mode {
        const char *name;
        std::vector<std::string> args;
    };
    const Mode modes[] = {
        {"single stream", {}},
        {"process streams", {"-t", "1", "-F", "tamvel.tmp"}},
        {"thread streams", {"-T", "-t", "1", "-F", "tamvel.tmp"}},
    };
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.name);
        std::vector<std::string> base = {"-s", "64", "-r", "4", "-i", "0", "-i", "1", "-B", "-G", "-f", "tamvel.tmp"};
        if (!m.args.empty()) base = {"-s", "64", "-r", "4", "-i", "0", "-i", "1", "-B", "-G"};
        base.insert(base.end(), m.args.begin(), m.args.end());
        {
            ScratchDir dir;
            const Calls mapped = traced(base, dir);
            ASSERT_EQ(0, mapped.result.status) << mapped.result.out << mapped.result.err;
            EXPECT_GE(mapped.msyncs, 16) << "-B -G syncs every record of the map";
            EXPECT_EQ(0, mapped.direct_opens);
        }
        {
            ScratchDir dir;
            std::vector<std::string> args = base;
            args.push_back("-+U");
            const Calls handle = traced(args, dir);
            ASSERT_EQ(0, handle.result.status) << handle.result.out << handle.result.err;
            EXPECT_EQ(0, handle.msyncs) << "a record went through a map";
            EXPECT_GE(handle.direct_opens, 2) << "the writer and the reader open the unbuffered handle";
        }
    }
}

}  // namespace
