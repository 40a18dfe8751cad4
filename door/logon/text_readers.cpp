// The six text drop files: DOOR.SYS, DORINFO1.DEF, CALLINFO.BBS, SFDOORS.DAT,
// TRITEL.SYS and DOOR32.SYS.
#include "door/logon/logon.h"

#include "door/core/door.h"
#include "door/core/door_state.h"
#include "platform/handover.h"

namespace {

// The low 16 bits of a number line, as security levels and time limits keep them.
int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// The fourth character of a line as a digit; any other character, or a short line, gives 0.
int16_t port_digit(const ShortString& line) {
    if (line.len < 4) return 0;
    const char c = line.s[3];
    if (c < '0' || c > '9') return 0;
    return static_cast<int16_t>(c - '0');
}

// A flag line: 1 when the line equals the keyword exactly, case and blanks included.
uint8_t flag_of(const ShortString& line, const char* keyword) { return ss_equal(line, keyword) ? 1 : 0; }

// Skip count lines.
void skip_lines(TextFile& f, int count) {
    for (int i = 0; i < count; ++i) txt_skip_line(f);
}

// Read one text line.
ShortString text_line(TextFile& f) {
    ShortString line;
    txt_read_line(f, line);
    return line;
}

// Read one number line.
int32_t number_line(TextFile& f) {
    int32_t v = 0;
    txt_read_number(f, v);
    return v;
}

// The connect rate a CALLINFO.BBS rate code stands for; other codes leave the rate as it was.
// Only the low 16 bits of the code are compared, so 65536 counts as code 0.
void set_rate_from_code(const ShortString& line) {
    uint8_t start = 0;
    while (start < line.len && line.s[start] == ' ') ++start;
    int32_t code = 0;  // stays 0 when the text is not a number
    drop_number(line.s + start, static_cast<size_t>(line.len - start), code);
    switch (static_cast<uint16_t>(code)) {
        case 0: door.connect_rate = 2400; return;
        case 1: door.connect_rate = 300; return;
        case 2: door.connect_rate = 1200; return;
        case 3: door.connect_rate = 9600; return;
        case 4: door.connect_rate = 19200; return;
        case 5: door.connect_rate = 0; return;
        default: return;
    }
}

// A DOOR32.SYS start-up error about one of its numbers: text, the number,
// " in ", the upper-cased directory, "DOOR32.SYS", then tail.
[[noreturn]] void door32_error(const char* text, int32_t value, const char* tail) {
    ShortString msg = ss_make(text);
    ss_append(msg, ss_from_int(value));
    ss_append(msg, " in ");
    ss_append(msg, upper_copy(door.dropfile_dir));
    ss_append(msg, "DOOR32.SYS");
    ss_append(msg, tail);
    door_startup_error(msg);
}

}  // namespace

// DOOR.SYS (GAP): port, rate, name, two texts, security level, time limit, ANSI.
void read_door_sys() {
    TextFile f;
    drop_open_text(f, "door.sys", "door.sys", "DOOR.SYS");
    door.com_port = port_digit(text_line(f));
    if (door.com_port != 0) {
        door.connect_rate = number_line(f);
    } else {
        txt_skip_line(f);
        door.connect_rate = 0;
    }
    skip_lines(f, 7);
    door.user_name = text_line(f);
    door.user_text1 = text_line(f);
    door.user_text2 = text_line(f);
    skip_lines(f, 2);
    door.security_level = low16(number_line(f));
    skip_lines(f, 3);
    door.time_limit = low16(number_line(f));
    door.ansi_flag = flag_of(text_line(f), "GR");
    drop_close_text(f, "\xFE ERROR: Could not read from file: ", "DOOR.SYS", "");
}

// DORINFO1.DEF (RBBS): port, rate, first and last name, a text, ANSI, security level, time limit.
void read_dorinfo1_def() {
    TextFile f;
    drop_open_text(f, "dorinfo1.def", "dorinfo1.def", "DORINFO1.DEF");
    skip_lines(f, 3);
    door.com_port = port_digit(text_line(f));
    door.connect_rate = number_line(f);  // read even when the port digit is 0
    skip_lines(f, 1);
    ShortString name = text_line(f);
    ss_append_char(name, ' ');
    ss_append(name, text_line(f));
    door.user_name = name;
    door.user_text1 = text_line(f);
    door.ansi_flag = flag_of(text_line(f), "1");
    door.security_level = low16(number_line(f));
    door.time_limit = low16(number_line(f));
    drop_close_text(f, "\xFE ERROR reading from file: ", "DORINFO1.DEF", "");
}

