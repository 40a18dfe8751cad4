// Start-up: the door configuration file, its three errors, the LOCAL test and the local logon.
#include <string>
#include <vector>

#include "core_fixture.h"
#include "door/core/door.h"
#include "platform/services/crt.h"
#include "platform/services/dos.h"

namespace {

// Runs the door's start-up inside a fake PC and checks the exit code, standard output, screen and
// door record it leaves. A run takes its input from door.cfg, the command-line arguments and the
// keys queued with fake::text, so all of these must be in place before start(). A result of -1
// means door_start returned and the door is ready; 0 means it ended through an error or a halt.
// Loops over cases call door_test_reset first and then map drive C: and the current directory
// again, while the temporary directory and its files carry over from case to case.
const std::string BLANK_ROW(80, ' ');
const std::string PROMPT = "\xFE Please enter your name: ";

// door_start inside the fake PC; the exit code, -1 when it returned.
int start() { return fake::run(door_start); }

// Both status rows blank in light grey on black, as door_exit leaves them.
void expect_status_rows_cleared() {
    // The ASSERT on the cells leaves this helper at the first wrong one, so a badly coloured row
    // gives one failure instead of eighty; the calling test still goes on.
    for (int r = 24; r <= 25; ++r) {
        EXPECT_EQ(fake::row(r), BLANK_ROW) << "row " << r;
        for (int c = 1; c <= 80; ++c) ASSERT_EQ(fake::attr(c, r), 0x07) << "col " << c << " row " << r;
    }
}

}  // namespace

class ConfigTest : public CoreTest {};

TEST_F(ConfigTest, StartupErrorsWriteTheirExactBytesAndEndWithCodeZero) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* config;  // contents of door.cfg, nullptr for no file
        std::string expected;
    } cases[] = {
        {"no argument", {}, nullptr,
         "\a\a\xFE ERROR: Config file name not specified on command line!\r\n"},
        {"missing file, quoted as typed", {"Missing.CFG", "LOCAL"}, nullptr,
         "\a\a\xFE ERROR: Unable to open file 'Missing.CFG'!\r\n"},
        {"letters on line 5", {"door.cfg", "LOCAL"}, "GAP\r\nnode1\r\n\r\n\r\nabc\r\n",
         "\a\a\xFE Error in configuration file 'door.cfg'!\r\n"},
        {"line 5 past 32 bits", {"door.cfg", "LOCAL"}, "GAP\r\nnode1\r\n\r\n\r\n2147483648\r\n",
         "\a\a\xFE Error in configuration file 'door.cfg'!\r\n"},
        {"argument kept in its case", {"Door.Cfg"}, "GAP\r\nnode1\r\n\r\n\r\n$XYZ\r\n",
         "\a\a\xFE Error in configuration file 'Door.Cfg'!\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        door_test_reset();
        fake::map_drive('C', dir_);
        fake::set_cwd(dir_);
        // The directory outlives the reset, so a door.cfg from an earlier case must go before a
        // case that wants none.
        std::filesystem::remove(dir_ + "/door.cfg");
        if (c.config) write_file("door.cfg", c.config);
        fake::set_args(c.args);

        EXPECT_EQ(start(), 0);
        EXPECT_EQ(fake::std_out(), c.expected);
        // The two bells are the \a bytes that begin the message.
        EXPECT_EQ(fake::bells(), 2);
        expect_status_rows_cleared();
        // The handler is unhooked by the time the program has ended.
        EXPECT_EQ(dos_exit_handler(), nullptr);
        // The message stays readable where the cursor stood: row 1, without the bells.
        std::string shown = c.expected.substr(2, c.expected.size() - 4);
        // Taking 4 off the length drops the two bells and the closing CR LF, none of which fills a
        // cell on the screen.
        EXPECT_EQ(fake::row(1).substr(0, shown.size()), shown);
    }
}

TEST_F(ConfigTest, StartupErrorOnTheStatusRowsIsClearedWithThem) {
    fake::set_args({});
    EXPECT_EQ(fake::run([] {
        // No window is set this early, so row 24 can be reached; the message then lands on a row
        // that the exit clears.
        crt_goto_xy(1, 24);
        door_start();
    }), 0);
    expect_status_rows_cleared();
    EXPECT_EQ(fake::cursor_row(), 24);
    EXPECT_EQ(fake::cursor_col(), 1);
}

