// A caller's XOFF must not hold the end of the program: the exit handler sends
// its colour reset through the same transmitter, and a pause with no XON to
// come would keep a terminated, broken-off or failed door running for ever.
#include <gtest/gtest.h>

#include "door/console/console.h"
#include "door/core/door.h"
#include "platform/services/crt.h"
#include "platform/services/dos.h"
#include "platform/machine/machine.h"
#include "tests/support/door_test.h"

namespace {

// How the end is asked for while the pause holds the door's output.
enum class End { TERMINATE, BREAK_KEY, RUN_ERROR };

End g_end;            // the end the current case asks for
fake::Line* g_line;   // COM1's fake line

// A remote door whose caller has sent XOFF, then the end, then more output.
void held_door() {
    crt_init();
    door.connect_rate = 19200;
    door.ansi_flag = 1;
    crt_window(1, 1, 80, 23);
    dos_set_exit_handler(door_exit);
    com_open(1);
    com_set_params(19200, 8, 0, 1);
    g_line->feed("\x13");
    for (int i = 0; i < 50 && !com.tx_paused; ++i) {
        fake::advance_ms(2);
        pc_service();
    }
    if (!com.tx_paused) return;
    if (g_end == End::TERMINATE) pc_request_terminate();
    if (g_end == End::BREAK_KEY) {
        // Pressed now; it acts at the next local screen write.
        fake::break_at(0);
        fake::advance_ms(1);
        pc_service();
    }
    if (g_end == End::RUN_ERROR) dos_run_error(2, 1, 1);
    con_write(ss_make("held"));
}

struct Case {
    const char* what;
    End end;
    int code;
};

}  // namespace

TEST(XoffAtExit, TheEndIsNotHeldByAPause) {
    const Case cases[] = {
        {"SIGTERM or SIGHUP", End::TERMINATE, 0},
        {"Ctrl-Break", End::BREAK_KEY, 255},
        {"run-time error", End::RUN_ERROR, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        door_test_reset();
        g_line = &fake::line(1);
        g_end = c.end;
        EXPECT_EQ(fake::run(held_door), c.code);
        EXPECT_FALSE(com.open) << "the exit handler closed the port";
        EXPECT_TRUE(g_line->dtr()) << "with DTR still raised";
        EXPECT_EQ(g_line->take_output().find("held"), std::string::npos) << "nothing after the end";
    }
}