// CALLINFO.BBS (WC): name, rate code, a text, security level, time limit, ANSI, a text, port.
void read_callinfo_bbs() {
    TextFile f;
    drop_open_text(f, "callinfo.bbs", "callinfo.bbs", "CALLINFO.BBS");
    door.user_name = text_line(f);
    set_rate_from_code(text_line(f));
    door.user_text1 = text_line(f);
    door.security_level = low16(number_line(f));
    door.time_limit = low16(number_line(f));
    door.ansi_flag = flag_of(text_line(f), "COLOR");
    skip_lines(f, 10);
    door.user_text2 = text_line(f);
    skip_lines(f, 11);
    door.com_port = port_digit(text_line(f));
    drop_close_text(f, "\xFE ERROR reading from file: ", "CALLINFO.BBS", "!");
}

// SFDOORS.DAT (SF): name, rate, port number, time limit, ANSI, security level.
void read_sfdoors_dat() {
    TextFile f;
    drop_open_text(f, "sfdoors.dat", "sfdoors.dat", "SFDOORS.DAT");
    skip_lines(f, 1);
    door.user_name = text_line(f);
    skip_lines(f, 2);
    door.connect_rate = number_line(f);
    door.com_port = low16(number_line(f));
    door.time_limit = low16(number_line(f));
    skip_lines(f, 2);
    door.ansi_flag = flag_of(text_line(f), "TRUE");
    door.security_level = low16(number_line(f));
    drop_close_text(f, "\xFE ERROR reading from file: ", "SFDOORS.DAT", "!");
}

// TRITEL.SYS (TRITEL): name, security level, ANSI, time limit, port number, rate.
void read_tritel_sys() {
    TextFile f;
    // Tested under the lower-case name and opened under the upper-case one.
    drop_open_text(f, "tritel.sys", "TRITEL.SYS", "TRITEL.SYS");
    skip_lines(f, 1);
    door.user_name = text_line(f);
    skip_lines(f, 1);
    door.security_level = low16(number_line(f));
    skip_lines(f, 1);
    door.ansi_flag = flag_of(text_line(f), "Y");
    door.time_limit = low16(number_line(f));
    skip_lines(f, 4);
    door.com_port = low16(number_line(f));
    door.connect_rate = number_line(f);
    drop_close_text(f, "\xFE ERROR reading from file: ", "TRITEL.SYS", "!");
}

// DOOR32.SYS (DOOR32): comm type, comm handle, rate, real name, security level,
// minutes left, emulation. Comm type 0 is local mode; 1 (serial) and 2
// (telnet) put the caller on COM1, behind the line the handle names unless
// the host's own setting for COM1 stands.
void read_door32_sys() {
    TextFile f;
    drop_open_text(f, "door32.sys", "door32.sys", "DOOR32.SYS");
    const int32_t comm_type = number_line(f);
    const int32_t handle = number_line(f);
    const int32_t rate = number_line(f);
    skip_lines(f, 2);  // the BBS's name and version, the user record number
    door.user_name = text_line(f);
    skip_lines(f, 1);  // the user's handle
    door.security_level = low16(number_line(f));
    door.time_limit = low16(number_line(f));
    const int32_t emulation = number_line(f);  // 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 Max graphics
    door.ansi_flag = emulation >= 1 && emulation <= 4 ? 1 : 0;
    drop_close_text(f, "\xFE ERROR reading from file: ", "DOOR32.SYS", "!");
    if (comm_type == 0) {
        door.com_port = 0;
        door.connect_rate = 0;
        return;
    }
    if (comm_type != 1 && comm_type != 2) door32_error("\xFE ERROR: comm type ", comm_type, " is not 0, 1 or 2!");
    door.com_port = 1;
    door.connect_rate = rate != 0 ? rate : 38400;  // a telnet or socket line has no rate of its own
    if (!pc_com_handover(1, handle)) {
        door32_error("\xFE ERROR: comm handle ", handle, " is not an open socket or terminal!");
    }
}
