// libFuzzer target for the door's end of the watcher protocol: the input is
// what a peerscope-watch (or anything else that connects) sends. What the door
// makes of it must not depend on how the stream is cut into reads; keys,
// typing and sizes stay within the protocol's bounds; a broken stream gives a
// one-line reason and nothing after it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/watch/watch_proto.h"

namespace {

// Stop the run with a report the fuzzer keeps.
void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "watcher protocol: %s\n", what);
    std::abort();
}

// Everything the door was handed, as one text.
struct Record : WatchDoorEvents {
    std::string log;
    void key(const PcKey& k) override {
        log += 'K';
        log += static_cast<char>(k.code);
        log += static_cast<char>(k.scan);
        log += k.is_break ? 'b' : '-';
    }
    void input(const uint8_t* b, size_t n) override {
        check(n > 0 && n <= WATCH_CHUNK_MAX, "typing chunk out of bounds");
        log += 'I';
        log.append(reinterpret_cast<const char*>(b), n);
    }
    void size(int cols, int rows) override {
        check(cols >= 1 && cols <= 1000 && rows >= 1 && rows <= 1000, "size out of bounds");
        log += 'Z' + std::to_string(cols) + 'x' + std::to_string(rows);
    }
};

// Take the stream in reads of chunk bytes; the record, the verdict, the reason.
struct Outcome {
    std::string log;
    bool ok;
    std::string why;
};
Outcome take(const uint8_t* in, size_t n, size_t chunk) {
    static WatchDoorIn conn;
    watch_door_init(conn);
    Record rec;
    bool ok = true;
    for (size_t at = 0; at < n; at += chunk) {
        size_t len = n - at < chunk ? n - at : chunk;
        bool now = watch_door_take(conn, in + at, len, rec);
        if (!ok) check(!now, "a broken stream was taken again");
        ok = ok && now;
    }
    size_t why_len = strnlen(conn.why, sizeof conn.why);
    check(why_len < sizeof conn.why, "reason not terminated");
    std::string why(conn.why, why_len);
    check(ok == why.empty(), "verdict and reason disagree");
    check(why.find('\n') == std::string::npos && why.find('\r') == std::string::npos, "reason not one line");
    return {rec.log, ok, why};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Outcome whole = take(data, size, size ? size : 1);
    size_t chunk = size ? 1 + data[0] % 17 : 1;
    Outcome cut = take(data, size, chunk);
    check(whole.ok == cut.ok, "verdict depends on the reads");
    check(whole.why == cut.why, "reason depends on the reads");
    // Messages before a fault are handed over, in order, however the stream came.
    check(whole.log == cut.log, "events depend on the reads");
    return 0;
}
