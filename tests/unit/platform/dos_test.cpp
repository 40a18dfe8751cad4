// DOS services: the run-time error report, command line, environment, running
// a program, the cursor shape, and standard output's copy on standard error.
#include <gtest/gtest.h>

#include "platform/words/cp437.h"
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/services/crt.h"
#include "platform/services/dos.h"
#include "platform/fake/fake_pc.h"
#include "platform/devices/keyboard.h"
#include "platform/linux/run/process.h"
#include "platform/machine/machine.h"
#include "platform/run/run.h"
#include "platform/devices/video.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives the DOS service layer against the fake PC and checks the effects a program would notice:
// return codes, captured output, screen rows and recorded cursor shapes. Each fixture starts from
// fake::reset(), so arguments, environment and screen do not leak between tests; the plain TEST
// cases that need the machine call it themselves. Code that may end the program goes through
// fake::run(), which hands back the exit code, or -1 when the code simply returned. Exec swaps in
// the Linux process so that real scripts run with a temporary directory as drive D:.
class Dos : public ::testing::Test {
  protected:
    void SetUp() override { fake::reset(); }
};

TEST_F(Dos, RunTimeErrorReport) {
    struct {
        uint16_t code, seg, ofs;
        const char* text;
    } cases[] = {
        {2, 0x0001, 0x00AB, "Runtime error 002 at 0001:00AB.\r\n"},
        {100, 0x0012, 0xBEEF, "Runtime error 100 at 0012:BEEF.\r\n"},
        {106, 0xFFFF, 0x0000, "Runtime error 106 at FFFF:0000.\r\n"},
    };
    for (const auto& c : cases) {
        fake::reset();
        static int runs;
        runs = 0;
        // Set again for each case, since the handler is taken off once it has run.
        dos_set_exit_handler([] {
            ++runs;
            std_write("[exit]");
        });
        // Static because the lambda given to fake::run() captures nothing and can still name
        // these.
        static uint16_t code, seg, ofs;
        code = c.code;
        seg = c.seg;
        ofs = c.ofs;
        EXPECT_EQ(fake::run([] { dos_run_error(code, seg, ofs); }), c.code);
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(fake::std_out(), std::string("[exit]") + c.text);  // the handler first
        // The handler's "[exit]" fills the first 6 columns; the message without its CR LF is 31
        // characters.
        EXPECT_EQ(fake::row(1).substr(6, 31), std::string(c.text, 31));
    }
}

TEST_F(Dos, CommandLine) {
    EXPECT_EQ(dos_param_count(), 0);
    EXPECT_EQ(dos_param_str(1).len, 0);
    // The third argument is longer than a ShortString can hold, so 300 characters come back as
    // 255.
    fake::set_args({"DOOR.CFG", "local", std::string(300, 'a')});
    EXPECT_EQ(dos_param_count(), 3);
    EXPECT_TRUE(ss_equal(dos_param_str(1), "DOOR.CFG"));
    EXPECT_TRUE(ss_equal(dos_param_str(2), "local"));
    EXPECT_EQ(dos_param_str(3).len, 255);
    EXPECT_EQ(dos_param_str(4).len, 0);
    EXPECT_EQ(dos_param_str(-1).len, 0);
    EXPECT_GT(dos_param_str(0).len, 0);
}

TEST_F(Dos, Environment) {
    EXPECT_EQ(dos_get_env("COMSPEC").len, 0);
    fake::set_env("COMSPEC", "shell");
    EXPECT_TRUE(ss_equal(dos_get_env("COMSPEC"), "shell"));
    // Names are matched with their case, so the lower-case spelling finds nothing.
    EXPECT_EQ(dos_get_env("comspec").len, 0);
}

TEST_F(Dos, CursorShape) {
    EXPECT_EQ(bios_get_cursor_shape(), 0x0607);
    bios_set_cursor_shape(0x2000);
    EXPECT_EQ(bios_get_cursor_shape(), 0x2000);
    bios_set_cursor_shape(0x0607);
    // Only the shapes that were set are recorded, in order; the starting 0x0607 is not among them.
    EXPECT_EQ(fake::cursor_shapes(), (std::vector<uint16_t>{0x2000, 0x0607}));
    fake::reset();
    fake::set_video_mode(7);
    EXPECT_EQ(bios_get_cursor_shape(), 0x0B0C);
}

// Programs run for real, through the Linux host's process.
class Exec : public Dos {
  protected:
    void SetUp() override {
        fake::reset();
        pc_bind_process(&linux_process());
        tmp.dir("Work");
        fake::map_drive('D', tmp.root());
        // Programs inherit this directory, which is why the tests look for their files under Work.
        ASSERT_EQ(dos_chdir(ss_make("D:\\WORK")), 0);
    }
    // A shell script under the root.
    std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) {
        tmp.write(name, "#!/bin/sh\n" + body + "\n", mode);
        return tmp.at(name);
    }
    TempDir tmp;
};

