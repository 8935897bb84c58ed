// Runs a built program in a scratch directory and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int status = -1;             // exit code, or 128 + signal number
    bool signaled = false;       // ended by a signal's default action, not by exit
    std::string out;             // standard output
    std::string err;             // standard error
    double after_signal_s = -1;  // seconds from the signal to the end, when one was sent
    long max_rss_kb = 0;         // peak resident memory of the program
};

// A signal sent to the program a while after it started.
struct Interrupt {
    int signal = 0;  // 0: none
    int after_ms = 0;
    std::string once_exists;   // and not before this path exists, when given
    std::string once_printed;  // and not before standard output holds this, when given
    int then_ms = 0;           // and this long after the conditions above first held
};

// A fresh directory under TMPDIR, removed with its contents when the object
// goes away.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> entries() const;

  private:
    std::string path_;
};

// Runs program with args (args[0] is not the program name) in dir, with an
// optional timeout in seconds after which the child is killed, and an
// optional list of extra environment entries ("NAME=value").
RunResult run(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
              int timeout_s = 120, const std::vector<std::string> &env = {}, Interrupt interrupt = {});

// Shorthands for the two programs of the project.
RunResult run_tamvel(const std::vector<std::string> &args, const std::string &dir, int timeout_s = 120);
RunResult run_kestro(const std::vector<std::string> &args, const std::string &dir, int timeout_s = 120);
// tamvel on a kernel without io_uring (a seccomp filter refuses its calls):
// -k and -H then stop the run once the options are read.
RunResult run_tamvel_without_io_uring(const std::vector<std::string> &args, const std::string &dir,
                                      int timeout_s = 120);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
bool file_exists(const std::string &path);

}  // namespace testsupport
