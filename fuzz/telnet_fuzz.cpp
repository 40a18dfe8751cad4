// libFuzzer target for the telnet filter: the input is what a caller's client
// sends. Data must not depend on how it is cut into reads or on the room for
// answers, every answer must be a whole three-byte command, and the door's own
// bytes must come back unchanged through encode and a fresh filter.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/lines/telnet.h"

namespace {

// Stop the run with a report the fuzzer keeps.
void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "telnet filter: %s\n", what);
    std::abort();
}

// Answers are whole commands: IAC, a verb, an option.
void check_reply(const uint8_t* reply, size_t len, size_t cap) {
    check(len <= cap, "answer past its room");
    check(len % 3 == 0, "answer not whole commands");
    for (size_t i = 0; i < len; i += 3) {
        check(reply[i] == telnet::IAC, "answer without IAC");
        check(reply[i + 1] >= telnet::WILL && reply[i + 1] <= telnet::DONT, "answer with a bad verb");
    }
}

// Filter bytes in reads of the given size; the data that comes out.
std::string filter(const uint8_t* in, size_t n, size_t chunk, size_t reply_cap, bool greet) {
    static telnet::Filter f;
    telnet::reset(f);
    uint8_t hello[telnet::GREETING_LEN];
    if (greet) check(telnet::greeting(f, hello) <= telnet::GREETING_LEN, "greeting too long");
    std::string data;
    uint8_t out[256];
    uint8_t reply[256 * telnet::MAX_REPLY];
    for (size_t at = 0; at < n; at += chunk) {
        const size_t len = n - at < chunk ? n - at : chunk;
        size_t reply_len = 99999;
        const size_t got = telnet::receive(f, in + at, len, out, reply, reply_cap, &reply_len);
        check(got <= len, "more data than bytes");
        check_reply(reply, reply_len, reply_cap);
        data.append(reinterpret_cast<const char*>(out), got);
    }
    return data;
}

// What the caller means: the door's bytes with an LF or NUL after a CR dropped.
std::string meant(const uint8_t* in, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && in[i - 1] == '\r' && (in[i] == '\n' || in[i] == 0)) continue;
        s.push_back(static_cast<char>(in[i]));
    }
    return s;
}

}  // namespace

// Input: one byte picks the read size and the room for answers; the rest is
// the caller's stream (up to 255 bytes at a time through the filter).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = (data[0] & 63u) + 1;
    const size_t cap = (data[0] >> 6) * 3 + 1;
    const uint8_t* in = data + 1;
    const size_t n = size - 1 < 255 ? size - 1 : 255;

    const std::string whole = filter(in, n, 255, 256 * telnet::MAX_REPLY, true);
    check(filter(in, n, 1, 256 * telnet::MAX_REPLY, true) == whole, "data depends on the read size");
    check(filter(in, n, chunk, cap, true) == whole, "data depends on the room for answers");

    // The door's bytes through encode, in pieces that fit, then back.
    std::string wire;
    uint8_t buf[16];
    for (size_t at = 0; at < n;) {
        size_t room = chunk % 16 + 1;
        if (room == 1 && in[at] == telnet::IAC) room = 2;
        size_t used = 0;
        const size_t w = telnet::encode(in + at, n - at, buf, room, &used);
        check(w <= room, "encode past its room");
        check(used > 0, "encode took nothing");
        wire.append(reinterpret_cast<const char*>(buf), w);
        at += used;
    }
    const std::string back =
        filter(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), 255, 256 * telnet::MAX_REPLY, false);
    check(back == meant(in, n), "encoded bytes do not come back");
    return 0;
}
