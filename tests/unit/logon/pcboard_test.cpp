// PCBOARD.SYS and USERS (BBS type PCB): fixed byte positions, the USERS record
// chosen by number, trimmed texts, and the order of the checks.
#include "logon_fixture.h"

namespace logon_test {
namespace {

// A PCBOARD.SYS record: 128 bytes with the fields the door reads.
struct Pcb {
    // Positions that are not set stay blank, which the reader trims from texts.
    std::string bytes = std::string(128, ' ');
    // Put text at a byte position.
    Pcb& put(size_t at, const std::string& text) {
        // Text must end within the 128 bytes; beyond that, replace() would lengthen the record.
        bytes.replace(at, text.size(), text);
        return *this;
    }
    // Put a 16-bit value, low byte first.
    Pcb& word(size_t at, int v) {
        // For 300 (0x012C) this stores 0x2C, then 0x01. 0xFFFB gives the bytes of -5.
        bytes[at] = static_cast<char>(v & 0xFF);
        bytes[at + 1] = static_cast<char>((v >> 8) & 0xFF);
        return *this;
    }
};

// A typical caller: ANSI, 2400 bit/s, USERS record 2, JOHN SMITH, 45 minutes, COM1.
Pcb pcb() {
    Pcb p;
    // The rate text fills bytes 18 to 22, right before the record number at 23. The name field
    // runs from 84 to 108, right before the time limit at 109.
    p.put(0, "-1").put(11, "Y").put(18, " 2400").word(23, 2).put(84, "JOHN SMITH").word(109, 45).put(125, "1");
    return p;
}

// A USERS file of count 400-byte records; record i holds "CITY i", "555-000i" and security 10 + i.
std::string users(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        std::string r(400, ' ');
        // The text is 10 characters only while i has one digit. From i = 10 on it would be 11,
        // making the record 401 bytes and shifting those after it, so count must not exceed 10.
        r.replace(0, 10, "USER " + std::to_string(i) + "    ");
        const std::string city = "CITY " + std::to_string(i);
        r.replace(25, city.size(), city);
        const std::string phone = "555-000" + std::to_string(i);
        r.replace(61, phone.size(), phone);
        // Security is a single byte, not text.
        r[107] = static_cast<char>(10 + i);
        out += r;
    }
    return out;
}

class PcboardTest : public LogonTest {
protected:
    // Write both files and log on, expecting success.
    void logon_with(const Pcb& p, const std::string& u) {
        write_drop("PCBOARD.SYS", p.bytes);
        write_drop("USERS", u);
        logon_ok("PCB");
    }
};

// Record numbers start at 1: number 2 is read from byte 400, which users() filled with i = 1,
// hence "CITY 1" and security 10 + 1.
TEST_F(PcboardTest, FillsDoorStateFromBothRecords) {
    logon_with(pcb(), users(3));
    expect_state({1, 2400, "JOHN SMITH", "CITY 1", "555-0001", 11, 45, 1});
}

// The rate text is trimmed and must then be a number as a whole, else the rate is 0; "$4B0" is hex
// for 1200. The port is the character minus '0', so a blank gives 32 - 48 = -16. Only an
// upper-case Y turns ANSI on.
TEST_F(PcboardTest, FieldEncodings) {
    struct Case {
        const char* what;
        // Each case starts from a new pcb(), so its change does not reach the others.
        Pcb p;
        Expect expect;
    } cases[] = {
        {"rate text with blanks after it", pcb().put(18, "2400 "), {1, 2400, "JOHN SMITH", "CITY 1", "555-0001", 11, 45, 1}},
        {"rate text 19200", pcb().put(18, "19200"), {1, 19200, "JOHN SMITH", "CITY 1", "555-0001", 11, 45, 1}},
        {"rate text of letters", pcb().put(18, "LOCAL"), {1, 0, "JOHN SMITH", "CITY 1", "555-0001", 11, 45, 1}},
        {"rate text with a blank inside", pcb().put(18, "24 00"), {1, 0, "JOHN SMITH", "CITY 1", "555-0001", 11, 45, 1}},
        {"rate text with a zero byte", pcb().put(18, std::string("2400\0", 5)), {1, 0, "JOHN SMITH", "CITY 1", "555-0001", 11, 45, 1}},
        {"rate text in hex", pcb().put(18, "$4B0 "), {1, 1200, "JOHN SMITH", "CITY 1", "555-0001", 11, 45, 1}},
        {"name of 25 blanks", pcb().put(84, std::string(25, ' ')), {1, 2400, "", "CITY 1", "555-0001", 11, 45, 1}},
        {"name with blanks before it", pcb().put(84, "   JOHN SMITH"), {1, 2400, "JOHN SMITH", "CITY 1", "555-0001", 11, 45, 1}},
        {"name filling all 25 bytes", pcb().put(84, "ABCDEFGHIJKLMNOPQRSTUVWXY"),
         {1, 2400, "ABCDEFGHIJKLMNOPQRSTUVWXY", "CITY 1", "555-0001", 11, 45, 1}},
        {"zero byte inside the name kept", pcb().put(84, std::string("JOHN\0SMITH", 10)),
         {1, 2400, std::string("JOHN\0SMITH", 10), "CITY 1", "555-0001", 11, 45, 1}},
        {"ANSI byte y", pcb().put(11, "y"), {1, 2400, "JOHN SMITH", "CITY 1", "555-0001", 11, 45, 0}},
        {"ANSI byte N", pcb().put(11, "N"), {1, 2400, "JOHN SMITH", "CITY 1", "555-0001", 11, 45, 0}},
        {"port character 2", pcb().put(125, "2"), {2, 2400, "JOHN SMITH", "CITY 1", "555-0001", 11, 45, 1}},
        {"port character blank", pcb().put(125, " "), {-16, 2400, "JOHN SMITH", "CITY 1", "555-0001", 11, 45, 1}},
        {"time limit 300", pcb().word(109, 300), {1, 2400, "JOHN SMITH", "CITY 1", "555-0001", 11, 300, 1}},
        {"time limit negative", pcb().word(109, 0xFFFB), {1, 2400, "JOHN SMITH", "CITY 1", "555-0001", 11, -5, 1}},
        {"record 1 is the first 400 bytes", pcb().word(23, 1), {1, 2400, "JOHN SMITH", "CITY 0", "555-0000", 10, 45, 1}},
        {"record 3 is the 400 bytes from 800", pcb().word(23, 3), {1, 2400, "JOHN SMITH", "CITY 2", "555-0002", 12, 45, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        logon_with(c.p, users(3));
        expect_state(c.expect);
    }
}

TEST_F(PcboardTest, SecurityByteIsNeverNegative) {
    std::string u = users(2);
    // This is the security byte of record 2. Read as a signed value, 200 would come out as -56.
    u[400 + 107] = static_cast<char>(200);
    logon_with(pcb(), u);
    EXPECT_EQ(door.security_level, 200);
}

TEST_F(PcboardTest, UserTextsKeepZeroBytesAndTabs) {
    std::string u = users(2);
    // 4 + 20 bytes replace the 24-byte field exactly, so the fields after it keep their positions.
    // The blanks are trimmed, while the leading tab and the zero byte remain.
    u.replace(400 + 25, 24, std::string("\tA\0B", 4) + std::string(20, ' '));
    u.replace(400 + 61, 13, std::string(13, ' '));
    logon_with(pcb(), u);
    EXPECT_EQ(str(door.user_text1), std::string("\tA\0B", 4));
    EXPECT_EQ(str(door.user_text2), "");
}

// Number 0 and negative numbers have no record. In the third case USERS has 2 * 400 + 200 = 1000
// bytes, but record 3 needs bytes 800 to 1199, and a partly read record counts as a failure.
TEST_F(PcboardTest, BadRecordNumberEndsWithUsersReadError) {
    struct Case {
        const char* what;
        // Written as 16 bits, so 0xFFFF is what the reader sees as -1.
        int recno;
        int records;
        size_t extra;  // bytes after the whole records
    } cases[] = {
        {"record 0", 0, 3, 0},
        {"record -1", 0xFFFF, 3, 0},
        {"record 3 of a 1000-byte file", 3, 2, 200},
        {"record past the end", 9, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        write_drop("PCBOARD.SYS", pcb().word(23, c.recno).bytes);
        write_drop("USERS", users(c.records) + std::string(c.extra, 'x'));
        logon_fails("PCB", " ERROR reading from file: C:\\NODE1\\USERS!");
        // PCBOARD.SYS was read by now, yet its name, rate and 45 minutes are not stored: DoorState
        // is filled only after both records have been read.
        expect_state({0, 0, "", "", "", 0, 60, 1});
    }
}

TEST_F(PcboardTest, ShortPcboardSysEndsWithItsReadError) {
    // One byte short of a record. USERS is complete, so the error can come only from this file.
    write_drop("PCBOARD.SYS", pcb().bytes.substr(0, 127));
    write_drop("USERS", users(3));
    logon_fails("PCB", " ERROR reading from file: C:\\NODE1\\PCBOARD.SYS!");
    expect_state({0, 0, "", "", "", 0, 60, 1});
}

TEST_F(PcboardTest, OnlyTheFirst128BytesAreRead) {
    write_drop("PCBOARD.SYS", pcb().bytes + "more bytes the BBS wrote");
    write_drop("USERS", users(3));
    logon_ok("PCB");
    EXPECT_EQ(str(door.user_name), "JOHN SMITH");
}

TEST_F(PcboardTest, MissingFilesAreReportedInOrder) {
    // With both files missing, PCBOARD.SYS is the one reported.
    logon_fails("PCB", " ERROR: C:\\NODE1\\PCBOARD.SYS not found!");
    fresh();
    write_drop("USERS", users(3));
    logon_fails("PCB", " ERROR: C:\\NODE1\\PCBOARD.SYS not found!");
    fresh();
    // A PCBOARD.SYS too short to read: the missing USERS is reported before it is opened.
    write_drop("PCBOARD.SYS", "short");
    // USERS is left over from the step before, since fresh() keeps the directory's files.
    std::filesystem::remove(root / "node1" / "USERS");
    logon_fails("PCB", " ERROR: C:\\NODE1\\USERS not found!");
}

// Both files must open without write access.
TEST_F(PcboardTest, ReadOnlyFilesAreRead) {
    write_drop("PCBOARD.SYS", pcb().bytes);
    write_drop("USERS", users(3));
    make_read_only("PCBOARD.SYS");
    make_read_only("USERS");
    logon_ok("PCB");
    EXPECT_EQ(str(door.user_name), "JOHN SMITH");
    EXPECT_EQ(str(door.user_text1), "CITY 1");
}

TEST_F(PcboardTest, LeavesNoFileOpen) {
    const int before = open_fds();
    logon_with(pcb(), users(3));
    EXPECT_EQ(open_fds(), before);
    fresh();
    // Record 7 would start at byte 2400, but the USERS file left from the first logon has 1200.
    // The failure comes with USERS open, so the error path must close its files too.
    write_drop("PCBOARD.SYS", pcb().word(23, 7).bytes);
    EXPECT_EQ(logon("PCB"), 0);
    EXPECT_EQ(open_fds(), before);
}

}  // namespace
}  // namespace logon_test
