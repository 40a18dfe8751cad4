// Whether the terminal on standard output is one the sysop's screen can be
// drawn on, found out without sending it anything.
#include "platform/linux/screen/terminal.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstdlib>

// Look the terminal type up in terminfo, as taking the terminal will.
bool terminal_known(std::string& err) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        err = "standard input and output are not a terminal";
        return false;
    }
    int found = 0;
    TERMINAL* saved = cur_term;
    if (setupterm(nullptr, STDOUT_FILENO, &found) != OK || found != 1) {
        const char* term = std::getenv("TERM");
        err = std::string("the terminal type '") + (term ? term : "") + "' is not known";
        if (cur_term != saved) del_curterm(cur_term);
        set_curterm(saved);
        return false;
    }
    del_curterm(cur_term);
    set_curterm(saved);
    return true;
}
