// A small file system mounted for one test (tmpfs, ramfs) and unmounted when
// the object goes away, also when the test fails half-way. Mounting needs
// root: a test checks ok() and skips with a clear line otherwise.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace testsupport {

class ScratchMount {
  public:
    // Mounts a file system of type (with its options) on a new directory at
    // path.
    ScratchMount(const std::string &path, const char *type, const char *options = "") : path_(path) {
        if (mkdir(path.c_str(), 0755) != 0) return;
        ok_ = mount(type, path.c_str(), type, 0, options) == 0;
    }
    ~ScratchMount() {
        if (ok_) umount2(path_.c_str(), MNT_DETACH);
        rmdir(path_.c_str());
    }
    ScratchMount(const ScratchMount &) = delete;
    ScratchMount &operator=(const ScratchMount &) = delete;

    bool ok() const { return ok_; }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

    // The line a test skips with when it cannot mount.
    static const char *skip_reason() {
        return geteuid() == 0 ? "cannot mount a scratch file system here" : "needs root to mount a scratch file system";
    }

  private:
    std::string path_;
    bool ok_ = false;
};

}  // namespace testsupport
