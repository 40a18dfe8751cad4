// The find-user application: entry, main menu, About screen.
#include "app/menu.h"

#include "app/search.h"
#include "door/console/console.h"
#include "door/core/door.h"
#include "platform/base/run_end.h"
#include "platform/services/crt.h"
#include "platform/words/pccolors.h"

namespace {

// The application's own state.
struct App {
    bool quit;                // set by the Quit choice; ends the main loop
    uint8_t choice;           // the key that menu_choose returned
    ShortString search_text;  // filled by ask_search_text, handed to the other search steps
};

App app;

constexpr unsigned ECHO_PAUSE_MS = 250;  // pause after echoing the chosen item

// True for the six keys the menu accepts.
bool is_menu_key(uint8_t k) { return k == 'S' || k == 's' || k == 'A' || k == 'a' || k == 'Q' || k == 'q'; }

// One menu item: the key in yellow, the rest of its word in light grey.
void menu_item(const char* key, const char* rest) {
    con_set_color(PC_YELLOW, PC_BLACK);
    con_write(key);
    con_set_color(PC_LIGHT_GRAY, PC_BLACK);
    con_writeln(rest);
}

// The farewell after Quit: "Quit", a pause, then "See Ya!" in white between empty lines.
void farewell() {
    con_writeln("Quit");
    crt_delay(ECHO_PAUSE_MS);
    con_writeln("");
    con_set_color(PC_WHITE, PC_BLACK);
    con_writeln("          See Ya!");
    con_writeln("");
    con_writeln("");
}

// The search: ask for the text, then the header, the matches and the closing pause.
void search() {
    con_writeln("Search");
    crt_delay(ECHO_PAUSE_MS);
    app.search_text = ask_search_text();
    results_header(app.search_text);
    find_users(app.search_text);
    search_done_pause();
}

}  // namespace

// The program's entry after the host is up: the door, then the menu until Quit.
void app_main() {
    crt_init();
    door_start();
    door.status_title = ss_make("Use Qel Software!");
    app.quit = false;
    while (!app.quit) {
        // Any other key only draws the whole menu again.
        do {
            app.choice = menu_choose();
        } while (!is_menu_key(app.choice));
        con_set_color(PC_YELLOW, PC_BLACK);
        if (app.choice == 'Q' || app.choice == 'q') {
            farewell();
            app.quit = true;
        }
        if (app.choice == 'A' || app.choice == 'a') {
            con_writeln("About");
            crt_delay(ECHO_PAUSE_MS);
            about_screen();
        }
        if (app.choice == 'S' || app.choice == 's') search();
    }
    run_note_end(RunEnd::quit);
    door_halt(0);
}

// Clear the door window, write the main menu and return the next key.
uint8_t menu_choose() {
    con_clear();
    con_set_color(PC_WHITE, PC_BLACK);
    con_writeln("                              Qel Peerscope 1.0");
    con_set_color(PC_LIGHT_BLUE, PC_BLACK);
    con_writeln("                               By Qel Software");
    con_set_color(PC_WHITE, PC_BLACK);
    con_writeln("");
    con_writeln("");
    con_writeln("");
    menu_item("                             <S>", "earch for a name");
    menu_item("                             <A>", "bout Qel Peerscope");
    menu_item("                             <Q>", "uit to BBS");
    con_writeln("");
    con_set_color(PC_LIGHT_MAGENTA, PC_BLACK);
    con_write("                              Command Me: ");
    return con_get_key();
}

// Clear the door window, describe the program and wait for any key.
void about_screen() {
    con_clear();
    con_writeln("");
    con_writeln("");
    con_set_color(PC_LIGHT_MAGENTA, PC_BLACK);
    con_write("        Qel Peerscope ");
    con_set_color(PC_LIGHT_GRAY, PC_BLACK);
    con_writeln("is a small utility which helps users to locate");
    con_writeln("        each other when writing messages on the BBS.  By entering a");
    con_writeln("        first name, a last name, or even just a few letters within a");
    con_writeln("        user's name, Peerscope will locate all names which contain");
    con_writeln("        those letters. Nothing to it!");
    con_writeln("");
    con_writeln("");
    con_set_color(PC_LIGHT_BLUE, PC_BLACK);
    con_write("                        Press a key to continue...");
    con_get_key();
}
