// The live users file: a user base read into memory on a thread of its own at
// every open, while the door's main thread goes on serving the caller.
#include "platform/linux/users/live_users.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux/run/diag.h"
#include "platform/linux/run/wake.h"
#include "platform/words/doserror.h"

namespace {

// The records, one after another, as the users file would hold them.
struct MemorySink final : RecordSink {
    std::vector<uint8_t> bytes;
    bool add(const uint8_t rec[USERS_REC_LEN], std::string&) override {
        bytes.insert(bytes.end(), rec, rec + USERS_REC_LEN);
        return true;
    }
};

// The DOS error number of a fault of the reader.
uint16_t dos_error(ReadFault fault) {
    switch (fault) {
    case ReadFault::none:
        return 0;
    case ReadFault::missing:
        return DOS_FILE_NOT_FOUND;
    case ReadFault::no_path:
        return DOS_PATH_NOT_FOUND;
    case ReadFault::locked:
    case ReadFault::unreadable:
    case ReadFault::malformed:
    case ReadFault::cancelled:
        return DOS_ACCESS_DENIED;
    }
    return DOS_ACCESS_DENIED;
}

// One open of the users file: the user base read on a thread started at the
// open; the bytes live until the file is closed.
class LiveUsersFile final : public HostVirtualFile {
public:
    explicit LiveUsersFile(const LiveUsersConfig& config) : config_(config) {
        config_.opts.cancel = &cancel_;
        try {
            thread_ = std::thread([this] { read(); });
        } catch (const std::system_error& e) {
            host_diag("PEERSCOPE_USERS: %s: cannot read it now: %s", config_.source.c_str(), e.what());
            error_ = DOS_ACCESS_DENIED;
            done_.store(true, std::memory_order_release);
        }
    }
    // A read still under way is stopped and waited for: it gives up at its
    // next record or lock attempt.
    ~LiveUsersFile() override {
        cancel_.store(true, std::memory_order_relaxed);
        if (thread_.joinable()) thread_.join();
    }
    bool done() override { return done_.load(std::memory_order_acquire); }
    uint16_t error() override { return error_; }
    const uint8_t* data() override { return sink_.bytes.data(); }
    size_t size() override { return sink_.bytes.size(); }

private:
    void read() {
        ExportStats stats;
        std::string err;
        if (!users_read(config_.base, config_.source, config_.opts, sink_, stats, err)) {
            if (stats.fault != ReadFault::cancelled) host_diag("PEERSCOPE_USERS: %s", err.c_str());
            error_ = dos_error(stats.fault);
            sink_.bytes.clear();
        } else if (stats.skipped > 0) {
            host_diag("PEERSCOPE_USERS: %s: %llu record%s could not be read and %s left out (first: %s)",
                      config_.source.c_str(), static_cast<unsigned long long>(stats.skipped),
                      stats.skipped == 1 ? "" : "s", stats.skipped == 1 ? "was" : "were", stats.first_skip.c_str());
        }
        done_.store(true, std::memory_order_release);
        host_wake();
    }

    LiveUsersConfig config_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{false};
    uint16_t error_ = 0;
    MemorySink sink_;
    std::thread thread_;
};

// Counts the records instead of keeping them.
struct CountSink final : RecordSink {
    bool add(const uint8_t*, std::string&) override { return true; }
};

// The read at start-up: once, on a thread of its own, so the door does not wait for it.
struct Probe {
    LiveUsersConfig config;
    std::atomic<bool> cancel{false};
    std::thread thread;
};
Probe g_probe;

struct LiveUsersFiles final : HostVirtualFiles {
    LiveUsersConfig config;
    HostVirtualFile* open(const std::vector<std::string>& names) override {
        if (!live_users_serves(names)) return nullptr;
        return new LiveUsersFile(config);
    }
};
LiveUsersFiles g_live;

}  // namespace

bool live_users_serves(const std::vector<std::string>& names) {
    const size_t n = names.size();
    return n >= 2 && names[n - 2] == "MWORK" && names[n - 1] == "USERS.DAT";
}

HostVirtualFiles* live_users_files(const LiveUsersConfig& config) {
    g_live.config = config;
    return &g_live;
}

bool live_users_count(const LiveUsersConfig& config, uint64_t& users, std::string& err) {
    CountSink sink;
    ExportStats stats;
    if (!users_read(config.base, config.source, config.opts, sink, stats, err)) return false;
    users = stats.written;
    return true;
}

void live_users_probe_start(const LiveUsersConfig& config) {
    if (g_probe.thread.joinable()) return;
    g_probe.config = config;
    g_probe.config.opts.cancel = &g_probe.cancel;
    try {
        g_probe.thread = std::thread([] {
            CountSink sink;
            ExportStats stats;
            std::string err;
            if (!users_read(g_probe.config.base, g_probe.config.source, g_probe.config.opts, sink, stats, err) &&
                stats.fault != ReadFault::cancelled)
                host_diag("PEERSCOPE_USERS: at start: %s; every search will end in a run-time error", err.c_str());
        });
    } catch (const std::system_error&) {
        // No thread for it now: the first search tells the same.
    }
}

void live_users_probe_stop() {
    g_probe.cancel.store(true, std::memory_order_relaxed);
    if (g_probe.thread.joinable()) g_probe.thread.join();
}
