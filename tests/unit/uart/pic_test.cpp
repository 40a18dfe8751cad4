// The 8259, the interrupt flag and the vector table: edge latching, masking,
// priorities, end of interrupt, delivery only with interrupts enabled and never
// nested; the I/O port map.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "platform/services/dos.h"
#include "platform/devices/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/services/pcports.h"
#include "platform/run/run.h"
#include "platform/devices/uart.h"
#include "tests/unit/uart/wire_line.h"

namespace {

// The service of the I/O side alone, at the emulated time now.
void serve_io() { io_service_at(pc_time_us()); }

// What the test handlers saw and how they behave.
struct HandlerLog {
    std::vector<int> order;       // IRQ of each call, in order
    int depth = 0;                // handlers running now
    int max_depth = 0;            // deepest nesting seen
    bool interrupts_seen = true;  // the flag inside the last call
    bool read_data = true;        // take the UART's bytes
    bool send_eoi = true;         // end the interrupt at the 8259
    bool service_inside = false;  // run a service point from inside the handler
    std::string taken;            // bytes taken, both ports
};
HandlerLog log_;

// A handler for the UART at base, for the IRQ it drives.
void run_handler(uint16_t base, int irq) {
    log_.depth++;
    if (log_.depth > log_.max_depth) log_.max_depth = log_.depth;
    log_.order.push_back(irq);
    log_.interrupts_seen = pc_interrupts_enabled();
    if (log_.service_inside) serve_io();
    while (log_.read_data && (pc_port_in(base + UART_LSR) & LSR_DR)) {
        log_.taken.push_back(static_cast<char>(pc_port_in(base + UART_RBR)));
        if (log_.service_inside) serve_io();
    }
    if (log_.send_eoi) pc_port_out(0x20, 0x20);
    log_.depth--;
}
void handler_com1() { run_handler(0x3F8, 4); }
void handler_com2() { run_handler(0x2F8, 3); }

// A host clock on which a millisecond passes between any two looks, so every
// service point finds the wire has brought what fits.
struct SteppingClock : HostClock {
    uint64_t t = 0;
    uint64_t now_us() override { return t += 1000; }
    void wait(uint32_t) override {}
};

// A line that may hand the PC a wake count, as the Linux lines do (the count
// moves with every byte the test sends), or not (none: looked at every time).
struct TellingLine : WireLine {
    bool tells = false;
    std::atomic<uint32_t> count{1};
    const std::atomic<uint32_t>* wake_count() override { return tells ? &count : nullptr; }
    void send(const std::string& bytes) {
        incoming += bytes;
        ++count;
    }
};

// Every case runs with lines that have no wake count and with lines that do, so the
// service's short way (no wake, nothing changed, nothing due) loses nothing.
class PicTest : public ::testing::TestWithParam<bool> {
protected:
    TellingLine line1, line2;
    SteppingClock clock;

