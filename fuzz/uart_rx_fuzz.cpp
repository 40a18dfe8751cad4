// The receive path from the caller's line through the emulated 16550 and 8259
// into the driver's ring, with XON/XOFF: every byte but XON and XOFF arrives,
// in order, and the pause follows the last byte received.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include "door/serial/com.h"
#include "platform/words/backend.h"
#include "platform/machine/machine.h"
#include "tests/support/door_test.h"

namespace {

constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

// Stop the run with a crash the fuzzer reports.
void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

// Input: byte 0 picks the FIFO level, byte 1 the rate; then chunks, each a
// length byte (low five bits) and that many bytes the caller sends at once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr int16_t LEVELS[8] = {0, 1, 4, 8, 14, 14, 2, 0};
    static constexpr int32_t RATES[4] = {2400, 19200, 115200, 300};
    if (size < 2) return 0;
    door_test_reset();
    fake::Line& line = fake::line(1);
    com_open(1);
    com_set_params(RATES[data[1] & 3], 8, 0, 1);
    com_set_fifo(LEVELS[data[0] & 7]);

    std::string expected;  // bytes sent and not yet taken from the ring
    bool paused = false;   // what the last byte sent leaves the pause at
    bool any = false;      // a byte was sent at all
    size_t i = 2;
    while (i < size) {
        size_t n = data[i++] & 31u;
        if (n > size - i) n = size - i;
        std::string chunk(reinterpret_cast<const char*>(data + i), n);
        i += n;
        line.feed(chunk);
        for (char c : chunk) {
            uint8_t b = static_cast<uint8_t>(c);
            any = true;
            paused = b == XOFF;
            if (b != XON && b != XOFF) expected.push_back(c);
        }
        // A service point for each byte (the FIFO may be off), then long enough for
        // the FIFO's time-out at the slowest rate's four characters.
        for (size_t round = 0; round < n + 12; round++) {
            fake::advance_ms(40);
            pc_service();
        }
        std::string got;
        while (com_char_ready()) got.push_back(static_cast<char>(com_read_char()));
        check(got == expected);
        expected.clear();
        if (any) check(com.tx_paused == paused);
    }
    check(com_read_char() == 255);
    com_close();
    return 0;
}
