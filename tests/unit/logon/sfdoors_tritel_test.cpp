// SFDOORS.DAT (BBS type SF) and TRITEL.SYS (BBS type TRITEL): whole port numbers,
// flags "TRUE" and "Y", user texts left alone.
#include <utility>

#include "drop_samples.h"

namespace logon_test {
namespace {

// One round of run_cases: a sample file is changed as edits and keep say, and the door state after
// logon is compared with expect.
struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> edits;  // lines replaced, 1-based
    // The cut comes after the edits, so an edit to a line past keep is lost.
    size_t keep;                                     // lines kept; 0 keeps all
    Expect expect;
};

// Both file types share one loop. The tests differ in the sample function, the file name and the
// BBS type they pass to run_cases.
class SfTritelTest : public LogonTest {
protected:
    // Run each case against the base lines under file name and BBS type.
    void run_cases(const std::vector<Case>& cases, std::vector<std::string> (*base)(), const char* file,
                   const char* type) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            fresh();
            std::vector<std::string> lines = base();
            // n counts from 1 and is not checked, so it must lie between 1 and the number of lines
            // base returns.
            for (const auto& [n, text] : c.edits) lines[static_cast<size_t>(n - 1)] = text;
            if (c.keep != 0) lines.resize(c.keep);
            write_drop(file, join(lines));
            logon_ok(type);
            expect_state(c.expect);
        }
    }
};

TEST_F(SfTritelTest, SfdoorsFillsDoorState) {
    run_cases({
                  {"complete file", {}, 0, {2, 2400, "JOHN SMITH", "", "", 30, 45, 1}},
                  {"flag True", {{10, "True"}}, 0, {2, 2400, "JOHN SMITH", "", "", 30, 45, 0}},
                  {"flag 1", {{10, "1"}}, 0, {2, 2400, "JOHN SMITH", "", "", 30, 45, 0}},
                  {"port 65537 keeps the low 16 bits", {{6, "65537"}}, 0,
                   {1, 2400, "JOHN SMITH", "", "", 30, 45, 1}},
                  {"rate 0 is local mode", {{5, "0"}}, 0, {2, 0, "JOHN SMITH", "", "", 30, 45, 1}},
                  {"only 7 lines", {}, 7, {2, 2400, "JOHN SMITH", "", "", 0, 45, 0}},
              },
              sfdoors, "SFDOORS.DAT", "SF");
}

TEST_F(SfTritelTest, TritelFillsDoorState) {
    run_cases({
                  {"complete file", {}, 0, {3, 9600, "JOHN SMITH", "", "", 30, 45, 1}},
                  {"flag y", {{6, "y"}}, 0, {3, 9600, "JOHN SMITH", "", "", 30, 45, 0}},
                  {"flag YES", {{6, "YES"}}, 0, {3, 9600, "JOHN SMITH", "", "", 30, 45, 0}},
                  {"rate 0 is local mode whatever the port", {{12, "2"}, {13, "0"}}, 0,
                   {2, 0, "JOHN SMITH", "", "", 30, 45, 1}},
                  {"only 7 lines", {}, 7, {0, 0, "JOHN SMITH", "", "", 30, 45, 1}},
              },
              tritel, "TRITEL.SYS", "TRITEL");
}

// Both files are written in each round, so only the type differs. The texts are set after fresh()
// and before logon_ok, so a reader that cleared or filled them would show.
TEST_F(SfTritelTest, UserTextsKeepTheirEarlierValues) {
    for (const char* type : {"SF", "TRITEL"}) {
        SCOPED_TRACE(type);
        fresh();
        write_drop("SFDOORS.DAT", join(sfdoors()));
        write_drop("TRITEL.SYS", join(tritel()));
        ss_assign(door.user_text1, "ONE");
        ss_assign(door.user_text2, "TWO");
        logon_ok(type);
        EXPECT_EQ(str(door.user_text1), "ONE");
        EXPECT_EQ(str(door.user_text2), "TWO");
    }
}

}  // namespace
}  // namespace logon_test
