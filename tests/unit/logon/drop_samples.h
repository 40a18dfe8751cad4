// The complete text drop files the logon tests start from, one per BBS type,
// with the fields each gives, and the readers' table for the tests they share.
#pragma once
#include <string>
#include <vector>

#include "logon_fixture.h"

namespace logon_test {

// A complete DOOR.SYS as a BBS writes it.
inline std::vector<std::string> door_sys() {
    return {"COM2:", "19200", "8", "1", "19200", "Y", "N", "Y", "Y", "JOHN SMITH", "SPRINGFIELD, IL",
            "555-123-4567", "555-765-4321", "SECRET", "30", "12", "01-15-94", "3600", "60", "GR", "23",
            "Y", "1,2,3", "1", "12-31-99", "2", "Y", "0", "0", "0", "99999"};
}

// The fields of door_sys().
const Expect DOOR_SYS_FULL{2, 19200, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 60, 1};

// A complete CALLINFO.BBS as a BBS writes it (31 lines).
inline std::vector<std::string> callinfo() {
    std::vector<std::string> l = {"JOHN SMITH", "3", "SPRINGFIELD, IL", "30", "45", "COLOR"};
    for (int i = 7; i <= 16; ++i) l.push_back("LINE " + std::to_string(i));
    l.push_back("555-123-4567");
    for (int i = 18; i <= 28; ++i) l.push_back("LINE " + std::to_string(i));
    l.push_back("COM1");
    l.push_back("LINE 30");
    l.push_back("LINE 31");
    return l;
}

// The fields of callinfo().
const Expect CALLINFO_FULL{1, 9600, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 45, 1};

// A complete DORINFO1.DEF as a BBS writes it.
inline std::vector<std::string> dorinfo() {
    return {"SAMPLE BBS", "SYSOP", "NAME", "COM1", "2400 BAUD,N,8,1", "0", "JOHN", "SMITH", "SPRINGFIELD, IL",
            "1", "30", "45"};
}

// The fields of dorinfo().
const Expect DORINFO_FULL{1, 2400, "JOHN SMITH", "SPRINGFIELD, IL", "", 30, 45, 1};

// A complete SFDOORS.DAT as a BBS writes it.
inline std::vector<std::string> sfdoors() {
    return {"7", "JOHN SMITH", "JOHN", "", "2400", "2", "45", "SECRET", "1", "TRUE", "30", "FALSE", "0", "0"};
}

// A complete TRITEL.SYS as a BBS writes it.
inline std::vector<std::string> tritel() {
    return {"SAMPLE BBS", "JOHN SMITH", "SPRINGFIELD, IL", "30", "555-123-4567", "Y", "45",
            "N", "0", "0", "0", "3", "9600", "Y"};
}

const Expect SFDOORS_FULL{2, 2400, "JOHN SMITH", "", "", 30, 45, 1};
const Expect TRITEL_FULL{3, 9600, "JOHN SMITH", "", "", 30, 45, 1};

// One reader of a text drop file: its BBS type, its file, the complete file,
// what that gives, and the start-up error when a line fails to read.
struct TextReader {
    const char* type;
    const char* file;
    std::vector<std::string> (*lines)();
    Expect full;
    const char* read_error;  // the text after the byte 0xFE
};

const TextReader TEXT_READERS[] = {
    {"GAP", "DOOR.SYS", door_sys, DOOR_SYS_FULL, " ERROR: Could not read from file: C:\\NODE1\\DOOR.SYS"},
    {"WC", "CALLINFO.BBS", callinfo, CALLINFO_FULL, " ERROR reading from file: C:\\NODE1\\CALLINFO.BBS!"},
    {"RBBS", "DORINFO1.DEF", dorinfo, DORINFO_FULL, " ERROR reading from file: C:\\NODE1\\DORINFO1.DEF"},
    {"SF", "SFDOORS.DAT", sfdoors, SFDOORS_FULL, " ERROR reading from file: C:\\NODE1\\SFDOORS.DAT!"},
    {"TRITEL", "TRITEL.SYS", tritel, TRITEL_FULL, " ERROR reading from file: C:\\NODE1\\TRITEL.SYS!"},
};

}  // namespace logon_test
