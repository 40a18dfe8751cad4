// The serial driver against the emulated UART and 8259: opening and closing,
// divisors and line control, the receive ring, XON/XOFF, the send budget.
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include "door/core/door_state.h"
#include "door/serial/com.h"
#include "platform/services/dos.h"
#include "platform/machine/machine.h"
#include "platform/services/pcports.h"
#include "platform/run/run.h"
#include "tests/support/door_test.h"

namespace {

// Runs the com_ functions on an emulated PC and checks what they leave behind in the chip
// registers, the interrupt vectors, the global com state and the far end of the line. Received
// bytes move from line->feed through the UART into the ring only as emulated time advances and
// pc_service runs, so tests feed, settle and then drain. Sent bytes are collected from the line
// with take_output. Because the driver and the machine are global, SetUp starts every test from
// fresh(), and the table tests call it again for each case. A port has to be open before the
// setters have any effect.
constexpr double TICK_MS = 1000.0 * 65536 / 1193182;  // one BIOS tick

// A register of a UART, read as a test probe.
uint8_t reg(uint16_t base, uint16_t offset) { return pc_port_in(base + offset); }

// The divisor latch of the UART at base, read through DLAB.
uint16_t divisor_latch(uint16_t base) {
    // Setting bit 7 (DLAB) makes offsets 0 and 1 show the divisor latch instead of the data and
    // interrupt-enable registers. The saved line control value has to go back afterwards, or later
    // probes of those two offsets would still reach the latch.
    uint8_t lcr = reg(base, 3);
    pc_port_out(base + 3, lcr | 0x80);
    uint16_t d = static_cast<uint16_t>(reg(base, 0) | (reg(base, 1) << 8));
    pc_port_out(base + 3, lcr);
    return d;
}

// Another owner of a vector, to see that com_close puts it back.
void other_handler() { pc_port_out(0x20, 0x20); }

class ComTest : public ::testing::Test {
protected:
    // COM1's far end, fetched again by fresh() after each reset. Tests that open another port take
    // their own Line.
    fake::Line* line = nullptr;

