// F10: a live chat between the sysop and the caller, the sysop in white and
// the caller in light cyan, with word wrap at the right edge.
#include "door/sysop/chat.h"

#include "door/console/console.h"
#include "door/core/door.h"
#include "door/serial/com.h"
#include "door/sysop/screen.h"
#include "platform/base/run_end.h"
#include "platform/devices/video.h"
#include "platform/services/crt.h"
#include "platform/words/pccolors.h"

static struct {
    SavedScreen before;         // the screen, cursor and colours when the chat began
    uint8_t row_image[79 * 2];  // columns 1-79 of the cursor's row, for the word wrap
} chat;

// Act on a key from either side: Enter as two line ends, a blank written as
// it is, backspace as the erase it is on the local screen (con_echo_erase),
// anything else through the word wrap.
static void chat_key(uint8_t k) {
    if (k == 13) {
        con_writeln("");
        con_writeln("");
        return;
    }
    if (k == 8) {
        con_echo_erase();
        return;
    }
    if (k == 32) {
        con_write(ss_char(static_cast<char>(k)));
        return;
    }
    chat_put(k);
}

// Run a chat until the sysop presses Esc.
void chat_mode() {
    door.chat_active = true;
    int32_t refreshed = seconds_of_day();
    screen_remember(chat.before);

    con_set_color(PC_LIGHT_MAGENTA, PC_BLACK);
    con_writeln("");
    con_writeln("Chat mode entered..........");
    con_writeln("");

    bool remote = door.connect_rate != 0;
    for (;;) {
        if (remote && !com_carrier()) {
            run_note_end(RunEnd::hang_up);
            door_halt(0);
        }

        if (seconds_since(refreshed) > 60) {
            draw_status(false);
            refreshed = seconds_of_day();
        }

        if (crt_key_pressed()) {
            con_set_color(PC_WHITE, PC_BLACK);
            uint8_t k = local_key();
            if (k == 27) break;
            if (k != 0) chat_key(k);
        }

        if (remote && com_char_ready()) {
            con_set_color(PC_LIGHT_CYAN, PC_BLACK);
            chat_key(com_read_char());  // the caller's Esc is written like any other byte
        }
    }

    door.chat_active = false;
    con_set_color(PC_LIGHT_MAGENTA, PC_BLACK);
    con_writeln("");
    con_writeln("Chat mode ended..........");
    crt_delay(1000);
    screen_bring_back(chat.before);
}

// Write one character on both sides. In column 80 the word being typed moves
// to the next row: it is erased, a blank and a line end follow, and it is
// written again before the new character.
void chat_put(uint8_t c) {
    ShortString ch = ss_char(static_cast<char>(c));
    if (crt_where_x() != 80) {
        con_write(ch);
        return;
    }
    int16_t r = static_cast<int16_t>(crt_where_y());
    screen_save(1, r, 79, r, chat.row_image, sizeof chat.row_image);

    int b = 0;  // the rightmost blank in columns 2-79; one in column 1 does not count
    for (int x = 79; x >= 2; --x) {
        if (chat.row_image[static_cast<size_t>(x - 1) * 2] == ' ') {
            b = x;
            break;
        }
    }
    if (b == 0) {
        con_write(ch);  // no blank: the word is split at the edge
        return;
    }

    for (int x = b + 1; x <= 79; ++x) con_write("\b \b");
    con_writeln(" ");
    for (int x = b + 1; x <= 79; ++x)
        con_write(ss_char(static_cast<char>(chat.row_image[static_cast<size_t>(x - 1) * 2])));
    con_write(ch);
}
