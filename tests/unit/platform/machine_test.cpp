// Service points: the idle wait, the display refresh, no nesting, pc_run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/services/clock.h"
#include "platform/services/crt.h"
#include "platform/services/dos.h"
#include "platform/fake/fake_pc.h"
#include "platform/run/host.h"
#include "platform/machine/machine.h"
#include "platform/run/run.h"
#include "platform/devices/video.h"

namespace {

// A display that keeps what it was shown.
struct RecordingDisplay : HostDisplay {
    int shows = 0;                 // show() calls
    uint8_t cells[SCREEN_BYTES]{}; // the last picture
    int col = 0, row = 0;          // the last cursor
    uint16_t shape = 0;            // the last cursor shape
    int polls = 0;                 // poll_keys() calls
    int depth = 0;                 // poll_keys() calls running now
    int max_depth = 0;             // the most that ever ran at once
    bool serve_inside = false;     // poll_keys() calls pc_service() itself

    void show(const uint8_t* c, int x, int y, uint16_t s) override {
        ++shows;
        std::memcpy(cells, c, SCREEN_BYTES);
        col = x;
        row = y;
        shape = s;
    }
    void bell() override {}
    void poll_keys() override {
        ++polls;
        ++depth;
        if (depth > max_depth) max_depth = depth;
        if (serve_inside) pc_service();
        --depth;
    }
    void suspend(int) override {}
    void resume() override {}
    bool visible() const override { return true; }

    // The character of a cell of the last picture (1-based).
    char at(int c, int r) const { return static_cast<char>(cells[(r - 1) * SCREEN_ROW_BYTES + (c - 1) * 2]); }
};

class Machine : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        pc_bind_display(&display);
    }
    RecordingDisplay display;
};

TEST_F(Machine, AWaitingPollGivesTheProcessorBackUntilTheNextTick) {
    int polls = 0;
    while (fake::elapsed_ms() < 1000) {
        ASSERT_FALSE(crt_key_pressed());
        ++polls;
    }
    // Waits until the next tick (a key or a line's byte ends a real wait at
    // once), and a wait at nearly every empty poll once a few dozen found nothing.
    EXPECT_GE(polls, 45);
    EXPECT_LE(polls, 60);
}

TEST_F(Machine, AKeyStartsTheIdleCountOver) {
    for (int i = 0; i < 200; ++i) crt_key_pressed();
    uint64_t before = fake::elapsed_ms();
    fake::key('a');
    EXPECT_TRUE(crt_key_pressed());
    crt_read_key();
    for (int i = 0; i < 10; ++i) crt_key_pressed();
    EXPECT_EQ(fake::elapsed_ms(), before);  // busy again: no waiting right after a key
}

TEST_F(Machine, OutputIsShownBeforeAWaitNotByteByByte) {
    for (int i = 0; i < 2000; ++i) crt_write_char(static_cast<uint8_t>('a' + i % 26));
    EXPECT_LE(display.shows, 1);
    crt_delay(20);
    EXPECT_EQ(std::memcmp(display.cells, pc_active_video(), SCREEN_BYTES), 0);
    EXPECT_EQ(display.col, fake::cursor_col());
    EXPECT_EQ(display.row, fake::cursor_row());
    int shows = display.shows;
    crt_delay(1000);  // nothing changed: nothing drawn again
    EXPECT_EQ(display.shows, shows);
}

TEST_F(Machine, StreamingOutputIsShownAboutEveryFifteenMilliseconds) {
    for (int ms = 0; ms < 300; ++ms) {
        crt_write("x", 1);
        fake::advance_ms(1);
        pc_service();
    }
    EXPECT_GE(display.shows, 15);
    EXPECT_LE(display.shows, 22);
}

