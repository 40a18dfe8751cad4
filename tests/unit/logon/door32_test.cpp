// DOOR32.SYS (BBS type DOOR32): comm types, the handle handed to the host,
// emulations, rates, short and broken files, line ends.
#include <utility>

#include "logon_fixture.h"

namespace logon_test {
namespace {

// A DOOR32.SYS as a BBS writes it for a telnet caller on descriptor 7.
std::vector<std::string> door32_sys() {
    return {"2", "7", "38400", "Example BBS 3.20", "14", "John Smith", "Jackdaw", "30", "45", "1", "3"};
}

// What the host is asked: no handover, or the handle given for COM1.
constexpr int32_t NONE = INT32_MIN;

// One DOOR32.SYS variant: lines replaced (1-based), the file cut, the line
// end, whether the host can use the handle; then either the fields and the
// handle the host was asked about, or the start-up error after the byte 0xFE.
struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> edits;
    size_t keep;       // lines kept; 0 keeps all
    const char* eol;
    bool usable;       // the host's answer for the handle
    Expect expect;     // when error is empty
    int32_t asked;     // the handle handed to the host for COM1, or NONE
    std::string error; // the message after 0xFE; empty: the logon succeeds
};

const Expect TELNET{1, 38400, "John Smith", "", "", 30, 45, 1};
const Expect LOCAL{0, 0, "John Smith", "", "", 30, 45, 1};

const Case CASES[] = {
    {"telnet caller on a descriptor", {}, 0, "\r\n", true, TELNET, 7, ""},
    {"LF line ends", {}, 0, "\n", true, TELNET, 7, ""},
    {"CR line ends", {}, 0, "\r", true, TELNET, 7, ""},
    {"serial caller", {{1, "1"}, {2, "4"}, {3, "19200"}}, 0, "\r\n", true,
     {1, 19200, "John Smith", "", "", 30, 45, 1}, 4, ""},
    {"local: no port and no handover", {{1, "0"}, {2, "-1"}, {3, "38400"}}, 0, "\r\n", true, LOCAL, NONE, ""},
    {"local with a handle nothing stands behind", {{1, "0"}, {2, "99"}}, 0, "\r\n", false, LOCAL, NONE, ""},
    {"handle 0: standard I/O is the host's to judge", {{2, "0"}}, 0, "\r\n", true, TELNET, 0, ""},
    {"handle -1", {{2, "-1"}}, 0, "\r\n", true, TELNET, -1, ""},
    {"rate 0 on a telnet line reads 38400", {{3, "0"}}, 0, "\r\n", true, TELNET, 7, ""},
    {"rate 0 on a serial line reads 38400", {{1, "1"}, {3, "0"}}, 0, "\r\n", true, TELNET, 7, ""},
    {"rate 115200", {{3, "115200"}}, 0, "\r\n", true, {1, 115200, "John Smith", "", "", 30, 45, 1}, 7, ""},
    {"emulation 0 is ASCII", {{10, "0"}}, 0, "\r\n", true, {1, 38400, "John Smith", "", "", 30, 45, 0}, 7, ""},
    {"emulation 2 Avatar takes ANSI", {{10, "2"}}, 0, "\r\n", true, TELNET, 7, ""},
    {"emulation 3 RIP takes ANSI", {{10, "3"}}, 0, "\r\n", true, TELNET, 7, ""},
    {"emulation 4 takes ANSI", {{10, "4"}}, 0, "\r\n", true, TELNET, 7, ""},
    {"emulation 5 is no ANSI", {{10, "5"}}, 0, "\r\n", true, {1, 38400, "John Smith", "", "", 30, 45, 0}, 7, ""},
    {"emulation -1 is no ANSI", {{10, "-1"}}, 0, "\r\n", true, {1, 38400, "John Smith", "", "", 30, 45, 0}, 7, ""},
    {"seconds where minutes belong keep their low 16 bits", {{9, "70000"}}, 0, "\r\n", true,
     {1, 38400, "John Smith", "", "", 30, 4464, 1}, 7, ""},
    {"name keeps its blanks", {{6, " John  Smith "}}, 0, "\r\n", true,
     {1, 38400, " John  Smith ", "", "", 30, 45, 1}, 7, ""},
    {"short file: only the line numbers", {}, 3, "\r\n", true, {1, 38400, "", "", "", 0, 0, 0}, 7, ""},
    {"short file: up to the name", {}, 6, "\r\n", true, {1, 38400, "John Smith", "", "", 0, 0, 0}, 7, ""},
    {"empty file is local mode", {}, 0, "", true, {0, 0, "", "", "", 0, 0, 0}, NONE, ""},
    {"lines 5 and 11 are not read as numbers", {{5, "n/a"}, {11, "node one"}}, 0, "\r\n", true, TELNET, 7, ""},
    {"handle the host cannot use", {}, 0, "\r\n", false, TELNET, 7,
     " ERROR: comm handle 7 in C:\\NODE1\\DOOR32.SYS is not an open socket or terminal!"},
    {"handle -1 the host cannot use", {{2, "-1"}}, 0, "\r\n", false, TELNET, -1,
     " ERROR: comm handle -1 in C:\\NODE1\\DOOR32.SYS is not an open socket or terminal!"},
    {"comm type 3", {{1, "3"}}, 0, "\r\n", true, {0, 0, "John Smith", "", "", 30, 45, 1}, NONE,
     " ERROR: comm type 3 in C:\\NODE1\\DOOR32.SYS is not 0, 1 or 2!"},
    {"comm type that is no number", {{1, "telnet"}}, 0, "\r\n", true, {0, 0, "", "", "", 0, 0, 0}, NONE,
     " ERROR reading from file: C:\\NODE1\\DOOR32.SYS!"},
    {"handle that is no number", {{2, "socket"}}, 0, "\r\n", true, {0, 0, "", "", "", 0, 0, 0}, NONE,
     " ERROR reading from file: C:\\NODE1\\DOOR32.SYS!"},
    {"security level that is no number", {{8, "N/A"}}, 0, "\r\n", true, {0, 0, "John Smith", "", "", 0, 0, 0}, NONE,
     " ERROR reading from file: C:\\NODE1\\DOOR32.SYS!"},
    {"emulation that is no number", {{10, "ANSI"}}, 0, "\r\n", true, {0, 0, "John Smith", "", "", 30, 45, 0}, NONE,
     " ERROR reading from file: C:\\NODE1\\DOOR32.SYS!"},
};

class Door32Test : public LogonTest {};

TEST_F(Door32Test, FillsDoorStateAndHandsTheHandleToTheHost) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        fresh();
        fake::set_handover(c.usable);
        std::vector<std::string> lines = door32_sys();
        for (const auto& [n, text] : c.edits) lines[static_cast<size_t>(n - 1)] = text;
        if (c.keep != 0) lines.resize(c.keep);
        write_drop("door32.sys", *c.eol ? join(lines, c.eol) : "");
        if (c.error.empty()) {
            logon_ok("DOOR32");
            expect_state(c.expect);
        } else {
            logon_fails("DOOR32", c.error);
            if (c.asked == NONE) expect_state(c.expect);
        }
        std::vector<std::pair<int, int32_t>> asked;
        if (c.asked != NONE) asked.emplace_back(1, c.asked);
        EXPECT_EQ(fake::handovers(), asked);
        std::filesystem::remove(root / "node1" / "door32.sys");
    }
}

