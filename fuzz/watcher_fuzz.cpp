// libFuzzer target for the watcher's end of the watcher protocol: the input is
// what a door (or anything else listening on the socket) sends. What the
// watcher makes of it must not depend on how the stream is cut into reads;
// cursors and rows stay on the screen; a refusal or a broken stream gives one
// line of printable ASCII, so nothing the other end sends reaches the
// terminal as a control sequence; nothing is taken after the end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/watch/watch_proto.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "watcher's end: %s\n", what);
    std::abort();
}

// Everything the watcher was handed, as one text.
struct Record : WatchWatcherEvents {
    std::string log;
    void frame(const uint8_t* cells, int col, int row, uint16_t shape) override {
        check(col >= 1 && col <= 80 && row >= 1 && row <= 25, "cursor off the screen");
        log += 'F' + std::to_string(col) + ',' + std::to_string(row) + ',' + std::to_string(shape);
        log.append(reinterpret_cast<const char*>(cells), WATCH_CELLS);
    }
    void bell() override { log += 'G'; }
    void shell(int rows) override {
        check(rows >= 0 && rows <= 25, "window rows off the screen");
        log += 'S' + std::to_string(rows);
    }
    void output(const uint8_t* b, size_t n) override {
        check(n > 0 && n <= WATCH_PAYLOAD_MAX, "output chunk out of bounds");
        log += 'O';
        log.append(reinterpret_cast<const char*>(b), n);
    }
    void ended() override { log += 'E'; }
};

struct Outcome {
    std::string log;
    bool more;
    bool bye;
    std::string refusal;
};

Outcome take(const uint8_t* in, size_t n, size_t chunk) {
    static WatchWatcherIn conn;
    watch_watcher_init(conn);
    Record rec;
    bool more = true;
    for (size_t at = 0; at < n; at += chunk) {
        const size_t len = n - at < chunk ? n - at : chunk;
        const size_t before = rec.log.size();
        const bool now = watch_watcher_take(conn, in + at, len, rec);
        if (!more) check(!now && rec.log.size() == before, "a stream that ended was taken again");
        more = more && now;
    }
    check(!(conn.bye && !conn.refusal.empty()), "both a BYE and a refusal");
    check(more == (!conn.bye && conn.refusal.empty()), "verdict and reason disagree");
    check(conn.refusal.size() <= 203, "refusal too long");
    for (char c : conn.refusal) check(c >= 0x20 && c < 0x7F, "refusal not printable ASCII");
    return {rec.log, more, conn.bye, conn.refusal};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Outcome whole = take(data, size, size ? size : 1);
    const size_t chunk = size ? 1 + data[0] % 23 : 1;
    const Outcome cut = take(data, size, chunk);
    check(whole.more == cut.more && whole.bye == cut.bye, "verdict depends on the reads");
    check(whole.refusal == cut.refusal, "reason depends on the reads");
    check(whole.log == cut.log, "events depend on the reads");
    return 0;
}