    void SetUp() override { fresh(); }
    void TearDown() override {
        // The close comes before the reset, while the emulated machine still holds the vector and
        // mask that the driver changed.
        com_close();
        door_test_reset();
    }
    void fresh() {
        door_test_reset();
        line = &fake::line(1);
        // The door's clock runs from now, as door_start has it once the port
        // is set up: the send path's XOFF wait watches the door's limits.
        door.start_time = StartTime{10, 0, 0, 0};
    }
    // COM1 open at 19200 bit/s 8N1, as the door sets it up.
    void open_port() {
        // The open has to come first, since com_set_params does nothing without an open port.
        com_open(1);
        com_set_params(19200, 8, 0, 1);
    }
    // Let the emulated time move on with service points, so the FIFO's time-out
    // hands over bytes below the trigger level.
    void settle(int rounds = 8) {
        // The default of 8 rounds moves the clock 40 ms. The steps are short so that the handler
        // gets to empty the UART repeatedly during a long burst.
        for (int i = 0; i < rounds; i++) {
            fake::advance_ms(5);
            pc_service();
        }
    }
    // Everything in the ring.
    std::string drain_ring() {
        // The loop asks com_char_ready and not the value read, because com_read_char returns 255
        // both for an empty ring and for a real FFh byte.
        std::string got;
        while (com_char_ready()) got.push_back(static_cast<char>(com_read_char()));
        return got;
    }
};

TEST_F(ComTest, OpenOutsideOneToFourTouchesNothing) {
    for (int16_t port : {int16_t{0}, int16_t{5}, int16_t{-1}}) {
        SCOPED_TRACE(port);
        fresh();
        com_open(port);
        EXPECT_FALSE(com.open);
        EXPECT_EQ(dos_get_int_vec(0x0B), dos_startup_int_vec(0x0B));
        EXPECT_EQ(dos_get_int_vec(0x0C), dos_startup_int_vec(0x0C));
        EXPECT_EQ(reg(0x21, 0), 0xB8);
        // After the refused open, the setter must not reach a chip either: the line's speed stays
        // 0, and the loop below finds the four UARTs in their starting state.
        com_set_params(9600, 8, 0, 1);
        EXPECT_EQ(line->baud(), 0u);
        static const uint16_t COM_BASES[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
        for (uint16_t base : COM_BASES) {
            EXPECT_EQ(reg(base, 4), 0x03) << base;
            EXPECT_EQ(reg(base, 1), 0x00) << base;
            EXPECT_EQ(reg(base, 3), 0x00) << base;
            EXPECT_EQ(divisor_latch(base), 0) << base;
        }
    }
}

TEST_F(ComTest, OpenInstallsTheHandlerAndSetsUpTheChip) {
    // COM1 and COM3 share vector 0Ch (IRQ4, mask bit 10h), COM2 and COM4 share 0Bh (IRQ3, mask bit
    // 08h). Vector and mask bit go together: IRQ n is vector 8 + n and mask bit 1 << n.
    struct Case {
        int16_t port;
        uint16_t base;
        uint8_t vector;
        uint8_t mask_bit;
    } cases[] = {{1, 0x3F8, 0x0C, 0x10}, {2, 0x2F8, 0x0B, 0x08}, {3, 0x3E8, 0x0C, 0x10}, {4, 0x2E8, 0x0B, 0x08}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        fresh();
        fake::Line& l = fake::line(c.port);
        InterruptHandler before = dos_get_int_vec(c.vector);
        com_open(c.port);
        EXPECT_TRUE(com.open);
        EXPECT_EQ(com.base, c.base);
        EXPECT_EQ(com.vector, c.vector);
        EXPECT_EQ(com.saved_vector, before);
        EXPECT_EQ(dos_get_int_vec(c.vector), com_rx_handler);
        EXPECT_EQ(reg(c.base, 4), 0x0B) << "OUT2, RTS, DTR";
        EXPECT_EQ(reg(c.base, 1), 0x01) << "received-data interrupt only";
        // A clear bit in the 8259 mask lets the IRQ through. From the starting B8h, opening COM1
        // gives A8h and opening COM2 gives B0h, with the other bits unchanged.
        EXPECT_EQ(reg(0x21, 0), 0xB8 & ~c.mask_bit);
        // Offset 2 is the FIFO control register when written but the interrupt identification
        // register when read. There the top two bits report whether the FIFO is on.
        EXPECT_EQ(reg(c.base, 2) & 0xC0, 0xC0) << "FIFO on";
        EXPECT_TRUE(l.dtr());
        EXPECT_TRUE(l.rts());
        EXPECT_TRUE(com.cts_handshake);
        EXPECT_TRUE(com.xon_xoff);
        EXPECT_FALSE(com.tx_paused);
        EXPECT_TRUE(pc_interrupts_enabled());
        com_close();
    }
}

TEST_F(ComTest, ASecondOpenLeavesTheFirstPortAlone) {
    com_open(1);
    // With COM1 open, this call has to be refused outright. If it replaced com.base and
    // com.saved_vector, the close could no longer restore COM1.
    com_open(2);
    EXPECT_EQ(com.base, 0x3F8);
    EXPECT_EQ(com.vector, 0x0C);
    EXPECT_EQ(dos_get_int_vec(0x0B), dos_startup_int_vec(0x0B));
    EXPECT_EQ(reg(0x2F8, 4), 0x03);
    EXPECT_EQ(reg(0x2F8, 1), 0x00);
    EXPECT_EQ(reg(0x21, 0), 0xA8) << "only IRQ4 unmasked";
}

TEST_F(ComTest, CloseHandsTheLineBackWithDtrRaised) {
    for (int16_t port : {int16_t{1}, int16_t{2}}) {
        SCOPED_TRACE(port);
        fresh();
        fake::Line& l = fake::line(port);
        uint16_t base = port == 1 ? 0x3F8 : 0x2F8;
        uint8_t vector = port == 1 ? 0x0C : 0x0B;
        uint8_t mask_bit = port == 1 ? 0x10 : 0x08;
        // Installed before the open, so the vector that com_close restores differs from the
        // start-up one. A close that just put the start-up handler back would fail here.
        dos_set_int_vec(vector, other_handler);
        com_open(port);
        com_set_params(2400, 8, 0, 1);
        com_close();
        EXPECT_FALSE(com.open);
        EXPECT_EQ(reg(base, 4), 0x01) << "DTR up; RTS and OUT2 down";
        EXPECT_TRUE(l.dtr());
        EXPECT_FALSE(l.rts());
        EXPECT_EQ(reg(base, 1), 0x00);
        EXPECT_EQ(reg(0x21, 0) & mask_bit, mask_bit);
        EXPECT_EQ(dos_get_int_vec(vector), other_handler);
        EXPECT_EQ(reg(base, 2) & 0xC0, 0) << "FIFO off";
        EXPECT_TRUE(pc_interrupts_enabled());
        // A second close does nothing.
        pc_port_out(base + 4, 0x0B);
        // The modem control register was just set to 0Bh by hand. A close that ran its steps again
        // would leave 01h there, as the first one did.
        com_close();
        EXPECT_EQ(reg(base, 4), 0x0B);
    }
}

TEST_F(ComTest, DivisorIsTheTruncatedQuotientOf115200) {
    // The division drops the remainder: 115200 / 7000 is 16.46, so the latch gets 16 and the line
    // runs at 115200 / 16 = 7200. Above 115200 the quotient is 0, and the line stays at the 2400
    // set beforehand.
    struct Case {
        int32_t rate;
        uint16_t divisor;
        uint32_t line_baud;
    } cases[] = {
        {300, 384, 300},       {1200, 96, 1200},     {2400, 48, 2400}, {9600, 12, 9600},
        {19200, 6, 19200},     {115200, 1, 115200},  {7000, 16, 7200}, {14400, 8, 14400},
        {230400, 0, 2400},     {1000000, 0, 2400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        fresh();
        com_open(1);
        com_set_params(2400, 8, 0, 1);
        com_set_rate(c.rate);
        EXPECT_EQ(divisor_latch(0x3F8), c.divisor);
        EXPECT_EQ(line->baud(), c.line_baud) << "a latch of 0 leaves the line's speed";
        EXPECT_EQ(reg(0x3F8, 3), 0x03) << "line control kept, DLAB clear";
        com_set_rate(0);
        EXPECT_EQ(divisor_latch(0x3F8), c.divisor) << "rate 0 changes nothing";
        com_close();
    }
}

TEST_F(ComTest, ARateTheLatchCannotGiveIsToldWithTheSpeedThePortRunsAt) {
    // A note is due when the rate the latch yields differs from the one asked for. For 33600 the
    // quotient 3.43 becomes 3, and 115200 / 3 is 38400. 7200 divides evenly into 16 and stays
    // silent, as does rate 0, which sets nothing.
    struct Case {
        int32_t rate;
        const char* note;  // after "COM1: the drop file's rate of "; "" for none
    } cases[] = {
        {19200, ""},
        {115200, ""},
        {7200, ""},
        // A latch of 0 leaves the line at its last speed.
        {230400, "230400 bit/s cannot be set on the UART (divisor 0); it runs at 2400 bit/s"},
        {33600, "33600 bit/s cannot be set on the UART (divisor 3); it runs at 38400 bit/s"},
        {7000, "7000 bit/s cannot be set on the UART (divisor 16); it runs at 7200 bit/s"},
        // 115200 cut to 16 bits is 49664: 2 bit/s, which the wire keeps at 50.
        {1, "1 bit/s cannot be set on the UART (divisor 49664); it runs at 50 bit/s"},
        {0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        fresh();
        com_open(1);
        com_set_params(2400, 8, 0, 1);
        com_set_params(c.rate, 8, 0, 1);
        com_note_rate(1, c.rate, "the drop file's");
        std::vector<std::string> want;
        if (*c.note) want.push_back(std::string("COM1: the drop file's rate of ") + c.note);
        // The whole list is compared, so an unexpected note fails the silent cases and a repeated
        // one fails the others.
        EXPECT_EQ(fake::diagnostics(), want);
        com_close();
    }
    fresh();
    com_note_rate(1, 230400, "the drop file's");
    EXPECT_TRUE(fake::diagnostics().empty()) << "no port open";
}

TEST_F(ComTest, LineControlValues) {
    // Bits 0-1 hold the data bits less 5, bit 2 a second stop bit, bit 3 parity on, bit 4 even
    // parity. The parity argument is 0 for none, 1 for even, 2 for odd. So 7,1,1 gives 02h + 08h +
    // 10h = 1Ah.
    struct Case {
        int16_t bits, parity, stop;
        uint8_t lcr;
        const char* format;
    } cases[] = {
        {8, 0, 1, 0x03, "8N1"}, {7, 1, 1, 0x1A, "7E1"}, {7, 2, 2, 0x0E, "7O2"}, {5, 0, 1, 0x00, "5N1"},
        {6, 2, 1, 0x09, "6O1"}, {8, 1, 2, 0x1F, "8E2"},
        // Out of range: the register keeps 1Ah from before.
        {8, 3, 1, 0x1A, "7E1"}, {8, -1, 1, 0x1A, "7E1"}, {4, 0, 1, 0x1A, "7E1"}, {9, 0, 1, 0x1A, "7E1"},
        {8, 0, 0, 0x1A, "7E1"}, {8, 0, 3, 0x1A, "7E1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "," << c.parity << "," << c.stop);
        fresh();
        com_open(1);
        // Starts from 7E1 (1Ah), which differs from the values of the valid cases, so a rejected
        // call shows as 1Ah unchanged. One bad argument rejects all three.
        com_set_params(9600, 7, 1, 1);
        com_set_line(c.bits, c.parity, c.stop);
        EXPECT_EQ(reg(0x3F8, 3), c.lcr);
        std::string format = std::to_string(line->data_bits()) + line->parity() + std::to_string(line->stop_bits());
        EXPECT_EQ(format, c.format);
        com_close();
    }
}

TEST_F(ComTest, NothingIsSetWithNoPortOpen) {
    com_set_rate(9600);
    com_set_line(7, 1, 1);
    com_set_fifo(14);
    com_set_params(9600, 8, 0, 1);
    EXPECT_EQ(divisor_latch(0x3F8), 0);
    EXPECT_EQ(reg(0x3F8, 3), 0x00);
    EXPECT_EQ(reg(0x3F8, 2) & 0xC0, 0);
    EXPECT_EQ(line->baud(), 0u);
}

TEST_F(ComTest, FifoTriggerLevels) {
    // Levels other than 1, 4, 8 and 14 switch the FIFO off, and then each byte raises the
    // interrupt by itself, hence a trigger of 1.
    struct Case {
        int16_t level;
        bool fifo_on;
        int trigger;  // bytes that raise the interrupt with no time passing
    } cases[] = {{1, true, 1}, {4, true, 4}, {8, true, 8}, {14, true, 14}, {0, false, 1}, {2, false, 1}, {-14, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        fresh();
        open_port();
        com_set_fifo(c.level);
        EXPECT_EQ((reg(0x3F8, 2) & 0xC0) == 0xC0, c.fifo_on);
        // At 19200 bit/s a byte arrives every 520 us; the time-out comes 2 ms
        // after the last one.
        if (c.trigger > 1) {
            // One byte short of the trigger. For level 14, 13 bytes take 6.76 ms and the loop
            // below runs 7 ms, so all have arrived but the time-out at about 8.76 ms has not come.
            line->feed(std::string(static_cast<size_t>(c.trigger - 1), 'a'));
            for (int ms = 0; ms < (c.trigger - 1) * 520 / 1000 + 1; ms++) {
                fake::advance_ms(1);
                pc_service();
            }
            EXPECT_EQ(line->in_, "") << "all arrived";
            EXPECT_FALSE(com_char_ready()) << "below the trigger, before the time-out";
        }
        // This byte reaches the trigger. It needs 520 us, so 1 ms is enough for it to arrive and
        // too short for the time-out to be what hands the bytes over.
        line->feed("b");
        fake::advance_ms(1);
        pc_service();
        EXPECT_TRUE(com_char_ready());
        settle();
        EXPECT_EQ(drain_ring(), std::string(static_cast<size_t>(c.trigger - 1), 'a') + "b");
    }
}

TEST_F(ComTest, BytesArriveInOrderAndAnEmptyRingReads255) {
    open_port();
    EXPECT_EQ(com_read_char(), 255);
    line->feed("hello, \xff world");
    settle();
    EXPECT_EQ(drain_ring(), "hello, \xff world");
    EXPECT_FALSE(com_char_ready());
    EXPECT_EQ(com_read_char(), 255);
    EXPECT_EQ(com_read_char(), 255);
}

TEST_F(ComTest, XonXoffSetAndClearThePauseAndAreNotStored) {
    // An ordinary byte after an XOFF ends the pause just as an XON does, so "\x13" "A" leaves the
    // sender running. The literals are split because a hex escape takes in every hex digit that
    // follows: "\x13A" would be one escape.
    struct Case {
        const char* burst;
        const char* ring;
        bool paused;
    } cases[] = {
        {"\x13", "", true},
        {"\x13\x11", "", false},
        {"\x13" "A", "A", false},
        {"xyz\x13", "xyz", true},
        {"ab\x13" "cd\x11" "ef", "abcdef", false},
        {"\x11\x13\x13", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.burst);
        fresh();
        open_port();
        line->feed(c.burst);
        settle();
        EXPECT_EQ(drain_ring(), c.ring);
        EXPECT_EQ(com.tx_paused, c.paused);
    }
}

TEST_F(ComTest, XoffThenXonAsSeparateArrivals) {
    open_port();
    line->feed("\x13");
    settle();
    EXPECT_TRUE(com.tx_paused);
    EXPECT_FALSE(com_char_ready());
    line->feed("\x11");
    settle();
    EXPECT_FALSE(com.tx_paused);
    EXPECT_FALSE(com_char_ready());
}

TEST_F(ComTest, BytesBehindAnXoffInTheSameBurstStillArrive) {
    // With the FIFO above its trigger after the XOFF, the UART's output would stay
    // high and the edge-triggered 8259 would never call the handler again.
    struct Case {
        // The bursts put the XOFF first, in the middle and after an XON, with the FIFO at
        // different levels and off. A handler that stopped reading at the XOFF would leave the
        // rest of the burst in the UART.
        int16_t fifo_level;
        std::string burst;
    } cases[] = {
        {14, "\x13" + std::string(40, 'q')},
        {1, "\x13" "abc"},
        {1, "\x11" "def\x13" "ghi"},
        {8, std::string(7, 'r') + "\x13" + std::string(20, 's')},
        {0, "\x13" "tuv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.burst);
        fresh();
        open_port();
        com_set_fifo(c.fifo_level);
        line->feed(c.burst);
        settle(20);  // the time-out cannot help while the FIFO stays above its trigger
        std::string expected;
        for (char ch : c.burst)
            if (ch != '\x11' && ch != '\x13') expected.push_back(ch);
        EXPECT_EQ(drain_ring(), expected);
        EXPECT_FALSE(com.tx_paused) << "the letters after the XOFF end the pause";
    }
}

TEST_F(ComTest, TheRingHolds1023BytesAndDropsTheNewest) {
    open_port();
    std::string bytes;
    for (int i = 0; i < 1023; i++) bytes.push_back(static_cast<char>('A' + i % 26));
    line->feed(bytes);
    // 1023 bytes at 520 us each need about 532 ms; 200 rounds give 1000 ms. Nothing is read
    // meanwhile, so the ring is full when the next byte comes.
    settle(200);
    line->feed("!");
    settle();
    EXPECT_EQ(drain_ring(), bytes) << "the 1024th byte is dropped, none before it";
    // Draining has made room, so reception goes on normally after the dropped byte.
    line->feed("after");
    settle();
    EXPECT_EQ(drain_ring(), "after");
}

TEST_F(ComTest, TheRingWrapsAround) {
    open_port();
    std::string all;
    // 3500 bytes pass through a ring that holds 1023, so the indexes must wrap several times. Each
    // round starts at a different letter, so stale bytes from an earlier round would not match.
    for (int round = 0; round < 5; round++) {
        std::string chunk;
        for (int i = 0; i < 700; i++) chunk.push_back(static_cast<char>('a' + (round * 7 + i) % 26));
        line->feed(chunk);
        settle(100);
        EXPECT_EQ(drain_ring(), chunk) << round;
    }
}

TEST_F(ComTest, SendGoesOutWithFlowControlSatisfied) {
    open_port();
    com_send_string(ss_make("ATZ\r"));
    com_send_string(ss_make(""));
    com_send_char(0);
    com_send_char(255);
    // The length is given because the expected text contains a zero byte, at which a plain C
    // string would end. The empty string sent in between adds nothing.
    EXPECT_EQ(line->take_output(), std::string("ATZ\r\0\xff", 6));
    EXPECT_EQ(reg(0x3F8, 4), 0x0B);
    EXPECT_LT(fake::elapsed_ms(), 5u);
}

TEST_F(ComTest, ACtsThatNeverComesDropsTheByteAfter18Ticks) {
    open_port();
    line->set_cts(false);
    uint64_t t0 = fake::elapsed_ms();
    com_send_char('A');
    double waited = static_cast<double>(fake::elapsed_ms() - t0);
    EXPECT_EQ(line->take_output(), "");
    // The wait starts somewhere inside a tick, so 18 tick changes take between 17 and 18 full
    // ticks, about 934 to 989 ms. The 6 ms on the upper bound is slack.
    EXPECT_GE(waited, 17 * TICK_MS);
    EXPECT_LE(waited, 18 * TICK_MS + 6);
    line->set_cts(true);
    t0 = fake::elapsed_ms();
    com_send_char('B');
    EXPECT_EQ(line->take_output(), "B") << "the next byte starts with a fresh budget";
    EXPECT_LT(static_cast<double>(fake::elapsed_ms() - t0), TICK_MS);
}

TEST_F(ComTest, CtsHandshakeOffSendsWithoutCts) {
    open_port();
    com.cts_handshake = false;
    line->set_cts(false);
    com_send_char('C');
    EXPECT_EQ(line->take_output(), "C");
}

TEST_F(ComTest, ATransmitterThatStaysBusyDropsBytesAfterTheBudget) {
    open_port();
    line->set_writable(false);
    com_send_char('A');  // goes into the holding register and stays there
    uint64_t t0 = fake::elapsed_ms();
    // The holding register is still occupied by 'A', so 'B' uses up its budget and is dropped. 'A'
    // remains in the chip and goes out once the line is writable, which is why the final output is
    // "AC".
    com_send_char('B');
    double waited = static_cast<double>(fake::elapsed_ms() - t0);
    EXPECT_GE(waited, 17 * TICK_MS);
    EXPECT_LE(waited, 18 * TICK_MS + 6);
    EXPECT_EQ(line->take_output(), "");
    line->set_writable(true);
    com_send_char('C');
    EXPECT_EQ(line->take_output(), "AC");
}

TEST_F(ComTest, CarrierIsReadAtEachCall) {
    open_port();
    EXPECT_TRUE(com_carrier());
    line->hang_up();
    EXPECT_FALSE(com_carrier());
}

TEST_F(ComTest, NoPortOpenMeansNoIoAtAll) {
    line->feed("typed");
    com_send_char('x');
    com_send_string(ss_make("more"));
    EXPECT_FALSE(com_carrier());
    settle();
    EXPECT_FALSE(com_char_ready());
    EXPECT_EQ(com_read_char(), 255);
    // 8 rounds of 5 ms. Had a send waited for CTS or the transmitter with no port open, the clock
    // would show more.
    EXPECT_EQ(fake::elapsed_ms(), 40u) << "only the test's own settle moved the clock";
    EXPECT_EQ(line->take_output(), "");
    EXPECT_EQ(reg(0x3F8, 4), 0x03);
    EXPECT_EQ(reg(0x21, 0), 0xB8);
}

TEST_F(ComTest, ResetGivesAClosedPortWithStartingValues) {
    open_port();
    // The letters move the write index off 0, and the two flags below are turned away from their
    // defaults, so the reset has something to undo.
    line->feed("\x13zz");
    settle();
    com.cts_handshake = false;
    com.xon_xoff = false;
    com_reset();
    EXPECT_FALSE(com.open);
    EXPECT_EQ(com.read_index, 0);
    EXPECT_EQ(com.write_index, 0);
    EXPECT_TRUE(com.cts_handshake);
    EXPECT_TRUE(com.xon_xoff);
    EXPECT_FALSE(com.tx_paused);
    EXPECT_EQ(com.saved_vector, nullptr);
}

// A caller whose bytes and hang-up come at set emulated times.
struct TimedLine : HostLine {
    std::vector<std::pair<uint64_t, std::string>> script;  // (emulated us, bytes) in order
    uint64_t carrier_drops_us = UINT64_MAX;                 // DCD goes off at this time
    std::string sent;                                       // what the UART handed on

    // Hands over the bytes that are due, at most cap of them. An entry that does not fit keeps its
    // remainder for the next call and is removed once empty. Only the front entry's time is
    // checked, so the script must be in time order.
    size_t read(uint8_t* buf, size_t cap) override {
        size_t n = 0;
        while (!script.empty() && script.front().first <= pc_time_us() && n < cap) {
            std::string& s = script.front().second;
            while (!s.empty() && n < cap) {
                buf[n++] = static_cast<uint8_t>(s[0]);
                s.erase(0, 1);
            }
            if (s.empty()) script.erase(script.begin());
        }
        return n;
    }
    bool write(uint8_t b) override {
        sent.push_back(static_cast<char>(b));
        return true;
    }
    // The carrier is already off at exactly carrier_drops_us; the default of UINT64_MAX keeps it
    // on for the whole test.
    bool carrier() override { return pc_time_us() < carrier_drops_us; }
    // CTS stays on, so in these tests only the XOFF pause can hold a send back.
    bool cts() override { return true; }
    void set_control(bool, bool) override {}
    void set_format(uint32_t, int, char, int) override {}
    void close() override {}
};

TEST_F(ComTest, APausedSendWaitsWithoutLimitUntilXon) {
    TimedLine timed;
    timed.script = {{1000, "\x13"}, {3000000, "\x11"}};  // after the open
    pc_bind_line(1, &timed);
    open_port();
    settle();
    ASSERT_TRUE(com.tx_paused);
    uint64_t t0 = fake::elapsed_ms();
    com_send_char('P');
    EXPECT_EQ(timed.sent, "P");
    // The settle used about 40 ms, so the XON at 3000 ms comes some 2960 ms after t0. The 18-tick
    // budget would have ended the wait after less than 1000 ms.
    EXPECT_GE(fake::elapsed_ms() - t0, 2900u) << "far beyond the 18-tick budget";
    EXPECT_FALSE(com.tx_paused);
    // TearDown runs com_close after this function has returned and timed is gone, so the port must
    // let go of the line here.
    pc_bind_line(1, nullptr);
}

TEST_F(ComTest, APausedSendEndsWhenTheCarrierDrops) {
    TimedLine timed;
    timed.script = {{1000, "\x13"}};
    timed.carrier_drops_us = 2000000;
    pc_bind_line(1, &timed);
    open_port();
    settle();
    ASSERT_TRUE(com.tx_paused);
    com_send_char('D');
    // Losing the carrier ends only the wait for XON. The send then carries on as usual, and
    // tx_paused stays set because no XON or other byte arrived to clear it.
    EXPECT_EQ(timed.sent, "D") << "the byte goes out through the transmitter wait";
    EXPECT_GE(fake::elapsed_ms(), 2000u);
    EXPECT_TRUE(com.tx_paused);
    pc_bind_line(1, nullptr);
}

}  // namespace
