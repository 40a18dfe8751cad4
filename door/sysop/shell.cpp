// Alt-D: the sysop leaves the door for a shell; the caller is told, and the
// screen comes back on both sides afterwards.
#include "door/sysop/shell.h"

#include "door/console/console.h"
#include "door/core/door.h"
#include "door/sysop/screen.h"
#include "platform/devices/video.h"
#include "platform/services/crt.h"
#include "platform/services/dos.h"
#include "platform/services/pcports.h"
#include "platform/words/pccolors.h"

// The vectors the run time and the door own (divide error, NMI, Ctrl-Break,
// Ctrl-C, critical error, the maths emulator's, IRQ13). The serial port's
// vector is not among them: the caller's typing keeps arriving in the ring.
static const uint8_t SWAPPED_VECTORS[] = {0x00, 0x02, 0x1B, 0x23, 0x24, 0x34, 0x35, 0x36, 0x37,
                                          0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x75};
constexpr int SWAPPED_COUNT = sizeof SWAPPED_VECTORS;

static struct {
    SavedScreen before;                            // the screen, cursor and colours at Alt-D
    InterruptHandler door_vectors[SWAPPED_COUNT];  // the door's handlers while the shell runs
} shell;

// Put the start-up handlers in place of the door's, or the door's back.
static void swap_vectors(bool to_startup) {
    for (int i = 0; i < SWAPPED_COUNT; ++i) {
        uint8_t v = SWAPPED_VECTORS[i];
        if (to_startup) {
            shell.door_vectors[i] = dos_get_int_vec(v);
            dos_set_int_vec(v, dos_startup_int_vec(v));
        } else {
            dos_set_int_vec(v, shell.door_vectors[i]);
        }
    }
}

// Run the program named by COMSPEC in the sysop's terminal and come back.
void sysop_shell() {
    screen_remember(shell.before);

    con_set_color(PC_YELLOW, PC_BLACK);
    con_writeln("");
    con_writeln("Your sysop has dropped to DOS.....");

    uint8_t drive = dos_get_drive();
    ShortString dir = dos_get_dir(0);

    crt_set_text_attr(7);
    crt_clr_scr();
    std_write("Type EXIT to return to the door.....\r\n");

    swap_vectors(true);
    ShortString comspec = dos_get_env("COMSPEC");
    if (comspec.len > 0) dos_exec(comspec);  // its result is not looked at
    swap_vectors(false);

    dos_set_drive(drive);
    uint16_t err = dos_chdir(dir);
    if (err != 0) dos_run_error(err, RT_MODULE_SHELL, __LINE__);

    screen_restore(1, 1, 80, 25, shell.before.cells, sizeof shell.before.cells);
    crt_goto_xy(shell.before.col, shell.before.row);
    screen_bring_back(shell.before);
}
