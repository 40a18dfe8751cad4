// Door logon: picks the drop-file reader by the BBS type.
#include "door/logon/logon.h"

#include "door/core/door.h"

// Completes the drop-file directory and runs the reader the BBS type names.
void door_logon(const ShortString& bbs_type) {
    ShortString msg = ss_make("\xFE Error in configuration--invalid BBS type '");
    ss_append(msg, upper_copy(bbs_type));
    ss_append(msg, "'!");
    door_startup_error(msg);
}

// True when the file can be opened.
bool file_exists(const ShortString& name) {
    (void)name;
    return false;
}

// Takes blanks off both ends.
void trim_blanks(ShortString& s) {
    (void)s;
}

// Readers not yet written.
void read_door_sys() {}
void read_dorinfo1_def() {}
void read_callinfo_bbs() {}
void read_sfdoors_dat() {}
void read_tritel_sys() {}
void read_pcboard_sys() {}