TEST_F(Exec, RunsTheProgramInTheCurrentDirectory) {
    std::string p = script("shell", ": > ran; exit 3");
    EXPECT_EQ(dos_exec(ss_make(p.c_str())), 0);  // its own exit code is not looked at
    EXPECT_TRUE(std::filesystem::exists(tmp.at("Work/ran")));
}

TEST_F(Exec, ADosPathIsMapped) {
    // The script lies in the root but is started from D:\WORK, so "ran" shows which directory it
    // was given.
    script("shell", ": > ran");
    EXPECT_EQ(dos_exec(ss_make("D:\\SHELL")), 0);
    EXPECT_TRUE(std::filesystem::exists(tmp.at("Work/ran")));
}

TEST_F(Exec, ProgramsThatCannotStart) {
    std::string plain = script("plain", "exit 0", 0644);
    // In turn: an empty name, a file that does not exist, one without execute permission (0644),
    // and a directory.
    const std::string cases[] = {"", tmp.at("missing"), plain, tmp.at("Work")};
    for (const std::string& p : cases) EXPECT_EQ(dos_exec(ss_make(p.c_str())), DOS_FILE_NOT_FOUND) << p;
}

// A Ctrl-Break as the Linux host makes it from SIGINT.
void on_sigint(int) { kbd_break(); }

TEST_F(Exec, InterruptsMeantForTheProgramDoNotEndTheDoor) {
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(::sigaction(SIGINT, &sa, &old), 0);
    // $PPID is this test process. The sleep keeps the script alive so that the signal lands while
    // dos_exec() is still waiting.
    std::string p = script("shell", "kill -INT $PPID; sleep 0.1");
    static std::string prog;
    prog = p;
    EXPECT_EQ(fake::run([] {
                  // Without crt_init() a break does nothing, and the test would prove nothing. A
                  // break left pending would end the run with 255 at the write below, instead of
                  // the expected -1.
                  crt_init();
                  EXPECT_EQ(dos_exec(ss_make(prog.c_str())), 0);
                  crt_key_pressed();
                  crt_write("back", 4);
              }),
              -1);
    ::sigaction(SIGINT, &old, nullptr);
    EXPECT_EQ(fake::row(1).substr(0, 4), "back");
}

TEST_F(Exec, WithoutAHandlerTheInterruptIsIgnoredWhileTheProgramRuns) {
    // No handler is installed here, so SIGINT's default action would kill the test process itself.
    std::string p = script("shell", "kill -INT $PPID; sleep 0.1");
    EXPECT_EQ(dos_exec(ss_make(p.c_str())), 0);  // still alive
}

TEST(Headless, StandardOutputIsCopiedToStandardErrorAsText) {
    fake::reset();
    fake::headless();
    // Bells and the CR are dropped and LF stays; the rest turns from code page 437 into UTF-8, so
    // 0x82 becomes é and 0xE9 becomes Θ.
    std_write("\a\a\xFE Hi\r\n\x82t\xE9 \xB3\x01\x7F");
    crt_write("not standard output", 19);
    EXPECT_EQ(fake::std_err(), "\u25A0 Hi\n\u00E9t\u0398 \u2502\u263A\u2302");
    EXPECT_EQ(fake::row(1).substr(0, 4), "\xFE Hi");  // the screen still gets it
}

TEST(Headless, NothingIsCopiedWhenTheScreenIsDrawn) {
    fake::reset();
    std_write("shown");
    EXPECT_EQ(fake::std_err(), "");
}

TEST(Headless, TheLinuxProcessWritesTheCopyToDescriptor2) {
    fake::reset();
    fake::headless();
    pc_bind_process(&linux_process());
    ::testing::internal::CaptureStderr();
    std_write("\x82t\xE9\r\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\u00E9t\u0398\n");
}

TEST(Cp437, EveryByteHasAGlyph) {
    // Control codes have pictures here: 0x07 is a bullet, though the standard error copy leaves
    // bells out.
    struct {
        uint8_t b;
        const char* utf8;
    } cases[] = {
        {0x00, " "},      {0x01, "\u263A"}, {0x07, "\u2022"}, {0x1B, "\u2190"}, {0x41, "A"},
        {0x7F, "\u2302"}, {0x80, "\u00C7"}, {0x9E, "\u20A7"}, {0xB0, "\u2591"}, {0xC5, "\u253C"},
        {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xFB, "\u221A"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
    };
    for (const auto& c : cases) {
        char out[4];
        // The text is built from the returned length, so no terminator is relied on.
        size_t n = cp437_glyph_utf8(c.b, out);
        EXPECT_EQ(std::string(out, n), c.utf8) << int(c.b);
    }
}

}  // namespace
