// DOOR.SYS (BBS type GAP): line positions, port digit, flag keyword, number lines.
#include <utility>

#include "drop_samples.h"

namespace logon_test {
namespace {

// One DOOR.SYS variant: lines replaced (1-based), the file cut, and what DoorState then holds.
struct Case {
    const char* what;
    // Edits go into the complete 31-line sample before the cut, so a line number must lie between
    // 1 and 31.
    std::vector<std::pair<int, std::string>> edits;
    size_t keep;  // lines kept; 0 keeps all
    Expect expect;
};

const Case CASES[] = {
    {"complete file", {}, 0, DOOR_SYS_FULL},
    {"port digit 0 skips line 2", {{1, "COM0:"}, {2, "38400"}}, 0,
     {0, 0, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 60, 1}},
    {"port digit 0 does not read a bad rate", {{1, "COM0:"}, {2, "N/A"}}, 0,
     {0, 0, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 60, 1}},
    {"fourth character not a digit", {{1, "COMX"}, {2, "2400"}}, 0,
     {0, 0, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 60, 1}},
    {"line of three characters", {{1, "COM"}}, 0,
     {0, 0, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 60, 1}},
    {"port digit 9 with a hex rate", {{1, "COM9"}, {2, "$4B00"}}, 0,
     {9, 19200, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 60, 1}},
    {"rate line with text after the number", {{2, "  2400 BAUD"}}, 0,
     {2, 2400, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 60, 1}},
    {"security 65535 shows as -1", {{15, "65535"}}, 0,
     {2, 19200, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", -1, 60, 1}},
    {"low 16 bits of the time limit", {{19, "65566"}}, 0,
     {2, 19200, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 30, 1}},
    {"negative time limit", {{19, "-5"}}, 0,
     {2, 19200, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, -5, 1}},
    {"flag in lower case", {{20, "gr"}}, 0,
     {2, 19200, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 60, 0}},
    {"flag in mixed case", {{20, "Gr"}}, 0,
     {2, 19200, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 60, 0}},
    {"flag with a blank after it", {{20, "GR "}}, 0,
     {2, 19200, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 60, 0}},
    {"flag with a blank before it", {{20, " GR"}}, 0,
     {2, 19200, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 60, 0}},
    {"flag NG", {{20, "NG"}}, 0,
     {2, 19200, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 60, 0}},
    {"only 10 lines", {}, 10, {2, 19200, "JOHN SMITH", "", "", 0, 0, 0}},
    {"only 1 line", {}, 1, {2, 0, "", "", "", 0, 0, 0}},
    {"empty line 15 moves the numbers down", {{15, ""}, {16, "45"}, {20, "75"}, {21, "GR"}}, 0,
     {2, 19200, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 45, 75, 1}},
    {"text lines keep blanks and tabs", {{10, "  JOHN\tSMITH  "}}, 0,
     {2, 19200, "  JOHN\tSMITH  ", "SPRINGFIELD, IL", "555-123-4567", 30, 60, 1}},
    {"Ctrl-Z ends the file", {{11, "SPRING\x1A" "FIELD"}}, 0, {2, 19200, "JOHN SMITH", "SPRING", "", 0, 0, 0}},
};

class DoorSysTest : public LogonTest {};

TEST_F(DoorSysTest, FillsDoorStateFromItsLines) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        // Without this reset, a field the reader fails to set would still hold the previous case's
        // value.
        fresh();
        std::vector<std::string> lines = door_sys();
        for (const auto& [n, text] : c.edits) lines[static_cast<size_t>(n - 1)] = text;
        // join() ends each kept line with CR LF, so the cut falls between lines. Fields beyond it
        // are expected as empty or 0, not as a read error.
        if (c.keep != 0) lines.resize(c.keep);
        write_drop("DOOR.SYS", join(lines));
        logon_ok("GAP");
        expect_state(c.expect);
    }
}

TEST_F(DoorSysTest, LastLineWithoutLineEndIsRead) {
    std::vector<std::string> lines = door_sys();
    lines.resize(20);
    std::string bytes = join(lines);
    // Drops the two bytes of the final CR LF.
    bytes.resize(bytes.size() - 2);
    write_drop("DOOR.SYS", bytes);
    logon_ok("GAP");
    expect_state(DOOR_SYS_FULL);
}

TEST_F(DoorSysTest, EmptyLine15AndNoNumberOnLine20FailsTheRead) {
    std::vector<std::string> lines = door_sys();
    lines[14] = "";
    write_drop("DOOR.SYS", join(lines));
    logon_fails("GAP", " ERROR: Could not read from file: C:\\NODE1\\DOOR.SYS");
}

TEST_F(DoorSysTest, LineLongerThan255IsCutAndTheRestSkipped) {
    std::vector<std::string> lines = door_sys();
    lines[9] = std::string(300, 'N');
    write_drop("DOOR.SYS", join(lines));
    logon_ok("GAP");
    EXPECT_EQ(str(door.user_name), std::string(255, 'N'));
    EXPECT_EQ(str(door.user_text1), "SPRINGFIELD, IL");
    EXPECT_EQ(door.security_level, 30);
}

TEST_F(DoorSysTest, LeavesNoFileOpen) {
    const int before = open_fds();
    write_drop("DOOR.SYS", join(door_sys()));
    logon_ok("GAP");
    EXPECT_EQ(open_fds(), before);
    std::vector<std::string> lines = door_sys();
    // Text where security is expected makes the read fail while the file is open, which checks
    // closing on the error path too.
    lines[14] = "N/A";
    write_drop("DOOR.SYS", join(lines));
    // fresh() leaves the temporary directory alone, so the file just written is still there.
    fresh();
    EXPECT_EQ(logon("GAP"), 0);
    EXPECT_EQ(open_fds(), before);
}

}  // namespace
}  // namespace logon_test
