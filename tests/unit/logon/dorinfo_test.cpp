// DORINFO1.DEF (BBS type RBBS): name from two lines, rate always read, flag "1".
#include <utility>

#include "drop_samples.h"

namespace logon_test {
namespace {

// The unnamed namespace keeps this type apart from the Case structs of the other tests.
struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> edits;  // lines replaced, 1-based
    size_t keep;                                     // lines kept; 0 keeps all
    Expect expect;
};

const Case CASES[] = {
    {"complete file", {}, 0, DORINFO_FULL},
    {"port digit 0 still reads the rate", {{4, "COM0"}}, 0,
     {0, 2400, "JOHN SMITH", "SPRINGFIELD, IL", "", 30, 45, 1}},
    {"rate 0 is local mode", {{5, "0 BAUD,N,8,1"}}, 0, {1, 0, "JOHN SMITH", "SPRINGFIELD, IL", "", 30, 45, 1}},
    {"flag 0", {{10, "0"}}, 0, {1, 2400, "JOHN SMITH", "SPRINGFIELD, IL", "", 30, 45, 0}},
    {"flag 1 with a blank after it", {{10, "1 "}}, 0, {1, 2400, "JOHN SMITH", "SPRINGFIELD, IL", "", 30, 45, 0}},
    {"flag 2", {{10, "2"}}, 0, {1, 2400, "JOHN SMITH", "SPRINGFIELD, IL", "", 30, 45, 0}},
    {"empty last name keeps the blank", {{8, ""}}, 0, {1, 2400, "JOHN ", "SPRINGFIELD, IL", "", 30, 45, 1}},
    {"security 65535 shows as -1", {{11, "65535"}}, 0,
     {1, 2400, "JOHN SMITH", "SPRINGFIELD, IL", "", -1, 45, 1}},
    {"only 8 lines", {}, 8, {1, 2400, "JOHN SMITH", "", "", 0, 0, 0}},
    {"empty rate line takes the next line, later lines move down", {{5, ""}, {6, "9600"}}, 0,
     {1, 9600, "SMITH SPRINGFIELD, IL", "1", "", 45, 0, 0}},
};

class DorinfoTest : public LogonTest {};

TEST_F(DorinfoTest, FillsDoorStateFromItsLines) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        // Clears the fields of the previous case; the drop file itself is replaced below.
        fresh();
        std::vector<std::string> lines = dorinfo();
        for (const auto& [n, text] : c.edits) lines[static_cast<size_t>(n - 1)] = text;
        if (c.keep != 0) lines.resize(c.keep);
        write_drop("DORINFO1.DEF", join(lines));
        logon_ok("RBBS");
        expect_state(c.expect);
    }
}

TEST_F(DorinfoTest, UserText2KeepsItsEarlierValue) {
    // This format has no line for user_text2, so the reader must leave it alone. SetUp has already
    // reset the door, and logon_ok() does not reset it again.
    ss_assign(door.user_text2, "EARLIER");
    write_drop("DORINFO1.DEF", join(dorinfo()));
    logon_ok("RBBS");
    EXPECT_EQ(str(door.user_text2), "EARLIER");
}

TEST_F(DorinfoTest, NameOfTwoLongLinesIsCutTo255) {
    std::vector<std::string> lines = dorinfo();
    lines[6] = std::string(200, 'A');
    lines[7] = std::string(200, 'B');
    write_drop("DORINFO1.DEF", join(lines));
    logon_ok("RBBS");
    // The 255 characters are 200 from the first line, the blank, and the first 54 of the second.
    EXPECT_EQ(str(door.user_name), std::string(200, 'A') + " " + std::string(54, 'B'));
}

}  // namespace
}  // namespace logon_test
