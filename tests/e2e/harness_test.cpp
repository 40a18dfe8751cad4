// The end-to-end helpers themselves: tmux screens, colours, exit codes, ptys.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace {

// Text, colours read back as PC attributes, the cursor and the exit code.
TEST(Harness, TmuxShowsTextColoursAndExitCode) {
    e2e::Tmux t(e2e::sh("printf 'ab\\033[1;34;41mCD\\033[0;5;32;47mE\\033[0m\\033[3;7H'; "
                        "printf \"$GREETING\"; exit 7"),
                {{"GREETING", "hi"}});
    ASSERT_EQ(t.wait_exit(), 7);
    const e2e::Rows s = t.screen();
    ASSERT_EQ(s.count(), 25);
    EXPECT_EQ(s.row(1), "abCDE");
    EXPECT_EQ(s.row(3), "      hi");
    const e2e::Cells cells = t.cells();
    EXPECT_EQ(cells.cell(1, 1).pc_attr(), 0x07);
    EXPECT_EQ(cells.cell(3, 1).ch, "C");
    EXPECT_EQ(cells.cell(3, 1).pc_attr(), 0x49);  // bright blue on red
    EXPECT_EQ(cells.cell(5, 1).pc_attr(), 0xF2);  // blinking green on light grey
    EXPECT_EQ(t.cursor(), std::make_pair(9, 3));
}

// SGR forms the terminal may use for PC colours map back to the same attribute.
TEST(Harness, CellColourForms) {
    struct Case {
        const char* sgr;
        uint8_t attr;
    } cases[] = {
        {"\033[94;40mX", 0x09}, {"\033[38;5;12;48;5;4mX", 0x19}, {"\033[1;33mX", 0x0E},
        {"\033[7mX", 0x70},     {"\033[33;44;5mX", 0x96},
    };
    for (const Case& c : cases) {
        const e2e::Cells grid = e2e::parse_cells(c.sgr, 80, 1);
        EXPECT_EQ(grid.cell(1, 1).ch, "X") << c.sgr + 1;
        EXPECT_EQ(grid.cell(1, 1).pc_attr(), c.attr) << c.sgr + 1;
    }
}

// Bytes both ways through the pseudo-terminal, and a hang-up the other side sees.
TEST(Harness, PtyCallerTalksAndHangsUp) {
    e2e::PtyCaller caller;
    e2e::TempDir dir;
    std::string out = dir.file("got");
    e2e::Tmux t(e2e::sh("exec 3<>" + e2e::quote(caller.slave_path()) +
                        "; printf 'ready\\r\\n' >&3; head -c 3 <&3 >" + e2e::quote(out) +
                        "; cat <&3 >/dev/null; echo done"));
    ASSERT_TRUE(caller.read_until("ready\r\n")) << caller.received();
    ASSERT_TRUE(caller.write("xyz"));
    for (int i = 0; i < 250 && e2e::read_file(out).size() < 3; ++i) e2e::pause_ms(20);
    EXPECT_EQ(e2e::read_file(out), "xyz");
    EXPECT_FALSE(t.dead());
    caller.hang_up();
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_TRUE(t.wait_for_text("done"));
}

// run() gives the exit status and both output streams.
TEST(Harness, RunCollectsOutput) {
    e2e::RunResult r = e2e::run(e2e::sh("cat; echo oops >&2; exit 3"), {}, "in");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "in");
    EXPECT_EQ(r.err, "oops\n");
}

}  // namespace
