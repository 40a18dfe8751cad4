// libFuzzer target for the key decoder: the input is what a terminal sends,
// in bursts with pauses between them. The keys must not depend on how a burst
// is cut into reads, nothing may stay pending once the terminal has been quiet
// long enough, and a pending sequence never outgrows its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/linux/screen/keys.h"

namespace {

// Every key decoded, in order.
struct Keys {
    std::vector<PcKey> got;
};

// The sink: keep the key.
void keep(void* ctx, const PcKey& k) { static_cast<Keys*>(ctx)->got.push_back(k); }

// Stop the run with a report the fuzzer keeps.
void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "key decoder: %s\n", what);
    std::abort();
}

// Two key lists are the same keys.
bool same(const std::vector<PcKey>& a, const std::vector<PcKey>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].is_break != b[i].is_break) return false;
        if (a[i].is_break) continue;
        if (a[i].code != b[i].code || a[i].scan != b[i].scan) return false;
    }
    return true;
}

// A decoder with a few sequences of the running terminal's own.
void make(KeyDecoder& d) {
    keys_init(d);
    keys_add_sequence(d, "\033[1;5A", 0, 141);
    keys_add_sequence(d, "\033[1;3D", 0, 155);
    keys_add_sequence(d, "\033[Z", 0, 15);
}

// The pending state is within its buffers.
void check_bounds(const KeyDecoder& d) {
    check(d.esc_len <= KEY_SEQ_MAX, "escape sequence past its buffer");
    check(d.utf8_len <= 4 && d.utf8_need <= 4, "UTF-8 character past its buffer");
}

}  // namespace

// Input: bursts, each a head byte (low four bits: length; high four: the pause
// before it, in steps of 10 ms) and that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static KeyDecoder whole;
    static KeyDecoder single;
    make(whole);
    make(single);
    Keys a;
    Keys b;
    uint64_t now = 1000000;
    size_t i = 0;
    while (i < size) {
        const uint8_t head = data[i++];
        size_t n = head & 15u;
        if (n > size - i) n = size - i;
        now += (head >> 4) * 10000u;
        keys_idle(whole, now, keep, &a);
        keys_idle(single, now, keep, &b);
        // The burst in one read, and byte by byte at the same moment; the host
        // feeds only reads that brought bytes.
        if (n > 0) keys_feed(whole, data + i, n, now, keep, &a);
        for (size_t k = 0; k < n; ++k) keys_feed(single, data + i + k, 1, now, keep, &b);
        i += n;
        check_bounds(whole);
        check_bounds(single);
        check(same(a.got, b.got), "keys depend on how the bytes were read");
        const uint64_t due = keys_deadline(whole);
        check(due == 0 || due > now, "deadline already passed");
    }
    now += KEY_ESC_WAIT_US;
    keys_idle(whole, now, keep, &a);
    keys_idle(single, now, keep, &b);
    check(keys_deadline(whole) == 0 && keys_deadline(single) == 0, "still pending after a quiet time");
    check(same(a.got, b.got), "keys depend on how the bytes were read");
    for (const PcKey& k : a.got) check(k.is_break || k.code != 0 || k.scan != 0, "a key of nothing");
    return 0;
}
