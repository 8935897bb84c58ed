// What a results document says of the run before its first test: the
// machine, the test directory, the settings and the files under test.
#include "tamvel/results/run_setup.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "common/system_probe.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/long_options.h"
#include "tamvel/measure/clocks.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/transfer/async_engine.h"

using nlohmann::json;

// Turns the global option variables and a few system probes into the JSON values of a run_setup.
// gather_run_setup drives it: plan_files first works out the file size and count, the machine and
// directory are probed next, settings_of records the options, and the plan is then weighed against
// available memory for each file entry. warn_page_cache makes the same comparison from figures its
// caller passes in. Since the options are read straight from globals, they must have their final
// values before any of this is called.
const char *rate_unit() { return MS_flag ? "us/op" : OPS_flag ? "ops/s" : "KB/s"; }

// "3.311" of "Version $Revision: 3.311 $"; empty when there is no such word.
std::string version_number(const std::string &v) {
    const size_t at = v.find("Revision:");
    if (at == std::string::npos) return "";
    // The 9 is the length of "Revision:". In "Version $Revision: 3.311 $" the word starts at 9,
    // the search resumes at 18, and the number runs from 19 up to the space at 24.
    size_t b = v.find_first_not_of(' ', at + 9);
    if (b == std::string::npos) return "";
    size_t e = v.find_first_of(" $", b);
    return v.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

namespace {

// 0 when /proc/meminfo has no such line.
long long meminfo(const char *key) { return std::max(0LL, fsbench::meminfo_bytes(key)); }

// The directory a test file name lies in.
std::string dir_of(const char *name) {
    const char *slash = strrchr(name, '/');
    if (!slash) return ".";
    // A slash in first place means the root; the general case below would give an empty string.
    if (slash == name) return "/";
    return std::string(name, slash);
}

const char *first_test_file() { return trflag ? filearray[0] : filename; }

// The largest file of the run and how many are under test at once, from
// the settings as the run will use them.
void plan_files(run_setup &out) {
    long long &planned_file_bytes = out.planned_file_bytes;
    long long &planned_files = out.planned_files;
    if (trflag) {
        const bool traj_sized = (w_traj_flag && w_traj_fsize != 0) || (r_traj_flag && r_traj_fsize != 0);
        // Throughput files are 512 KB each unless a size was set, by option or by a trajectory
        // file.
        long long kb = (sflag || traj_sized) ? kilobytes64 : 512;
        // An aggregate size is divided among the smallest stream count, which gives the largest
        // share: 1000 KB over 2 to 4 streams plans 500 KB.
        if (aggflag && mint > 0) kb = orig_size / mint;
        const long long rec = rflag ? reclen : 4096;
        // Rounded down to whole records: 100 KB in 65536-byte records is 102400 / 65536 = 1
        // record, so 65536 bytes. The test on rec avoids a division by zero.
        planned_file_bytes = rec > 0 ? mul64(kb, 1024) / rec * rec : mul64(kb, 1024);
        planned_files = share_file ? 1 : maxt;
        return;
    }
    planned_files = 1;
    if (!aflag) {
        planned_file_bytes = mul64(kilobytes64, 1024);
        return;
    }
    long long largest = 0;
    // Listed sizes may come in any order, so the maximum is searched for.
    if (s_count > 1) {
        for (int i = 0; i < s_count; i++) largest = std::max(largest, s_range[i]);
    } else {
        const long long lo = nflag ? minimum_file_size : min_file_size;
        const long long hi = gflag ? maximum_file_size : max_file_size;
        // Follows the sizes by multiplication, so the largest can lie below the upper limit: 64 to
        // 1000 with multiplier 2 ends at 512. A start of zero would never grow, hence v > 0.
        for (long long v = lo; v > 0 && v <= hi; v *= multiplier) {
            largest = v;
            // Checked before the loop multiplies, because signed overflow is undefined.
            if (v > INT64_MAX / multiplier) break;
        }
    }
    planned_file_bytes = mul64(largest, 1024);
}

json settings_of() {
    json s;
    // The cluster case has to be tested first, or a master with trflag set would be recorded as
    // plain throughput.
    s["mode"] = (distributed && master_tamvel) ? "cluster" : trflag ? "throughput" : aflag ? "auto" : "single";
    s["unit"] = rate_unit();
    s["direct_io"] = direct_flag != 0;
    s["unbuffered"] = unbuffered != 0;
    s["include_flush"] = include_flush != 0;
    s["include_close"] = include_close != 0;
    s["sync_writes"] = oflag != 0;
    s["dsync_writes"] = odsync != 0;
    s["mmap"] = mmapflag != 0;
    s["no_retest"] = noretest != 0;
    s["cpu_accounting"] = cpuutilflag != 0;
    s["latency_files"] = Q_flag != 0;
    s["stonewall"] = xflag == 0;
    // How the records move: one blocking call each, or the ring of -k and -H.
    s["io_engine"] = async_flag ? "io_uring" : "sync";
    s["iodepth"] = async_flag ? async_depth(depth) : 1;
    // Phases bounded by time: the window's length and the untimed ramp.
    if (runtime_seconds > 0) {
        s["runtime"] = runtime_seconds;
        s["ramp"] = ramp_seconds;
    }
    if (shift_reads) s["shift_reads"] = true;
    if (trflag) s["streams_kind"] = distributed ? "hosts" : use_thread ? "threads" : "processes";
    json tests = json::array();
    // Without a selection all nine tests, 0 to 8, are listed.
    for (int n = 0; n <= 8; n++)
        if (!include_tflag || include_test[n]) tests.push_back(n);
    s["tests"] = tests;
    return s;
}

}  // namespace

run_setup gather_run_setup() {
    run_setup out;
    plan_files(out);
    const long long planned_file_bytes = out.planned_file_bytes, planned_files = out.planned_files;
    json sys;
    sys["memory_bytes"] = meminfo("MemTotal");
    sys["available_memory_bytes"] = meminfo("MemAvailable");
    sys["page_size"] = static_cast<long long>(sysconf(_SC_PAGESIZE));
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 when it cannot tell; the key is then left out rather than given a false
    // count.
    if (cpus > 0) sys["cpus"] = cpus;
    if (const long usable = fsbench::usable_cpus(); usable > 0) sys["usable_cpus"] = usable;
    struct utsname u;
    if (uname(&u) == 0) sys["kernel"] = u.release;

    json td;
    const std::string dir = dir_of(first_test_file());
    // The full path, so that runs from different directories compare.
    char *full = realpath(dir.c_str(), nullptr);
    // realpath returns null on failure, and the directory is then recorded as it was given. Its
    // buffer belongs to the caller, and free accepts null.
    td["path"] = full ? std::string(full) : dir;
    free(full);
    struct statvfs vfs;
    td["filesystem_type"] = fsbench::filesystem_type(dir.c_str());
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Both are
    // widened before the multiplication, and a failed call gives 0.
    td["free_bytes"] = statvfs(dir.c_str(), &vfs) == 0
                           ? static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_frsize)
                           : 0LL;
    out.test_directory = td;
    out.settings = settings_of();

    // A cluster's files are on its clients, whose memory is not this one's.
    json files = json::array();
    // Has to be read before sys is moved into the result below.
    const long long avail = sys["available_memory_bytes"].get<long long>();
    // In a distributed run the files array stays empty.
    if (!distributed) {
        if (trflag) {
            char name[NAME_LEN];
            // Each entry is judged by the total of all the files, as they are under test together:
            // four files of 1 GiB with 3 GiB available are each marked as not fitting. At most
            // MAXSTREAMS entries are listed, while the total still counts every planned file.
            for (long long i = 0; i < planned_files && i < MAXSTREAMS; i++) {
                snprintf(name, sizeof name, "%s.DUMMY.%lld", fflag ? filename : filearray[i], i);
                files.push_back({{"name", fflag ? filename : name},
                                 {"size_bytes", planned_file_bytes},
                                 {"fits_in_page_cache", planned_file_bytes * planned_files <= avail}});
            }
        } else {
            files.push_back({{"name", filename},
                             {"size_bytes", planned_file_bytes},
                             {"fits_in_page_cache", planned_file_bytes <= avail}});
        }
    }
    out.system = std::move(sys);
    out.files = std::move(files);
    return out;
}

void warn_page_cache(long long avail, long long planned_file_bytes, long long planned_files) {
    if (quiet_warnings || direct_flag || unbuffered || distributed || client_tamvel) return;
    const long long total = planned_file_bytes * planned_files;
    // A planned size of zero means there is nothing to judge, and its total would otherwise pass
    // as fitting. A total exactly equal to the available memory still warns.
    if (planned_file_bytes <= 0 || avail <= 0 || total > avail) return;
    const double gb = static_cast<double>(avail) / (1024.0 * 1024.0 * 1024.0);
    if (planned_files > 1)
        fprintf(stderr,
                "tamvel: warning: the %lld test files (%lld KB each) fit in the %.1f GiB of available "
                "memory: read and re-read rates measure the page cache, not the device; use -I "
                "(direct I/O) or files larger than memory.\n",
                planned_files, planned_file_bytes / 1024, gb);
    else
        fprintf(stderr,
                "tamvel: warning: the test file (%lld KB) fits in the %.1f GiB of available memory: "
                "read and re-read rates measure the page cache, not the device; use -I (direct I/O) "
                "or a file larger than memory.\n",
                planned_file_bytes / 1024, gb);
}
