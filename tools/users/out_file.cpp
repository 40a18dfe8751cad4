// Whole-file replacement of the door's users file.
#include "tools/users/out_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/fd/fd_io.h"

namespace {

constexpr size_t FLUSH_AT = 256 * USERS_REC_LEN;  // 64 KB written at a time

// The temporary file of the export under way, for the signal handler.
struct PendingTemp {
    char path[4096];                // its path, zero-ended
    volatile sig_atomic_t set = 0;  // 1 while the file is there
};
PendingTemp pending;

// Remembers or forgets the temporary file for the signal handler.
void pending_set(const std::string& path) {
    pending.set = 0;
    if (path.empty() || path.size() >= sizeof pending.path) return;
    std::memcpy(pending.path, path.c_str(), path.size() + 1);
    pending.set = 1;
}

// Removes the temporary file, then ends the program by the same signal.
void on_signal(int sig) {
    if (pending.set) ::unlink(pending.path);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// A file-size limit reached: the write itself then fails with EFBIG, which is
// reported as a write fault like any other.
void on_size_limit(int) {}

// Every signal whose default action ends the program, but for SIGKILL and
// SIGSTOP, which no handler sees, and SIGXFSZ, which a write reports.
sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig :
         {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
          SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS})
        sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
    return set;
}

// The directory part of a path ("." for a bare name).
std::string dir_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool flush(OutFile& f, std::string& err) {
    if (f.buf.empty()) return true;
    if (!fd_write_all(f.fd, f.buf.data(), f.buf.size())) {
        const int e = errno ? errno : EIO;
        err = f.temp + ": cannot write: " + std::strerror(e);
        if (e == EFBIG) err += " (the file-size limit, ulimit -f)";
        return false;
    }
    f.buf.clear();
    return true;
}

}  // namespace

// A temporary file ".NAME.XXXXXX" in OUT's directory, with OUT's permissions.
bool out_open(OutFile& f, const std::string& path, std::string& err) {
    f = OutFile{};
    f.path = path;
    if (path.empty() || path.back() == '/') {
        err = "'" + path + "': the output needs a file name";
        return false;
    }
    const std::string dir = dir_of(path);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        err = path + ": directory " + dir + " " + (errno == ENOENT ? "does not exist" : std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        err = path + ": " + dir + " is not a directory";
        return false;
    }
    gid_t group = static_cast<gid_t>(-1);
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            err = path + ": not a regular file";
            return false;
        }
        f.mode = st.st_mode & 07777;
        group = st.st_gid;
    } else if (errno != ENOENT) {
        err = path + ": " + std::strerror(errno);
        return false;
    }

    // The ending signals wait while the file is made and not yet known to
    // their handler, so none can leave it behind.
    const sigset_t ending = ending_signals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &ending, &before);
    std::string temp = dir + "/." + base_of(path) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    const int made_errno = errno;
    if (fd >= 0) pending_set(temp);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
        err = path + ": cannot make a temporary file in " + dir + ": " + std::strerror(made_errno);
        return false;
    }
    f.fd = fd;
    f.temp = temp;
    // The group too, where this user may give it, so a door reading through
    // the group still can.
    if (group != static_cast<gid_t>(-1) && ::fchown(fd, static_cast<uid_t>(-1), group) != 0) {
        // Not this user's to give: the file keeps the group it was made with.
    }
    if (::fchmod(fd, f.mode) != 0) {
        err = f.temp + ": cannot set permissions: " + std::strerror(errno);
        out_abort(f);
        return false;
    }
    f.buf.reserve(FLUSH_AT);
    return true;
}

// Buffers the record; writes out every 64 KB.
bool out_add(OutFile& f, const uint8_t rec[USERS_REC_LEN], std::string& err) {
    f.buf.insert(f.buf.end(), rec, rec + USERS_REC_LEN);
    ++f.records;
    if (f.buf.size() >= FLUSH_AT) return flush(f, err);
    return true;
}

// Flush, fsync, close, rename, then sync the directory so the rename lasts.
bool out_commit(OutFile& f, std::string& err) {
    if (!flush(f, err)) return false;
    if (::fsync(f.fd) != 0) {
        err = f.temp + ": cannot write: " + std::strerror(errno);
        return false;
    }
    const int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) {
        err = f.temp + ": cannot write: " + std::strerror(errno);
        return false;
    }
    if (::rename(f.temp.c_str(), f.path.c_str()) != 0) {
        err = f.path + ": cannot replace it: " + std::strerror(errno);
        return false;
    }
    f.temp.clear();
    pending_set("");
    const int dfd = ::open(dir_of(f.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Closes and removes the temporary file, if one is there.
void out_abort(OutFile& f) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    if (!f.temp.empty()) ::unlink(f.temp.c_str());
    f.temp.clear();
    pending_set("");
    f.buf.clear();
}

// The handler for the signals that end the program by default. A signal that
// is ignored (SIGHUP under nohup) or already has a handler (a sanitizer's
// SIGSEGV) is left so.
void out_remove_on_signals() {
    const sigset_t ending = ending_signals();
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sa.sa_mask = ending;  // one handler at a time
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
        if (sigismember(&ending, sig) != 1) continue;
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
        ::sigaction(sig, &sa, nullptr);
    }
    struct sigaction size {};
    size.sa_handler = on_size_limit;
    sigemptyset(&size.sa_mask);
    struct sigaction old {};
    if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL)
        ::sigaction(SIGXFSZ, &size, nullptr);
}
