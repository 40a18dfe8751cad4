// CALLINFO.BBS (BBS type WC): rate codes, flag "COLOR", port digit on line 29.
#include <utility>

#include "drop_samples.h"

namespace logon_test {
namespace {

class CallinfoTest : public LogonTest {};

// The code is taken as a 16-bit number: 65539 - 65536 = 3 gives 9600, and 65536 wraps to 0, so
// 2400. Text that doesn't convert whole ("", "N", "3a", "4 " with its trailing blank) counts as
// code 0, also 2400. Leading blanks, a plus sign and "$" for hex are accepted, a leading tab is
// not.
TEST_F(CallinfoTest, RateCodeSelectsTheConnectRate) {
    struct Code {
        const char* line2;
        int32_t rate;
    } codes[] = {
        {"0", 2400},    {"1", 300},      {"2", 1200},     {"3", 9600},        {"4", 19200},
        {"5", 0},       {"7", 0},        {"-1", 0},       {"", 2400},         {"N", 2400},
        {"65536", 2400}, {"65539", 9600}, {"  4", 19200}, {"4 ", 2400},       {"+2", 1200},
        {"$4", 19200},  {"$", 2400},     {"3a", 2400},   {"99999999999", 2400}, {"\t3", 2400},
    };
    for (const Code& c : codes) {
        // Printed quoted and escaped, so the rows with blanks or a tab can be told apart in a
        // failure.
        SCOPED_TRACE(testing::PrintToString(std::string(c.line2)));
        fresh();
        std::vector<std::string> lines = callinfo();
        lines[1] = c.line2;
        write_drop("CALLINFO.BBS", join(lines));
        logon_ok("WC");
        EXPECT_EQ(door.connect_rate, c.rate);
    }
}

TEST_F(CallinfoTest, UnknownRateCodeKeepsTheEarlierRate) {
    // Set before the logon to a rate no code in the table above gives, so finding it afterwards
    // shows that code 6 stored nothing.
    door.connect_rate = 14400;
    std::vector<std::string> lines = callinfo();
    lines[1] = "6";
    write_drop("CALLINFO.BBS", join(lines));
    logon_ok("WC");
    EXPECT_EQ(door.connect_rate, 14400);
}

// The flag must match in exact case: "Color" ends with 0 just as "MONO" does. Security wraps as a
// signed 16-bit number, 65535 - 65536 = -1.
TEST_F(CallinfoTest, FlagAndPortLines) {
    struct Case {
        const char* what;
        // Line numbers count from 1.
        std::vector<std::pair<int, std::string>> edits;
        // Lines left after the cut; 0 leaves the file whole.
        size_t keep;
        Expect expect;
    } cases[] = {
        {"flag in mixed case", {{6, "Color"}}, 0,
         {1, 9600, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 45, 0}},
        {"flag MONO", {{6, "MONO"}}, 0, {1, 9600, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 45, 0}},
        {"port COM4", {{29, "COM4"}}, 0, {4, 9600, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 45, 1}},
        {"28 lines: no port, no error", {}, 28,
         {0, 9600, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 45, 1}},
        {"6 lines", {}, 6, {0, 9600, "JOHN SMITH", "SPRINGFIELD, IL", "", 30, 45, 1}},
        {"security 65535 shows as -1", {{4, "65535"}}, 0,
         {1, 9600, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", -1, 45, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        std::vector<std::string> lines = callinfo();
        // Edits go in before the cut, and each must name a line the sample has, as the index is
        // unchecked.
        for (const auto& [n, text] : c.edits) lines[static_cast<size_t>(n - 1)] = text;
        if (c.keep != 0) lines.resize(c.keep);
        write_drop("CALLINFO.BBS", join(lines));
        logon_ok("WC");
        expect_state(c.expect);
    }
}

}  // namespace
}  // namespace logon_test