    void SetUp() override {
        io_reset();
        pc_bind_clock(&clock, 0, 1.0);
        log_ = HandlerLog{};
        line1.tells = line2.tells = GetParam();
        io_bind_line(1, &line1);
        io_bind_line(2, &line2);
        static const uint16_t BASES[] = {0x3F8, 0x2F8};
        for (uint16_t base : BASES) {
            pc_port_out(base + UART_FCR, 0x01);  // FIFO on, an interrupt for every byte
            pc_port_out(base + UART_IER, IER_RDI);
            pc_port_out(base + UART_MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
        }
        dos_set_int_vec(0x0C, handler_com1);
        dos_set_int_vec(0x0B, handler_com2);
        pc_port_out(0x21, pc_port_in(0x21) & 0xE7);
    }
    void TearDown() override {
        io_reset();
        pc_bind_clock(nullptr, 0, 1.0);
    }

    // The 8259's in-service register, through its read-register command.
    uint8_t in_service() {
        pc_port_out(0x20, 0x0B);
        uint8_t v = pc_port_in(0x20);
        pc_port_out(0x20, 0x0A);
        return v;
    }
};

TEST_P(PicTest, RisingEdgeCallsTheHandlerWithInterruptsOff) {
    line1.send("hi");
    serve_io();
    EXPECT_EQ(log_.order, std::vector<int>{4});
    EXPECT_EQ(log_.taken, "hi");
    EXPECT_FALSE(log_.interrupts_seen);
    EXPECT_TRUE(pc_interrupts_enabled()) << "restored as IRET does";
    EXPECT_EQ(in_service(), 0);
    serve_io();
    EXPECT_EQ(log_.order.size(), 1u) << "no new edge, no new call";
}

TEST_P(PicTest, ACauseLeftPendingGivesNoNewEdge) {
    log_.read_data = false;
    line1.send("a");
    serve_io();
    ASSERT_EQ(log_.order.size(), 1u);
    line1.send("bcd");
    for (int i = 0; i < 5; i++) serve_io();
    EXPECT_EQ(log_.order.size(), 1u) << "the output stayed high: the 8259 latches edges only";
    // The main thread empties the FIFO: the output drops, the next byte is a new edge.
    std::string drained;
    while (pc_port_in(0x3F8 + UART_LSR) & LSR_DR) drained.push_back(static_cast<char>(pc_port_in(0x3F8)));
    EXPECT_EQ(drained, "abcd");
    EXPECT_EQ(log_.order.size(), 1u);
    line1.send("e");
    serve_io();
    EXPECT_EQ(log_.order.size(), 2u);
}

TEST_P(PicTest, MaskedRequestWaitsUntilUnmasked) {
    pc_port_out(0x21, pc_port_in(0x21) | 0x10);
    line1.send("m");
    serve_io();
    serve_io();
    EXPECT_TRUE(log_.order.empty());
    pc_port_out(0x21, pc_port_in(0x21) & 0xEF);
    serve_io();
    EXPECT_EQ(log_.order, std::vector<int>{4}) << "the edge was latched while masked";
}

TEST_P(PicTest, NothingIsTakenWhileInterruptsAreDisabled) {
    pc_disable_interrupts();
    line1.send("x");
    line2.send("y");
    for (int i = 0; i < 3; i++) serve_io();
    EXPECT_TRUE(log_.order.empty());
    EXPECT_FALSE(pc_interrupts_enabled());
    pc_enable_interrupts();
    serve_io();
    EXPECT_EQ(log_.order, (std::vector<int>{3, 4})) << "IRQ3 outranks IRQ4";
    EXPECT_EQ(log_.taken, "yx");
}

TEST_P(PicTest, InServiceLevelBlocksItselfAndLowerButNotHigher) {
    log_.send_eoi = false;
    line1.send("1");
    serve_io();
    ASSERT_EQ(log_.order, std::vector<int>{4});
    EXPECT_EQ(in_service(), 0x10);
    line1.send("2");
    serve_io();
    EXPECT_EQ(log_.order.size(), 1u) << "IRQ4 still in service";
    log_.send_eoi = true;
    line2.send("3");
    serve_io();
    EXPECT_EQ(log_.order, (std::vector<int>{4, 3})) << "a higher level is taken";
    EXPECT_EQ(in_service(), 0x10) << "its end of interrupt cleared only IRQ3";
    pc_port_out(0x20, 0x20);
    serve_io();
    EXPECT_EQ(log_.order, (std::vector<int>{4, 3, 4})) << "the latched request comes after EOI";
    EXPECT_EQ(log_.taken, "132");
}

TEST_P(PicTest, EndOfInterruptClearsTheHighestLevelInService) {
    log_.send_eoi = false;
    line1.send("a");
    serve_io();
    line2.send("b");
    serve_io();
    EXPECT_EQ(in_service(), 0x18);
    pc_port_out(0x20, 0x20);
    EXPECT_EQ(in_service(), 0x10);
    pc_port_out(0x20, 0x64);  // specific EOI for level 4
    EXPECT_EQ(in_service(), 0x00);
}

TEST_P(PicTest, AHandlerIsNeverReenteredFromItsOwnServicePoints) {
    log_.service_inside = true;
    pc_port_out(0x3F8 + UART_FCR, 0x00);  // one byte at a time: every read lets another in
    line1.send("abcdefgh");
    serve_io();
    EXPECT_EQ(log_.max_depth, 1);
    EXPECT_EQ(log_.taken, "abcdefgh");
}

TEST_P(PicTest, TheStartUpIrqVectorEndsTheInterrupt) {
    dos_set_int_vec(0x0C, dos_startup_int_vec(0x0C));
    line1.send("z");
    serve_io();
    EXPECT_EQ(in_service(), 0);
    EXPECT_TRUE(log_.order.empty());
    EXPECT_TRUE(pc_port_in(0x3F8 + UART_LSR) & LSR_DR) << "nobody took the byte";
}

INSTANTIATE_TEST_SUITE_P(WakeCount, PicTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Told" : "Untold"; });

// A host clock that moves only when the test moves it, and that lets the PC
// answer a few looks from one reading (as the Linux clock does) or none.
struct StillClock : HostClock {
    uint64_t t = 1000000;
    int looks = 0;
    uint64_t now_us() override { return t; }
    void wait(uint32_t) override {}
    int cached_looks() const override { return looks; }
};

int g_breaks = 0;
void count_break() { ++g_breaks; }

// Each case with a clock read at every look and with one read every few.
class ServicePoint : public ::testing::TestWithParam<int> {};

TEST_P(ServicePoint, TheShortWayMissesNothingThatChanged) {
    // Polls of the line status at one moment with nothing new take the
    // service's short way; each of these still comes within a burst of
    // service points: a wake from the line, an unmask, STI, an end of interrupt,
    // a break, a time-out once its time has come, and the transmitter's
    // interrupt a character time after a byte.
    pc_reset();
    StillClock clock;
    clock.looks = GetParam();
    TellingLine line;
    line.tells = true;
    pc_bind_clock(&clock, 0, 1.0);
    io_bind_line(1, &line);
    log_ = HandlerLog{};
    g_breaks = 0;
    dos_set_int_vec(0x0C, handler_com1);
    dos_set_int_vec(0x1B, count_break);
    pc_port_out(0x3F8 + UART_LCR, 0x03);  // 8N1 at 115200: 87 us a character
    pc_port_out(0x3F8 + UART_FCR, 0x01);  // FIFO on, an interrupt for every byte
    pc_port_out(0x3F8 + UART_IER, IER_RDI);
    pc_port_out(0x3F8 + UART_MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    pc_port_out(0x21, pc_port_in(0x21) & 0xEF);
    auto polls = [] {
        for (int i = 0; i < 20; i++) pc_port_in(0x3F8 + UART_LSR);
    };
    polls();
    line.send("a");
    pc_port_in(0x3F8 + UART_LSR);
    EXPECT_EQ(log_.taken, "a") << "a wake";

    pc_port_out(0x21, pc_port_in(0x21) | 0x10);
    line.send("b");
    polls();
    EXPECT_EQ(log_.taken, "a");
    pc_port_out(0x21, pc_port_in(0x21) & 0xEF);
    EXPECT_EQ(log_.taken, "ab") << "unmasked";

    pc_disable_interrupts();
    line.send("c");
    polls();
    EXPECT_EQ(log_.taken, "ab");
    pc_enable_interrupts();
    EXPECT_EQ(log_.taken, "abc") << "STI";

    log_.send_eoi = false;
    line.send("d");
    polls();
    ASSERT_EQ(log_.taken, "abcd");
    line.send("e");
    polls();
    EXPECT_EQ(log_.taken, "abcd") << "IRQ4 in service";
    log_.send_eoi = true;
    pc_port_out(0x20, 0x20);
    EXPECT_EQ(log_.taken, "abcde") << "end of interrupt";

    polls();
    kbd_break();
    pc_port_in(0x3F8 + UART_LSR);
    EXPECT_EQ(g_breaks, 1) << "Ctrl-Break";

    pc_port_out(0x3F8 + UART_FCR, 0xC1);  // trigger at 14: one byte waits for its time-out
    line.send("f");
    polls();
    clock.t += 3 * 87;
    polls();
    EXPECT_EQ(log_.taken, "abcde") << "not before four character times";
    clock.t += 2 * 87;
    polls();
    EXPECT_EQ(log_.taken, "abcdef") << "the time-out";

    // Polls that do not read the line status (which would see the register
    // empty at once) for the transmitter's interrupt.
    auto other_polls = [] {
        for (int i = 0; i < 20; i++) pc_port_in(0x3F8 + UART_MCR);
    };
    pc_port_out(0x3F8 + UART_IER, IER_RDI | IER_THRI);
    pc_port_in(0x3F8 + UART_IIR);  // the cause raised by enabling it, acknowledged
    size_t calls = log_.order.size();
    pc_port_out(0x3F8 + UART_THR, 'x');
    other_polls();
    EXPECT_EQ(log_.order.size(), calls) << "the holding register is not empty before a character time";
    EXPECT_EQ(line.sent, "x");
    clock.t += 90;
    other_polls();
    EXPECT_EQ(log_.order.size(), calls + 1) << "the transmitter's interrupt a character time later";
    io_reset();
    pc_reset();
}

INSTANTIATE_TEST_SUITE_P(Looks, ServicePoint, ::testing::Values(0, 7),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "Cached" : "EveryLook"; });

TEST(IoVectors, StartUpValuesAndTheirRestore) {
    io_reset();
    for (int v = 0; v < 256; v++) {
        uint8_t vec = static_cast<uint8_t>(v);
        ASSERT_NE(dos_startup_int_vec(vec), nullptr) << v;
        ASSERT_EQ(dos_get_int_vec(vec), dos_startup_int_vec(vec)) << v;
    }
    InterruptHandler startup = dos_startup_int_vec(0x0C);
    dos_set_int_vec(0x0C, handler_com1);
    EXPECT_EQ(dos_get_int_vec(0x0C), handler_com1);
    EXPECT_EQ(dos_startup_int_vec(0x0C), startup) << "the start-up value does not follow";
    io_reset();
    EXPECT_EQ(dos_get_int_vec(0x0C), startup);
}

TEST(IoPorts, PowerOnAndUnknownPorts) {
    io_reset();
    EXPECT_EQ(pc_port_in(0x21), 0xB8) << "COM IRQs masked as a BIOS leaves them";
    EXPECT_TRUE(pc_interrupts_enabled());
    static const uint16_t PORTS[] = {0x0000, 0x0040, 0x0060, 0x0378, 0x03F0, 0x07F8, 0xFFFF};
    for (uint16_t port : PORTS) {
        pc_port_out(port, 0x00);
        EXPECT_EQ(pc_port_in(port), 0xFF) << port;
    }
    EXPECT_EQ(pc_port_in(0x21), 0xB8);
    pc_port_out(0x2E8 + UART_SCR, 0x42);
    EXPECT_EQ(pc_port_in(0x2E8 + UART_SCR), 0x42);
    EXPECT_EQ(pc_port_in(0x3E8 + UART_SCR), 0x00);
}

TEST(IoLines, ClosingHandsEveryLineBack) {
    io_reset();
    WireLine a, b;
    io_bind_line(1, &a);
    io_bind_line(4, &b);
    EXPECT_TRUE(pc_port_in(0x3F8 + UART_MSR) & MSR_DCD);
    io_close_lines();
    EXPECT_TRUE(a.was_closed);
    EXPECT_TRUE(b.was_closed);
    EXPECT_FALSE(pc_port_in(0x3F8 + UART_MSR) & MSR_DCD) << "nothing behind the port any more";
    io_close_lines();  // twice is harmless
    io_reset();
}

}  // namespace