TEST_F(Door32Test, TypeAndFileNameInAnyCase) {
    for (const char* name : {"door32.sys", "DOOR32.SYS", "Door32.Sys"}) {
        for (const char* type : {"DOOR32", "door32", "Door32"}) {
            SCOPED_TRACE(std::string(name) + " " + type);
            fresh();
            write_drop(name, join(door32_sys()));
            logon_ok(type);
            expect_state(TELNET);
            std::filesystem::remove(root / "node1" / name);
        }
    }
}

TEST_F(Door32Test, MissingFileIsReportedUnderItsUpperCaseName) {
    logon_fails("DOOR32", " ERROR: C:\\NODE1\\DOOR32.SYS not found!");
    EXPECT_TRUE(fake::handovers().empty());
}

TEST_F(Door32Test, LeavesNoFileOpen) {
    const int before = open_fds();
    write_drop("door32.sys", join(door32_sys()));
    logon_ok("DOOR32");
    EXPECT_EQ(open_fds(), before);
    std::vector<std::string> lines = door32_sys();
    lines[7] = "N/A";
    write_drop("door32.sys", join(lines));
    fresh();
    EXPECT_EQ(logon("DOOR32"), 0);
    EXPECT_EQ(open_fds(), before);
}

}  // namespace
}  // namespace logon_test
