// The six text drop files: DOOR.SYS, DORINFO1.DEF, CALLINFO.BBS, SFDOORS.DAT,
// TRITEL.SYS and DOOR32.SYS.
#include "door/logon/logon.h"

#include <span>

#include "door/core/door.h"
#include "door/core/door_state.h"
#include "platform/services/handover.h"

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
    case 0:
        door.connect_rate = 2400;
        return;
    case 1:
        door.connect_rate = 300;
        return;
    case 2:
        door.connect_rate = 1200;
        return;
    case 3:
        door.connect_rate = 9600;
        return;
    case 4:
        door.connect_rate = 19200;
        return;
    case 5:
        door.connect_rate = 0;
        return;
    default:
        return;
    }
}

// What a line of a text drop file gives the door.
enum class Field : uint8_t {
    port_digit,    // com_port: the line's fourth character as a digit
    port_number,   // com_port: a number line, low 16 bits
    rate,          // connect_rate: a number line
    rate_if_port,  // connect_rate: a number line after a port; after none 0, the line skipped
    rate_code,     // connect_rate: from a rate code, or left as it was
    name,          // user_name
    last_name,     // user_name: a blank and this line appended to it
    text1,         // user_text1
    text2,         // user_text2
    security,      // security_level: a number line, low 16 bits
    time_limit,    // time_limit: a number line, low 16 bits
    ansi,          // ansi_flag: 1 when the line is the layout's ANSI keyword
};

// One field and its line, numbered from 1 as the format lays them out; the
// lines between two fields are skipped unread. A number line that is blank
// reads on into the next line, and every field after it moves down one.
struct FieldLine {
    uint8_t line;
    Field field;
};

// A text drop file the door reads the same way as the others: opened, read
// from the top, each field in its place, closed with the file's read error.
struct TextLayout {
    const char* test_name;              // tested for under this name
    const char* open_name;              // opened under this one
    const char* upper_name;             // named so in the messages
    const char* read_error;             // the read error's text before the directory
    const char* tail;                   // and after the name
    const char* ansi;                   // the ANSI flag's keyword
    std::span<const FieldLine> fields;  // in the order of their lines
};

constexpr FieldLine DOOR_SYS_FIELDS[] = {
    {1, Field::port_digit}, {2, Field::rate_if_port}, {10, Field::name},       {11, Field::text1},
    {12, Field::text2},     {15, Field::security},    {19, Field::time_limit}, {20, Field::ansi},
};
constexpr TextLayout DOOR_SYS = {
    "door.sys", "door.sys", "DOOR.SYS", "\xFE ERROR: Could not read from file: ", "", "GR", DOOR_SYS_FIELDS};

constexpr FieldLine DORINFO1_DEF_FIELDS[] = {
    {4, Field::port_digit}, {5, Field::rate},  {7, Field::name},      {8, Field::last_name},
    {9, Field::text1},      {10, Field::ansi}, {11, Field::security}, {12, Field::time_limit},
};
constexpr TextLayout DORINFO1_DEF = {
    "dorinfo1.def", "dorinfo1.def", "DORINFO1.DEF", "\xFE ERROR reading from file: ", "", "1", DORINFO1_DEF_FIELDS};

constexpr FieldLine CALLINFO_BBS_FIELDS[] = {
    {1, Field::name},       {2, Field::rate_code}, {3, Field::text1},  {4, Field::security},
    {5, Field::time_limit}, {6, Field::ansi},      {17, Field::text2}, {29, Field::port_digit},
};
constexpr TextLayout CALLINFO_BBS = {
    "callinfo.bbs", "callinfo.bbs",     "CALLINFO.BBS", "\xFE ERROR reading from file: ", "!",
    "COLOR",        CALLINFO_BBS_FIELDS};

constexpr FieldLine SFDOORS_DAT_FIELDS[] = {
    {2, Field::name},       {5, Field::rate},  {6, Field::port_number},
    {7, Field::time_limit}, {10, Field::ansi}, {11, Field::security},
};
constexpr TextLayout SFDOORS_DAT = {
    "sfdoors.dat", "sfdoors.dat", "SFDOORS.DAT", "\xFE ERROR reading from file: ", "!", "TRUE", SFDOORS_DAT_FIELDS};

constexpr FieldLine TRITEL_SYS_FIELDS[] = {
    {2, Field::name},       {4, Field::security},     {6, Field::ansi},
    {7, Field::time_limit}, {12, Field::port_number}, {13, Field::rate},
};
// Tested under the lower-case name and opened under the upper-case one.
constexpr TextLayout TRITEL_SYS = {
    "tritel.sys", "TRITEL.SYS", "TRITEL.SYS", "\xFE ERROR reading from file: ", "!", "Y", TRITEL_SYS_FIELDS};

// Read one field from the file's current line into DoorState.
void read_field(TextFile& f, Field field, const char* ansi) {
    switch (field) {
    case Field::port_digit:
        door.com_port = port_digit(text_line(f));
        return;
    case Field::port_number:
        door.com_port = low16(number_line(f));
        return;
    case Field::rate:
        door.connect_rate = number_line(f);
        return;
    case Field::rate_if_port:
        if (door.com_port != 0) {
            door.connect_rate = number_line(f);
            return;
        }
        txt_skip_line(f);
        door.connect_rate = 0;
        return;
    case Field::rate_code:
        set_rate_from_code(text_line(f));
        return;
    case Field::name:
        door.user_name = text_line(f);
        return;
    case Field::last_name:
        ss_append_char(door.user_name, ' ');
        ss_append(door.user_name, text_line(f));
        return;
    case Field::text1:
        door.user_text1 = text_line(f);
        return;
    case Field::text2:
        door.user_text2 = text_line(f);
        return;
    case Field::security:
        door.security_level = low16(number_line(f));
        return;
    case Field::time_limit:
        door.time_limit = low16(number_line(f));
        return;
    case Field::ansi:
        door.ansi_flag = flag_of(text_line(f), ansi);
        return;
    }
}

// Read a text drop file laid out as l into DoorState.
void read_layout(const TextLayout& l) {
    TextFile f;
    drop_open_text(f, l.test_name, l.open_name, l.upper_name);
    int line = 1;  // the line the file stands at
    for (const FieldLine& fl : l.fields) {
        skip_lines(f, fl.line - line);
        read_field(f, fl.field, l.ansi);
        line = fl.line + 1;
    }
    drop_close_text(f, l.read_error, l.upper_name, l.tail);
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
void read_door_sys() { read_layout(DOOR_SYS); }

// DORINFO1.DEF (RBBS): port, rate, first and last name, a text, ANSI, security level, time limit.
void read_dorinfo1_def() { read_layout(DORINFO1_DEF); }

// CALLINFO.BBS (WC): name, rate code, a text, security level, time limit, ANSI, a text, port.
void read_callinfo_bbs() { read_layout(CALLINFO_BBS); }

// SFDOORS.DAT (SF): name, rate, port number, time limit, ANSI, security level.
void read_sfdoors_dat() { read_layout(SFDOORS_DAT); }

// TRITEL.SYS (TRITEL): name, security level, ANSI, time limit, port number, rate.
void read_tritel_sys() { read_layout(TRITEL_SYS); }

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
