// PCBOARD.SYS (PCB): a 128-byte record, and the caller's 400-byte record in USERS.
#include "door/logon/logon.h"

#include "door/core/door_state.h"

namespace {

constexpr uint16_t PCBOARD_SIZE = 128;  // bytes read from PCBOARD.SYS
constexpr uint16_t USERS_SIZE = 400;    // bytes per USERS record

// Byte positions in PCBOARD.SYS.
constexpr size_t PCB_ANSI = 11;  // "Y" when the caller takes ANSI
constexpr size_t PCB_RATE = 18;  // connect rate as text, 5 bytes
constexpr size_t PCB_RATE_LEN = 5;
constexpr size_t PCB_USER_REC = 23;  // USERS record number from 1, signed 16-bit, low byte first
constexpr size_t PCB_NAME = 84;      // user name, 25 bytes
constexpr size_t PCB_NAME_LEN = 25;
constexpr size_t PCB_TIME_LIMIT = 109;  // minutes, signed 16-bit, low byte first
constexpr size_t PCB_PORT = 125;        // COM port as a character

// Byte positions in a USERS record.
constexpr size_t USR_TEXT1 = 25;  // user text 1, 24 bytes
constexpr size_t USR_TEXT1_LEN = 24;
constexpr size_t USR_TEXT2 = 61;  // user text 2, 13 bytes
constexpr size_t USR_TEXT2_LEN = 13;
constexpr size_t USR_SECURITY = 107;  // security level, unsigned byte

// A signed 16-bit value stored low byte first.
int16_t word_at(const uint8_t* rec, size_t at) {
    return static_cast<int16_t>(static_cast<uint16_t>(rec[at] | (rec[at + 1] << 8)));
}

// A text field of fixed width, zero bytes kept, with blanks trimmed off both ends.
ShortString text_at(const uint8_t* rec, size_t at, size_t width) {
    ShortString s = ss_make(reinterpret_cast<const char*>(rec + at), width);
    trim_blanks(s);
    return s;
}

// Read record recno of a record file and close it; false when the move, the read or the close failed.
bool read_record(RecordFile& f, int32_t recno, uint8_t* buf) {
    uint16_t err = rec_seek(f, recno);
    if (err == 0) err = rec_read(f, buf);
    const uint16_t close_err = rec_close(f);
    return err == 0 && close_err == 0;
}

}  // namespace

// Both files are tested first, then read; DoorState is filled only once both records are in.
// Both are opened for reading only: the door never writes them.
void read_pcboard_sys() {
    if (!file_exists(drop_path("pcboard.sys"))) drop_error("\xFE ERROR: ", "PCBOARD.SYS", " not found!");
    if (!file_exists(drop_path("USERS"))) drop_error("\xFE ERROR: ", "USERS", " not found!");

    uint8_t pcb[PCBOARD_SIZE];
    RecordFile f;
    if (rec_open(f, drop_path("pcboard.sys"), PCBOARD_SIZE, FileMode::read_only) != 0) {
        drop_error("\xFE ERROR opening file:  ", "PCBOARD.SYS", "!");
    }
    if (!read_record(f, 0, pcb)) drop_error("\xFE ERROR reading from file: ", "PCBOARD.SYS", "!");

    uint8_t user[USERS_SIZE];
    RecordFile u;
    if (rec_open(u, drop_path("users"), USERS_SIZE, FileMode::read_only) != 0) {
        drop_error("\xFE ERROR opening file:  ", "USERS", "!");
    }
    // Record number 0 or below gives a negative index, which the move refuses.
    const int32_t index = static_cast<int32_t>(word_at(pcb, PCB_USER_REC)) - 1;
    if (!read_record(u, index, user)) drop_error("\xFE ERROR reading from file: ", "USERS", "!");

    door.com_port = static_cast<int16_t>(pcb[PCB_PORT] - 48);  // no check: a blank gives -16
    int32_t rate = 0;                                          // stays 0 (local mode) when the text is not a number
    const ShortString rate_text = text_at(pcb, PCB_RATE, PCB_RATE_LEN);
    drop_number(rate_text.s, rate_text.len, rate);
    door.connect_rate = rate;
    door.user_name = text_at(pcb, PCB_NAME, PCB_NAME_LEN);
    door.user_text1 = text_at(user, USR_TEXT1, USR_TEXT1_LEN);
    door.ansi_flag = pcb[PCB_ANSI] == 'Y' ? 1 : 0;
    door.security_level = user[USR_SECURITY];
    door.time_limit = word_at(pcb, PCB_TIME_LIMIT);
    door.user_text2 = text_at(user, USR_TEXT2, USR_TEXT2_LEN);
}
