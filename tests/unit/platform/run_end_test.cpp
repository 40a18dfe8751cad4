// The notes a run leaves about its end: the first reason stands, the exit code
// and the caller come with it, a new run of the PC forgets them.
#include <gtest/gtest.h>

#include "platform/services/dos.h"
#include "platform/run/host.h"
#include "platform/machine/machine.h"
#include "platform/run/run.h"
#include "platform/base/run_end.h"

namespace {

TEST(RunEnd, TheFirstReasonStands) {
    pc_reset();
    EXPECT_EQ(run_notes().how, RunEnd::none);
    EXPECT_EQ(run_notes().exit_code, -1);
    EXPECT_FALSE(run_notes().have_caller);
    run_note_caller(ss_make("Ada Lovelace"));
    run_note_end(RunEnd::time_limit);
    // A request to end that comes while the door shows its limit message.
    run_note_end(RunEnd::terminate_request);
    EXPECT_EQ(run_notes().how, RunEnd::time_limit);
    EXPECT_TRUE(run_notes().have_caller);
    EXPECT_TRUE(ss_equal(run_notes().caller, "Ada Lovelace"));
}

TEST(RunEnd, ThePcRunsExitCodeAndAStartUpMessage) {
    pc_reset();
    int code = pc_run([] {
        run_note_end(RunEnd::startup_error, ss_make("no file"));
        dos_halt(3);
    });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(run_notes().exit_code, 3);
    EXPECT_EQ(run_notes().how, RunEnd::startup_error);
    EXPECT_TRUE(ss_equal(run_notes().message, "no file"));
    pc_reset();
    EXPECT_EQ(run_notes().how, RunEnd::none);
    EXPECT_EQ(run_notes().exit_code, -1);
}

TEST(RunEnd, ARunTimeErrorNamesItself) {
    pc_reset();
    pc_run([] { dos_run_error(201, 0x1234, 0x00AB); });
    EXPECT_EQ(run_notes().how, RunEnd::run_error);
    EXPECT_TRUE(ss_equal(run_notes().message, "Runtime error 201 at 1234:00AB."));
}

}  // namespace
