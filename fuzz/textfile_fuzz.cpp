// libFuzzer target for the text-file reader: the input is a text file, read
// with a mix of line, number and skip reads chosen by its first byte. Every
// read must give what a plain model of the reading rules gives, across the
// reader's buffer refills, and a failed or finished file must stay quiet.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/services/dos.h"
#include "platform/services/dosfile.h"
#include "platform/fake/fake_pc.h"
#include "tests/support/fuzz_setup.h"

namespace {

std::string g_dir;  // temporary directory holding the file, the PC's current directory

// Stop the run with a report the fuzzer keeps.
void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "text file reader: %s\n", what);
    abort();
}

// The reading rules over a whole file in memory.
struct Model {
    std::string bytes;   // the file
    size_t pos = 0;      // next unread byte
    bool done = false;   // Ctrl-Z or the end was reached
    uint16_t error = 0;  // first failure

    // The next byte, or -1 at Ctrl-Z or the end (for good).
    int peek() {
        if (done) return -1;
        if (pos >= bytes.size() || bytes[pos] == 0x1A) {
            done = true;
            return -1;
        }
        return static_cast<uint8_t>(bytes[pos]);
    }
    // Past the rest of the line and its end (CR, CR LF or LF).
    void skip_line() {
        for (int c = peek(); c >= 0; c = peek()) {
            ++pos;
            if (c == '\n') return;
            if (c != '\r') continue;
            if (peek() == '\n') ++pos;
            return;
        }
    }
    // One line, cut to 255.
    std::string line() {
        std::string out;
        if (error) return out;
        for (int c = peek(); c >= 0; c = peek()) {
            ++pos;
            if (c == '\n') return out;
            if (c == '\r') {
                if (peek() == '\n') ++pos;
                return out;
            }
            if (out.size() < 255) out.push_back(static_cast<char>(c));
        }
        return out;
    }
    // One number by the text-file number rule.
    int32_t number() {
        if (error) return 0;
        int c = peek();
        while (c >= 0 && c <= 32) {
            ++pos;
            c = peek();
        }
        if (c < 0) return 0;
        std::string run;
        while (c > 32) {
            ++pos;
            run.push_back(static_cast<char>(c));
            c = peek();
        }
        run.resize(run.size() < 32 ? run.size() : 32);
        int64_t v = 0;
        if (!convert(run, v)) {
            error = RT_INVALID_NUMERIC;
            return 0;
        }
        skip_line();
        return static_cast<int32_t>(v);
    }
    // Sign, then decimal or "$" and hex digits, within signed 32 bits.
    static bool convert(const std::string& s, int64_t& v) {
        size_t i = 0;
        bool neg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
        int base = 10;
        if (i < s.size() && s[i] == '$') {
            base = 16;
            ++i;
        }
        if (i == s.size()) return false;
        int64_t mag = 0;
        for (; i < s.size(); ++i) {
            int d = -1;
            char c = s[i];
            if (c >= '0' && c <= '9') d = c - '0';
            if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) return false;
            mag = mag * base + d;
            if (mag > (neg ? 2147483648LL : 2147483647LL)) return false;
        }
        v = neg ? -mag : mag;
        return true;
    }
};

}  // namespace

// Make the directory once for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dir = test_support::fuzz_run_dir();
    fake::reset();
    fake::set_cwd(g_dir);
    return 0;
}

// One file, read to its end and past it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint32_t ops = data[0] * 2654435761u + 1;  // the read sequence, two bits a read
    Model m;
    m.bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        std::ofstream out(g_dir + "/fuzz.txt", std::ios::binary | std::ios::trunc);
        out.write(m.bytes.data(), static_cast<std::streamsize>(m.bytes.size()));
    }
    TextFile f;
    check(txt_open(f, ss_make("FUZZ.TXT")) == 0, "open failed");
    // Enough reads to pass the end: each read not at the end takes one byte at least.
    const size_t reads = m.bytes.size() + 4;
    for (size_t i = 0; i < reads; ++i) {
        const uint32_t op = (ops >> ((i % 16) * 2)) & 3;
        if (i % 16 == 15) ops = ops * 1103515245u + 12345u;
        if (op == 0 || op == 3) {
            ShortString got;
            txt_read_line(f, got);
            const std::string want = m.line();
            check(std::string(got.s, got.len) == want, "line differs");
        }
        if (op == 1) {
            int32_t got = -7;
            txt_read_number(f, got);
            check(got == m.number(), "number differs");
        }
        if (op == 2) {
            txt_skip_line(f);
            if (!m.error) m.skip_line();
        }
        check(f.error == m.error, "error differs");
    }
    check(m.done || m.error, "reads did not reach the end");
    check(txt_close(f) == 0, "close failed");
    check(txt_close(f) == RT_FILE_NOT_OPEN, "second close did not fail");
    return 0;
}