// The caller's line is sent what it holds before the sysop's screen is drawn,
// at every show: a slow drawing (a terminal, a watcher's wake-up) never comes
// before the caller's bytes.
TEST(MachineOrder, TheLinesAreFlushedBeforeEveryShow) {
    std::string events;  // F: a line flushed, S: the screen shown
    struct Line : HostLine {
        std::string* events;
        size_t read(uint8_t*, size_t) override { return 0; }
        bool write(uint8_t) override { return true; }
        bool carrier() override { return true; }
        bool cts() override { return true; }
        void set_control(bool, bool) override {}
        void set_format(uint32_t, int, char, int) override {}
        void flush() override { *events += 'F'; }
        void close() override {}
    } line;
    line.events = &events;
    struct Display : RecordingDisplay {
        std::string* events;
        void show(const uint8_t* c, int x, int y, uint16_t sh) override {
            RecordingDisplay::show(c, x, y, sh);
            *events += 'S';
        }
    } display;
    display.events = &events;
    fake::reset();
    pc_bind_display(&display);
    pc_bind_line(1, &line);
    for (int ms = 0; ms < 300; ++ms) {
        crt_write("x", 1);
        fake::advance_ms(1);
        pc_service();
    }
    crt_delay(20);
    ASSERT_GE(display.shows, 15);
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i] != 'S') continue;
        EXPECT_TRUE(i > 0 && events[i - 1] == 'F') << "show " << i << " in " << events;
    }
    pc_bind_line(1, nullptr);
    pc_bind_display(nullptr);
}

TEST_F(Machine, CursorMovesAndShapesAreShown) {
    crt_delay(20);
    crt_goto_xy(40, 12);
    bios_set_cursor_shape(0x2000);
    crt_delay(20);
    EXPECT_EQ(display.col, 40);
    EXPECT_EQ(display.row, 12);
    EXPECT_EQ(display.shape, 0x2000);
    EXPECT_EQ(fake::cursor_shapes(), std::vector<uint16_t>{0x2000});
}

TEST_F(Machine, RedrawRequestShowsAnUnchangedScreen) {
    crt_delay(20);
    int shows = display.shows;
    pc_request_redraw();
    crt_delay(20);
    EXPECT_EQ(display.shows, shows + 1);
}

TEST_F(Machine, DirectVideoMemoryWritesAreShown) {
    pc_video_memory(VIDEO_SEG_COLOR)[(25 - 1) * SCREEN_ROW_BYTES + 79 * 2] = 'Z';
    crt_delay(20);
    EXPECT_EQ(display.at(80, 25), 'Z');
}

TEST_F(Machine, AServicePointInsideAServicePointDoesNothing) {
    display.serve_inside = true;
    for (int i = 0; i < 100; ++i) crt_key_pressed();
    EXPECT_GT(display.polls, 0);
    EXPECT_EQ(display.max_depth, 1);
}

// Without a display, an idle wait ends at the next change the program could
// see: at the next tick, or at the next second when all it read was the time
// in whole seconds.
TEST(MachineIdle, AWaitEndsAtTheNextChangeTheProgramCouldSee) {
    struct Case {
        const char* what;
        bool ticks;         // the program read the tick count
        bool time;          // the time with its hundredths
        bool seconds;       // the time in whole seconds
        uint64_t until_us;  // how long the first wait lasts at most
        uint64_t from_us;   // and at least
    } cases[] = {
        {"nothing read", false, false, false, 55000, 1},
        {"the ticks", true, false, false, 55000, 1},
        {"the time", false, true, false, 55000, 1},
        {"whole seconds", false, false, true, 1000000, 1000000},
        {"the ticks and whole seconds", true, false, true, 55000, 1},
        {"the time and whole seconds", false, true, true, 55000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::reset("10:00:00");
        fake::headless();
        TimeOfDay t{};
        if (c.ticks) bios_tick_count();
        if (c.time) dos_get_time(t);
        if (c.seconds) dos_get_time_seconds(t);
        uint64_t before = fake::elapsed_us();
        for (int i = 0; i < 1000 && fake::waits() == 0; ++i) crt_key_pressed();
        ASSERT_EQ(fake::waits(), 1);
        EXPECT_LE(fake::elapsed_us() - before, c.until_us);
        EXPECT_GE(fake::elapsed_us() - before, c.from_us);
    }
}

int g_runs = 0;  // exit handler runs

// Writes a farewell and returns without ending the program itself.
void farewell_and_return() {
    dos_set_exit_handler([] { ++g_runs; });
    crt_write("bye", 3);
}

TEST_F(Machine, RunShowsTheLastPictureAndGivesTheExitCode) {
    g_runs = 0;
    EXPECT_EQ(pc_run(farewell_and_return), 0);
    EXPECT_EQ(g_runs, 1);  // a program that returns still runs its exit handler
    EXPECT_EQ(display.at(1, 1), 'b');
    EXPECT_EQ(display.at(3, 1), 'e');
    EXPECT_EQ(pc_run([] { dos_halt(42); }), 42);
    EXPECT_EQ(pc_run([] { dos_run_error(100, 1, 2); }), 100);
}

}  // namespace
