// The live users file: a user base read on a thread of its own at every open,
// a block of records at a time, while the door's main thread goes on serving
// the caller and searching the blocks already read.
#include "platform/linux/users/live_users.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux/run/diag.h"
#include "platform/linux/run/wake.h"
#include "platform/words/doserror.h"

namespace {

constexpr size_t BLOCK_RECORDS = 256;  // records handed to the door at a time: 64 KB
constexpr size_t BLOCK_BYTES = BLOCK_RECORDS * USERS_REC_LEN;
constexpr size_t BLOCKS_AHEAD = 2;  // blocks read ahead of the door's reading, at most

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
    case ReadFault::cut:
    case ReadFault::cancelled:
        return DOS_ACCESS_DENIED;
    }
    return DOS_ACCESS_DENIED;
}

// One open of the users file: the user base read on a thread started at the
// open. The records go to the door in blocks; the reader waits while the door
// has BLOCKS_AHEAD of them unread, and a block the door has read past is
// given back, so the memory held is a few blocks at any size of the base.
// The open ends once the first block is there or the read is over: a fault
// before that fails the open, one after it fails the door's read past the
// records read before it; either goes to the diagnostics. A base that got
// shorter while it was read fails the read where its record is gone, first
// block or not, as a users file cut short during a search does.
class LiveUsersFile final : public HostVirtualFile, private RecordSink {
public:
    explicit LiveUsersFile(const LiveUsersConfig& config) : config_(config) {
        config_.opts.cancel = &cancel_;
        block_.reserve(BLOCK_BYTES);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            host_diag("PEERSCOPE_USERS: %s: cannot read it now: %s", config_.source.c_str(), e.what());
            error_ = DOS_ACCESS_DENIED;
            over_ = true;
        }
    }
    // A read still under way is stopped and waited for: it gives up at its
    // next record, lock attempt or block.
    ~LiveUsersFile() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancel_.store(true, std::memory_order_relaxed);
        }
        room_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    bool ready() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return over_ || made_ > 0;
    }
    uint16_t error() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }
    // The blocks wholly before at are given back, and the reader may go on.
    void read_past(uint64_t at) override {
        bool freed = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            past_ = std::max(past_, at);
            freed = give_back();
        }
        if (freed) room_.notify_all();
    }
    MadeBytes read(uint64_t at, uint8_t* buf, size_t n, size_t& got) override {
        got = 0;
        std::lock_guard<std::mutex> lock(mutex_);
        if (at < kept_from_) return MadeBytes::fault;
        if (at >= made_) return failed_ ? MadeBytes::fault : over_ ? MadeBytes::end : MadeBytes::later;
        uint64_t from = kept_from_;
        for (const std::vector<uint8_t>& b : blocks_) {
            if (got == n) break;
            const uint64_t end = from + b.size();
            if (at + got < end) {
                const size_t ofs = static_cast<size_t>(at + got - from);
                const size_t take = std::min(n - got, b.size() - ofs);
                std::memcpy(buf + got, b.data() + ofs, take);
                got += take;
            }
            from = end;
        }
        return MadeBytes::some;
    }

private:
    // Under the lock: the blocks wholly before past_ go to spare_. True when any did.
    bool give_back() {
        bool freed = false;
        while (!blocks_.empty() && kept_from_ + blocks_.front().size() <= past_) {
            kept_from_ += blocks_.front().size();
            spare_.push_back(std::move(blocks_.front()));
            blocks_.pop_front();
            freed = true;
        }
        return freed;
    }

    bool add(const uint8_t rec[USERS_REC_LEN], std::string& err) override {
        block_.insert(block_.end(), rec, rec + USERS_REC_LEN);
        return block_.size() < BLOCK_BYTES || hand_on(err);
    }

    // Hands the block being filled to the door, once it has room for it.
    bool hand_on(std::string& err) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Blocks handed on after the door read past them are given back here.
            give_back();
            room_.wait(lock,
                       [this] { return cancel_.load(std::memory_order_relaxed) || blocks_.size() < BLOCKS_AHEAD; });
            if (cancel_.load(std::memory_order_relaxed)) {
                err = config_.source + ": the read was stopped";
                return false;
            }
            made_ += block_.size();
            blocks_.push_back(std::move(block_));
            give_back();
            // The next block in the room of one read past, when there is one.
            if (!spare_.empty()) {
                block_ = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        block_.clear();
        block_.reserve(BLOCK_BYTES);
        host_wake();
        return true;
    }

    void run() {
        ExportStats stats;
        std::string err;
        bool ok = users_read(config_.base, config_.source, config_.opts, *this, stats, err);
        if (ok && !block_.empty()) ok = hand_on(err);
        if (!ok && stats.fault == ReadFault::none)
            stats.fault = export_cancelled(config_.opts) ? ReadFault::cancelled : ReadFault::unreadable;
        // The open stands: the records read before the fault go to the door too.
        const bool opens = made_ > 0 || stats.fault == ReadFault::cut;
        std::string ignored;
        if (!ok && opens && stats.fault != ReadFault::cancelled && !block_.empty()) hand_on(ignored);
        if (!ok && stats.fault != ReadFault::cancelled) host_diag("PEERSCOPE_USERS: %s", err.c_str());
        if (ok && stats.skipped > 0) {
            host_diag("PEERSCOPE_USERS: %s: %llu record%s could not be read and %s left out (first: %s)",
                      config_.source.c_str(), static_cast<unsigned long long>(stats.skipped),
                      stats.skipped == 1 ? "" : "s", stats.skipped == 1 ? "was" : "were", stats.first_skip.c_str());
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!ok && !opens) error_ = dos_error(stats.fault);
            failed_ = !ok;
            over_ = true;
        }
        host_wake();
    }

    LiveUsersConfig config_;
    std::atomic<bool> cancel_{false};
    std::vector<uint8_t> block_;  // the block being filled; the reader's own

    std::mutex mutex_;                         // guards what follows
    std::condition_variable room_;             // a block was given back, or the read is to stop
    std::deque<std::vector<uint8_t>> blocks_;  // handed on and not yet read past
    std::vector<std::vector<uint8_t>> spare_;  // read past, their room kept for the next blocks
    uint64_t past_ = 0;                        // the door will not read before this offset again
    uint64_t kept_from_ = 0;                   // the file offset of blocks_'s first byte
    uint64_t made_ = 0;                        // bytes handed on so far
    bool over_ = false;                        // the read is over, whole or failed
    bool failed_ = false;                      // ... failed
    uint16_t error_ = 0;                       // the open's error: a fault before the first block

    std::thread thread_;
};

// Counts the records instead of keeping them.
struct CountSink final : RecordSink {
    bool add(const uint8_t*, std::string&) override { return true; }
};

// Counts the records up to the first block the door would be served, then
// stops the read: enough to tell a base that is missing, locked or unreadable
// at start without reading a large base whole at every start of the door.
struct FirstBlockSink final : RecordSink {
    explicit FirstBlockSink(std::atomic<bool>& stop) : stop_(stop) {}
    bool add(const uint8_t*, std::string&) override {
        if (++taken_ >= BLOCK_RECORDS) stop_.store(true, std::memory_order_relaxed);
        return true;
    }

private:
    std::atomic<bool>& stop_;
    size_t taken_ = 0;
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
            FirstBlockSink sink(g_probe.cancel);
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
