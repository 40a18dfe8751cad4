// door_logon: directory completion, the BBS type table, the shared messages,
// the locked-rate notice; and file_exists and trim_blanks.
#include "logon_fixture.h"

namespace logon_test {
namespace {

class DoorLogonTest : public LogonTest {
protected:
    // One drop file of every format, each naming a different caller.
    void write_all_formats() {
        write_drop("DOOR.SYS", join({"COM1:", "2400", "", "", "", "", "", "", "", "GAP CALLER"}));
        write_drop("DORINFO1.DEF", join({"", "", "", "COM1", "2400", "", "RBBS", "CALLER"}));
        write_drop("CALLINFO.BBS", join({"WC CALLER"}));
        write_drop("SFDOORS.DAT", join({"", "SF CALLER"}));
        write_drop("TRITEL.SYS", join({"", "TRITEL CALLER"}));
        std::string pcb(128, ' ');
        // The name field starts at byte 84; the blanks that fill the rest of it are trimmed by the
        // reader.
        pcb.replace(84, 10, "PCB CALLER");
        // Bytes 23 and 24 hold the USERS record number, low byte first, so this selects record 1.
        pcb[23] = 1;
        pcb[24] = 0;
        write_drop("PCBOARD.SYS", pcb);
        // One blank record of 400 bytes, just enough for record 1 to be read.
        write_drop("USERS", std::string(400, ' '));
    }
};

// All formats lie side by side in node1, so the caller's name shows which reader ran.
TEST_F(DoorLogonTest, BbsTypeInAnyCaseSelectsItsReader) {
    struct Case {
        const char* type;
        const char* name;
    } cases[] = {
        {"GAP", "GAP CALLER"},   {"gap", "GAP CALLER"},       {"Pcb", "PCB CALLER"},
        {"sf", "SF CALLER"},     {"rbbs", "RBBS CALLER"},     {"wC", "WC CALLER"},
        {"TriTel", "TRITEL CALLER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        fresh();
        write_all_formats();
        logon_ok(c.type);
        EXPECT_EQ(str(door.user_name), c.name);
    }
}

// The type must match as a whole: blanks around it are not trimmed and extra characters are not
// ignored. The message shows it in upper case.
TEST_F(DoorLogonTest, UnknownBbsTypeIsAStartUpError) {
    struct Case {
        const char* type;
        const char* shown;
    } cases[] = {
        {"xyz", "XYZ"}, {" gap", " GAP"}, {"gap ", "GAP "}, {"", ""}, {"GAP2", "GAP2"}, {"door.sys", "DOOR.SYS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        fresh();
        write_all_formats();
        // With a locked rate set, going on after the error would print the notice as well, and
        // logon_fails() compares the whole output.
        door.locked_rate = 2400;
        logon_fails(c.type, std::string(" Error in configuration--invalid BBS type '") + c.shown + "'!");
        EXPECT_EQ(fake::bells(), 2);
        // The files were all there to be read, so an empty name shows that no reader ran.
        EXPECT_EQ(str(door.user_name), "");
    }
}

// The backslash is added to door.dropfile_dir itself, and only when the last character is not one
// already; an empty directory becomes the root.
TEST_F(DoorLogonTest, DirectoryGetsAFinalBackslash) {
    struct Case {
        const char* dir;
        const char* completed;
    } cases[] = {
        {"C:\\node1", "C:\\node1\\"},
        {"C:\\node1\\", "C:\\node1\\"},
        {"", "\\"},
        {"/node1", "/node1\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        fresh();
        ss_assign(door.dropfile_dir, c.dir);
        // No drop file exists here, so the logon is expected to fail. The result is ignored
        // because the directory is completed before the file is looked for.
        logon("GAP");
        EXPECT_EQ(str(door.dropfile_dir), c.completed);
    }
}

// Only the message is upper-cased; the directory kept in DoorState stays as it was given, as the
// test above shows. No files are written, so each reader stops at its first existence test.
TEST_F(DoorLogonTest, MissingDropFileNamesTheUpperCasedDirectory) {
    struct Case {
        const char* type;
        const char* dir;
        const char* message;
    } cases[] = {
        {"GAP", "C:\\node1", " ERROR: C:\\NODE1\\DOOR.SYS not found!"},
        {"GAP", "c:\\bbs", " ERROR: C:\\BBS\\DOOR.SYS not found!"},
        {"GAP", "", " ERROR: \\DOOR.SYS not found!"},
        {"GAP", "/sbbs/node9", " ERROR: /SBBS/NODE9\\DOOR.SYS not found!"},
        {"RBBS", "C:\\node1", " ERROR: C:\\NODE1\\DORINFO1.DEF not found!"},
        {"WC", "C:\\node1", " ERROR: C:\\NODE1\\CALLINFO.BBS not found!"},
        {"SF", "C:\\node1", " ERROR: C:\\NODE1\\SFDOORS.DAT not found!"},
        {"TRITEL", "C:\\node1", " ERROR: C:\\NODE1\\TRITEL.SYS not found!"},
        {"PCB", "C:\\node1", " ERROR: C:\\NODE1\\PCBOARD.SYS not found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " in " + c.dir);
        fresh();
        ss_assign(door.dropfile_dir, c.dir);
        logon_fails(c.type, c.message);
    }
}

TEST_F(DoorLogonTest, DirectoryNotADirectoryIsNotFound) {
    write_file("plain", "a file, not a directory");
    ss_assign(door.dropfile_dir, "C:\\plain");
    logon_fails("GAP", " ERROR: C:\\PLAIN\\DOOR.SYS not found!");
}

// Slashes of both kinds, either case and a missing drive letter must lead to the same file. Paths
// without a letter resolve on C:, since fresh() makes its root the current directory.
TEST_F(DoorLogonTest, DirectoryAsLinuxBbsesWriteIt) {
    for (const char* dir : {"/sbbs/node1", "/sbbs/node1/", "/SBBS/NODE1", "C:/sbbs/node1", "\\sbbs\\node1\\"}) {
        SCOPED_TRACE(dir);
        fresh();
        write_file("sbbs/node1/door.sys", join({"COM0:", "0", "", "", "", "", "", "", "", "LINUX CALLER"}));
        ss_assign(door.dropfile_dir, dir);
        logon_ok("GAP");
        EXPECT_EQ(str(door.user_name), "LINUX CALLER");
    }
}

TEST_F(DoorLogonTest, EmptyDirectoryReadsFromTheRootOfTheCurrentDrive) {
    write_file("DOOR.SYS", join({"COM0:", "0", "", "", "", "", "", "", "", "ROOT CALLER"}));
    std::filesystem::create_directory(root / "elsewhere");
    // The current directory holds no DOOR.SYS, so the logon succeeds only if the empty directory
    // is completed to "\" and not treated as a relative path.
    fake::set_cwd((root / "elsewhere").string());
    ss_assign(door.dropfile_dir, "");
    logon_ok("GAP");
    EXPECT_EQ(str(door.user_name), "ROOT CALLER");
}

TEST_F(DoorLogonTest, DirectoryOf255CharactersGivesACutMessage) {
    // 3 + 252 characters fill a short string to its limit of 255.
    std::string dir = "C:\\" + std::string(252, 'd');
    ss_assign(door.dropfile_dir, dir.c_str());
    EXPECT_EQ(logon("GAP"), 0);
    EXPECT_EQ(str(door.dropfile_dir), dir);  // no room for the backslash
    std::string upper = "C:\\" + std::string(252, 'D');
    std::string full = "\xFE ERROR: " + upper + "DOOR.SYS not found!";
    // The cut applies to the message with its 0xFE byte, while the bells and the line end come on
    // top. The first 9 bytes are 0xFE and " ERROR: ", which leaves 246 characters of the directory
    // and nothing of the file name.
    EXPECT_EQ(fake::std_out(), "\a\a" + full.substr(0, 255) + "\r\n");
}

// Any value but 0 is announced, even a negative one. The notice rings no bell and leaves the
// caller's connect_rate as read from the file.
TEST_F(DoorLogonTest, LockedRateIsAnnouncedAfterTheLogon) {
    struct Case {
        int32_t locked;
        const char* out;
    } cases[] = {
        {19200, "\xFE Serial port locked at: 19200\r\n"},
        {115200, "\xFE Serial port locked at: 115200\r\n"},
        {-300, "\xFE Serial port locked at: -300\r\n"},
        {0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locked);
        fresh();
        write_all_formats();
        door.locked_rate = c.locked;
        // logon_ok() would not do here, because it expects empty output.
        ASSERT_EQ(logon("GAP"), -1);
        EXPECT_EQ(fake::std_out(), c.out);
        EXPECT_EQ(fake::bells(), 0);
        EXPECT_EQ(door.connect_rate, 2400);
    }
}

TEST_F(DoorLogonTest, NoLockedRateNoticeAfterAFailedLogon) {
    door.locked_rate = 19200;
    logon_fails("GAP", " ERROR: C:\\NODE1\\DOOR.SYS not found!");
}

// Both the existence test and the reader must manage without write access.
TEST_F(DoorLogonTest, ReadOnlyDropFileIsRead) {
    struct Case {
        const char* type;
        const char* file;
    } cases[] = {
        {"GAP", "DOOR.SYS"}, {"RBBS", "DORINFO1.DEF"}, {"WC", "CALLINFO.BBS"},
        {"SF", "SFDOORS.DAT"}, {"TRITEL", "TRITEL.SYS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fresh();
        // Files made read-only in earlier rounds are still in the directory. The content is the
        // same in each round, so a rewrite that is refused changes nothing.
        write_all_formats();
        make_read_only(c.file);
        logon_ok(c.type);
        EXPECT_NE(str(door.user_name), "");
    }
}

// TRITEL.SYS is tested under its lower-case name and opened under its upper-case
// one, USERS the other way round; a directory of the other spelling beside the
// file makes the open fail after the existence test passed.
TEST_F(DoorLogonTest, OpenFailingAfterTheExistenceTestIsReported) {
    write_drop("tritel.sys", join({"", "TRITEL CALLER"}));
    // The lower-case file satisfies the existence test, then the upper-case open meets this
    // directory.
    std::filesystem::create_directory(root / "node1" / "TRITEL.SYS");
    logon_fails("TRITEL", " ERROR opening file:  C:\\NODE1\\TRITEL.SYS!");

    // Clears the door and the captured output for the second half; the TRITEL files stay but are
    // not used by PCB.
    fresh();
    std::string pcb(128, ' ');
    pcb[23] = 1;
    write_drop("PCBOARD.SYS", pcb);
    write_drop("USERS", std::string(400, ' '));
    std::filesystem::create_directory(root / "node1" / "users");
    logon_fails("PCB", " ERROR opening file:  C:\\NODE1\\USERS!");
    // PCBOARD.SYS names no field in DoorState until USERS can be opened too.
    EXPECT_EQ(door.user_name.len, 0);
}

// The existence test must refuse a directory, so the error is "not found" and not a failed open.
// The last case gets past PCBOARD.SYS and stops at USERS.
TEST_F(DoorLogonTest, DirectoryNamedLikeTheDropFileIsNotFound) {
    struct Case {
        const char* type;
        const char* file;
        const char* message;
    } cases[] = {
        {"GAP", "DOOR.SYS", " ERROR: C:\\NODE1\\DOOR.SYS not found!"},
        {"RBBS", "DORINFO1.DEF", " ERROR: C:\\NODE1\\DORINFO1.DEF not found!"},
        {"WC", "CALLINFO.BBS", " ERROR: C:\\NODE1\\CALLINFO.BBS not found!"},
        {"SF", "SFDOORS.DAT", " ERROR: C:\\NODE1\\SFDOORS.DAT not found!"},
        {"TRITEL", "TRITEL.SYS", " ERROR: C:\\NODE1\\TRITEL.SYS not found!"},
        {"PCB", "PCBOARD.SYS", " ERROR: C:\\NODE1\\PCBOARD.SYS not found!"},
        {"PCB", "USERS", " ERROR: C:\\NODE1\\USERS not found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fresh();
        write_all_formats();
        // The file has to go first, since a directory cannot be created under a name in use.
        std::filesystem::remove(root / "node1" / c.file);
        std::filesystem::create_directory(root / "node1" / c.file);
        logon_fails(c.type, c.message);
        // fresh() does not empty node1, and the next write_all_formats() needs this name for a
        // file again.
        std::filesystem::remove(root / "node1" / c.file);
    }
}

TEST_F(DoorLogonTest, LowerCaseFileNamesAreFound) {
    write_drop("door.sys", join({"COM0:", "0", "", "", "", "", "", "", "", "LOWER"}));
    logon_ok("GAP");
    EXPECT_EQ(str(door.user_name), "LOWER");
}

class FileExistsTest : public LogonTest {};

// Size and write permission do not matter, and the case of directory and file name is ignored. A
// missing directory or an empty name gives false, not an error.
TEST_F(FileExistsTest, TrueOnlyForAFileThatOpensForReading) {
    write_drop("DOOR.SYS", "x");
    write_drop("EMPTY", "");
    write_drop("RO", "x");
    make_read_only("RO");
    struct Case {
        const char* name;
        bool exists;
    } cases[] = {
        {"C:\\node1\\DOOR.SYS", true}, {"C:\\node1\\door.sys", true}, {"C:\\NODE1\\Door.Sys", true},
        {"C:\\node1\\EMPTY", true},    {"C:\\node1\\RO", true},       {"C:\\node1\\MISSING", false},
        {"C:\\nowhere\\DOOR.SYS", false}, {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file_exists(ss_make(c.name)), c.exists);
    }
}

// The test for existence opens the file, so it also has to close it.
TEST_F(FileExistsTest, LeavesNoFileOpen) {
    write_drop("DOOR.SYS", "x");
    const int before = open_fds();
    EXPECT_TRUE(file_exists(ss_make("C:\\node1\\DOOR.SYS")));
    EXPECT_EQ(open_fds(), before);
}

// Only the blank character counts: tabs and zero bytes stay and also stop the trimming. Blank,
// zero byte, blank thus becomes one zero byte.
TEST(TrimBlanksTest, RemovesOnlyBlanksAtBothEnds) {
    struct Case {
        // A std::string, because a C string would end at the zero bytes some cases contain.
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"     ", ""},
        {"JOHN SMITH", "JOHN SMITH"},
        {"  JOHN  SMITH   ", "JOHN  SMITH"},
        {"\tJOHN\t", "\tJOHN\t"},
        {std::string(" \0 ", 3), std::string("\0", 1)},
        {std::string("AB\0 ", 4), std::string("AB\0", 3)},
        {std::string(255, ' '), ""},
        {std::string(254, ' ') + "X", "X"},
    };
    for (const Case& c : cases) {
        // Printed with escapes, so that zero bytes and tabs can be seen in a failure.
        SCOPED_TRACE(testing::PrintToString(c.in));
        ShortString s = ss_make(c.in.data(), c.in.size());
        trim_blanks(s);
        EXPECT_EQ(str(s), c.out);
    }
}

// A number is an optional sign, then decimal digits or "$" with hex digits in either case, and
// must fit 32 bits: 2147483647 passes, one more fails. Blanks are not skipped, and the length
// decides where the text ends, so "1" with a zero byte after it fails.
TEST(DropNumberTest, WholeTextMustBeANumber) {
    struct Case {
        std::string text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"2400", true, 2400},          {"+12", true, 12},       {"-12", true, -12},
        {"$FF", true, 255},            {"$ff", true, 255},      {"-$10", true, -16},
        {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},      {"$", false, 0},         {"", false, 0},
        {"+", false, 0},               {"12 ", false, 0},       {" 12", false, 0},
        {"1F", false, 0},              {"$G", false, 0},        {std::string("1\0", 2), false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // No case expects 7, so finding it afterwards shows that a failed call left the output
        // alone.
        int32_t v = 7;
        EXPECT_EQ(drop_number(c.text.data(), c.text.size(), v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 7);
    }
}

}  // namespace
}  // namespace logon_test