TEST_F(ConfigTest, ReadsTheFiveLinesByTheTextFileRules) {
    const std::string long_line(300, 'x');
    struct Case {
        const char* name;
        std::string config;
        std::string dropfile_dir, line3, line4;
        int32_t locked_rate;
    } cases[] = {
        {"CR LF", "GAP\r\nnode1\r\nthree\r\nfour\r\n19200\r\n", "node1", "three", "four", 19200},
        {"LF only", "GAP\nnode1\nthree\nfour\n19200\n", "node1", "three", "four", 19200},
        {"CR only", "GAP\rnode1\rthree\rfour\r19200\r", "node1", "three", "four", 19200},
        {"number on line 6 after an empty line 5", "GAP\r\nnode1\r\n\r\n\r\n\r\n2400\r\n", "node1", "", "", 2400},
        {"hexadecimal", "GAP\r\nnode1\r\n\r\n\r\n$4B00\r\n", "node1", "", "", 19200},
        {"text after the number", "GAP\r\nnode1\r\n\r\n\r\n19200 baud\r\n", "node1", "", "", 19200},
        {"signed", "GAP\r\nnode1\r\n\r\n\r\n+38400\r\n", "node1", "", "", 38400},
        {"two lines only", "GAP\r\nnode1\r\n", "node1", "", "", 0},
        {"no final line end", "GAP\r\nnode1\r\na\r\nb\r\n300", "node1", "a", "b", 300},
        {"Ctrl-Z ends the reading", "GAP\r\nnode1\x1a\r\nthree\r\nfour\r\n9600\r\n", "node1", "", "", 0},
        {"empty file", "", "", "", "", 0},
        {"300 characters cut to 255", "GAP\r\n" + long_line + "\r\nthree\r\nfour\r\n1200\r\n",
         std::string(255, 'x'), "three", "four", 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        door_test_reset();
        fake::map_drive('C', dir_);
        fake::set_cwd(dir_);
        write_file("door.cfg", c.config);
        fake::set_args({"door.cfg", "LOCAL"});
        // The local logon waits for a name, so one must be queued for door_start to return.
        fake::text("Sysop\r");

        EXPECT_EQ(start(), -1);
        EXPECT_EQ(std::string(door.dropfile_dir.s, door.dropfile_dir.len), c.dropfile_dir);
        EXPECT_EQ(std::string(door.config_line3.s, door.config_line3.len), c.line3);
        EXPECT_EQ(std::string(door.config_line4.s, door.config_line4.len), c.line4);
        EXPECT_EQ(door.locked_rate, c.locked_rate);
        // The error messages ring the bell, so no bells means that the file was accepted.
        EXPECT_EQ(fake::bells(), 0);
    }
}

TEST_F(ConfigTest, SecondArgumentLocalInAnyCaseLogsOnAtTheKeyboard) {
    write_file("door.cfg", "GAP\r\nnode1\r\n\r\n\r\n0\r\n");
    for (const char* word : {"LOCAL", "local", "Local", "lOcAl"}) {
        SCOPED_TRACE(word);
        door_test_reset();
        fake::map_drive('C', dir_);
        fake::set_cwd(dir_);
        // Arguments after the second have no effect.
        fake::set_args({"door.cfg", word, "ignored", "too"});
        fake::text("Sysop\r");
        EXPECT_EQ(start(), -1);
        // rfind with position 0 matches only at the start, so nothing may be written before the
        // logon line.
        EXPECT_EQ(fake::std_out().rfind("\xFE Local Logon\r\n" + PROMPT, 0), 0u);
        EXPECT_TRUE(ss_equal(door.user_name, "Sysop"));
    }
}

TEST_F(ConfigTest, AnyOtherSecondArgumentGoesToTheDropFileLogon) {
    write_file("door.cfg", "BOGUS\r\nnode1\r\n\r\n\r\n0\r\n");
    // The whole argument must match: a longer word, a shorter one, a leading blank and an empty
    // argument all fail the LOCAL test.
    for (const char* word : {"LOCAL2", "LOCA", " LOCAL", ""}) {
        SCOPED_TRACE(word);
        door_test_reset();
        fake::map_drive('C', dir_);
        fake::set_cwd(dir_);
        fake::set_args({"door.cfg", word});
        // No name is typed: a local logon would wait for one and the run would stall (-2).
        EXPECT_NE(start(), -2);
        // No drop file is written here, so how the run ends is left open; what counts is that the
        // local logon was not taken.
        EXPECT_EQ(fake::std_out().find("Local Logon"), std::string::npos);
    }
}

TEST_F(ConfigTest, LocalLogonLeavesTypeDirectoryAndLockedRateUnexamined) {
    // The type is unknown and a locked rate is set, yet the local logon stores the values without
    // checking or reporting them.
    write_file("door.cfg", "NOSUCHBBS\r\nC:\\BBS\r\n\r\n\r\n19200\r\n");
    fake::set_args({"door.cfg", "local"});
    fake::text("Sysop\r");
    EXPECT_EQ(start(), -1);
    EXPECT_TRUE(ss_equal(door.dropfile_dir, "C:\\BBS"));
    EXPECT_EQ(door.locked_rate, 19200);
    EXPECT_EQ(fake::std_out().find("invalid BBS type"), std::string::npos);
    EXPECT_EQ(fake::std_out().find("locked"), std::string::npos);
    EXPECT_EQ(fake::bells(), 0);
}

class LocalLogonTest : public CoreTest {
protected:
    // A valid configuration and the LOCAL argument.
    void SetUp() override {
        // The base set-up comes first because it creates the directory that write_file writes to.
        CoreTest::SetUp();
        write_file("door.cfg", "GAP\r\nnode1\r\n\r\n\r\n0\r\n");
        fake::set_args({"door.cfg", "LOCAL"});
    }
};

TEST_F(LocalLogonTest, EmptyNameAsksAgainAndBlanksAreAName) {
    // The keys are two empty names and then a name of two blanks: one first prompt and two repeats
    // make three. Only a name of length zero is refused, and the heading is not written again.
    fake::text("\r\r  \r");
    EXPECT_EQ(start(), -1);
    EXPECT_EQ(count_of(fake::std_out(), PROMPT), 3);
    EXPECT_EQ(count_of(fake::std_out(), "Local Logon"), 1);
    EXPECT_TRUE(ss_equal(door.user_name, "  "));
}

TEST_F(LocalLogonTest, LeavesTheCallerLocalWithStartingLimits) {
    fake::text("John Smith\r");
    EXPECT_EQ(start(), -1);
    // A connect rate and a port number of 0 mark the caller as local.
    EXPECT_EQ(door.connect_rate, 0);
    EXPECT_EQ(door.time_limit, 60);
    EXPECT_EQ(door.security_level, 0);
    EXPECT_EQ(door.ansi_flag, 1);
    EXPECT_EQ(door.com_port, 0);
}

TEST_F(LocalLogonTest, FirstNameIsTheNameUpToItsFirstBlank) {
    struct Case {
        const char* typed;
        const char* first;
    } cases[] = {
        {"John Smith", "John"}, {"Cher", "Cher"}, {" Leading", ""}, {"A  B C", "A"}, {"Trailing ", "Trailing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        door_test_reset();
        fake::map_drive('C', dir_);
        fake::set_cwd(dir_);
        fake::set_args({"door.cfg", "LOCAL"});
        fake::text(std::string(c.typed) + "\r");
        EXPECT_EQ(start(), -1);
        EXPECT_TRUE(ss_equal(door.first_name, c.first));
    }
}

TEST_F(LocalLogonTest, StartClearsTheScreenAndConfinesOutputToRows1To23) {
    fake::text("Sysop\r");
    EXPECT_EQ(start(), -1);
    for (int r = 1; r <= 23; ++r) {
        ASSERT_EQ(fake::row(r), BLANK_ROW) << "row " << r;
        for (int c = 1; c <= 80; ++c) ASSERT_EQ(fake::attr(c, r), 0x07) << "col " << c << " row " << r;
    }
    EXPECT_EQ(fake::cursor_row(), 1);
    EXPECT_EQ(fake::cursor_col(), 1);
    EXPECT_EQ(crt_text_attr(), 0x07);
    EXPECT_FALSE(crt_check_snow());
    // The status lines of start-up show the name and no title yet.
    EXPECT_EQ(fake::row(24).substr(0, 7), " Sysop ");
    // substr counts from 0, so this is columns 32 to 48 of the status line.
    EXPECT_EQ(fake::row(24).substr(31, 17), std::string(17, ' '));
    // 0x70 is black on light grey, the reverse of the window's 0x07.
    EXPECT_EQ(fake::attr(1, 24), 0x70);
    // The start time is read from the PC's clock, which the fixture set to 10:00:00.
    EXPECT_EQ(door.start_time.hour, 10);
    EXPECT_EQ(door.start_time.minute, 0);
    EXPECT_EQ(dos_exit_handler(), &door_exit);
    // The window ends at row 23: a target on row 24 is outside it and ignored.
    fake::run([] {
        crt_goto_xy(5, 23);
        crt_goto_xy(1, 24);
    });
    EXPECT_EQ(fake::cursor_row(), 23);
    EXPECT_EQ(fake::cursor_col(), 5);
}

TEST_F(LocalLogonTest, VideoSegmentFollowsTheVideoMode) {
    struct Case {
        int mode;
        // Colour text mode 3 has its screen memory at B800, monochrome mode 7 at B000.
        uint16_t segment;
    } cases[] = {{3, 0xB800}, {7, 0xB000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        door_test_reset();
        fake::map_drive('C', dir_);
        fake::set_cwd(dir_);
        // The mode is set before start(), as door_start chooses the segment from it.
        fake::set_video_mode(c.mode);
        fake::set_args({"door.cfg", "LOCAL"});
        fake::text("Sysop\r");
        EXPECT_EQ(start(), -1);
        EXPECT_EQ(door.video_seg, c.segment);
    }
}

TEST_F(LocalLogonTest, HaltRunsTheExitHandlerOnceAndClearsTheStatusRows) {
    fake::text("Sysop\r");
    EXPECT_EQ(fake::run([] {
        door_start();
        // A colour other than grey on black shows that the exit sets its own: with 0x1E still in
        // force the cleared status rows would come out yellow on blue.
        crt_set_text_attr(0x1E);
        door_halt(0);
    }), 0);
    expect_status_rows_cleared();
    EXPECT_EQ(fake::cursor_row(), 24);
    EXPECT_EQ(fake::cursor_col(), 1);
    EXPECT_EQ(crt_text_attr(), 0x07);
    EXPECT_EQ(dos_exit_handler(), nullptr);
}

TEST(UpperCopy, TurnsOnlyLowerCaseLettersIntoCapitals) {
    // The characters ` and { stand just outside a to z, @ and [ just outside A to Z, so a range
    // wrong by one would change them. The bytes above 127 stay as they are, and the explicit
    // length carries the copy past the zero byte to the last x.
    ShortString in = ss_make("az AZ 09 {`@[ \x81\xE1\x00x", 19);
    ShortString out = upper_copy(in);
    EXPECT_EQ(std::string(out.s, out.len), std::string("AZ AZ 09 {`@[ \x81\xE1\x00X", 19));
}

// A remote caller from DOOR.SYS on COM1: the port opens at the locked or the connect rate.
class RemoteStartTest : public CoreTest {
protected:
    // door.cfg with the given locked rate and a DOOR.SYS for a caller on COM1 at 2400.
    void prepare(const char* locked) {
        write_file("door.cfg", std::string("GAP\r\nnode1\r\n\r\n\r\n") + locked + "\r\n");
        std::filesystem::create_directory(dir_ + "/node1");
        std::string sys = "COM1:\r\n2400\r\n";
        for (int l = 3; l <= 9; ++l) sys += "x\r\n";
        sys += "Jane Caller\r\nCity\r\nPhone\r\nx\r\nx\r\n50\r\nx\r\nx\r\nx\r\n45\r\nGR\r\n";
        write_file("node1/DOOR.SYS", sys);
        // With no second argument the start-up takes the drop-file logon.
        fake::set_args({"door.cfg"});
    }
};

TEST_F(RemoteStartTest, PortRunsAtTheLockedRateWhenOneIsSet) {
    fake::Line& line = fake::line(1);
    prepare("19200");
    EXPECT_EQ(start(), -1);
    // The locked rate changes the port alone; the caller's own rate from DOOR.SYS is kept beside
    // it.
    EXPECT_EQ(door.connect_rate, 2400);
    EXPECT_EQ(line.baud(), 19200u);
    EXPECT_EQ(line.data_bits(), 8);
    EXPECT_EQ(line.parity(), 'N');
    EXPECT_EQ(line.stop_bits(), 1);
    EXPECT_TRUE(ss_equal(door.first_name, "Jane"));
}

TEST_F(RemoteStartTest, PortRunsAtTheConnectRateWhenNotLocked) {
    fake::Line& line = fake::line(1);
    // A locked rate of 0 means that none is set, so the port takes the 2400 of DOOR.SYS.
    prepare("0");
    EXPECT_EQ(start(), -1);
    EXPECT_EQ(line.baud(), 2400u);
}

TEST_F(RemoteStartTest, ExitSendsGreyOnBlackBeforeClosingThePort) {
    fake::Line& line = fake::line(1);
    prepare("0");
    EXPECT_EQ(fake::run([] {
        door_start();
        door_halt(0);
    }), 0);
    std::string sent = line.take_output();
    const std::string grey = "\x1b[0;37;40m";
    // Guards the subtraction below: sizes are unsigned, so with fewer bytes than the sequence the
    // position would wrap round and substr would throw.
    ASSERT_GE(sent.size(), grey.size());
    // The line also holds what start-up sent, so just the tail is compared; it shows that nothing
    // follows the colour reset.
    EXPECT_EQ(sent.substr(sent.size() - grey.size()), grey);
    EXPECT_FALSE(com.open);
}
