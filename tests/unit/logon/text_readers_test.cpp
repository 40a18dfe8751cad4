// What every reader of a text drop file shares: the three line ends give the
// same fields, and a number line that is no number ends the door with the
// reader's read error (exit code 0), the fields read before it kept.
#include <optional>

#include "drop_samples.h"

namespace logon_test {
namespace {

class TextReadersTest : public LogonTest {};

TEST_F(TextReadersTest, EveryLineEndGivesTheSameFields) {
    for (const TextReader& r : TEXT_READERS) {
        for (const char* eol : {"\r\n", "\r", "\n"}) {
            SCOPED_TRACE(std::string(r.type) + " " + testing::PrintToString(std::string(eol)));
            fresh();
            write_drop(r.file, join(r.lines(), eol));
            logon_ok(r.type);
            expect_state(r.full);
        }
    }
}

TEST_F(TextReadersTest, ANumberLineThatIsNoNumberEndsWithTheReadError) {
    struct Fail {
        const char* type;
        int line;  // 1-based
        const char* text;
        std::optional<Expect> expect;  // what DoorState then holds, where it is checked
    };
    const Fail fails[] = {
        {"GAP", 15, "N/A", Expect{2, 19200, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 0, 0, 0}},
        {"GAP", 19, "one hour", Expect{2, 19200, "JOHN SMITH", "SPRINGFIELD, IL", "555-123-4567", 30, 0, 0}},
        {"GAP", 2, "FAST", Expect{2, 0, "", "", "", 0, 0, 0}},
        {"GAP", 2, "4294967296", Expect{2, 0, "", "", "", 0, 0, 0}},
        {"WC", 5, "N/A", Expect{0, 9600, "JOHN SMITH", "SPRINGFIELD, IL", "", 30, 0, 0}},
        {"RBBS", 11, "N/A", Expect{1, 2400, "JOHN SMITH", "SPRINGFIELD, IL", "", 0, 0, 1}},
        {"SF", 6, "COM2", std::nullopt},
        {"SF", 11, "N/A", std::nullopt},
        {"TRITEL", 12, "COM3", std::nullopt},
        {"TRITEL", 4, "N/A", std::nullopt},
    };
    for (const Fail& f : fails) {
        const TextReader* r = nullptr;
        for (const TextReader& each : TEXT_READERS)
            if (std::string(each.type) == f.type) r = &each;
        ASSERT_NE(r, nullptr) << f.type;
        SCOPED_TRACE(std::string(r->file) + " line " + std::to_string(f.line) + " " + f.text);
        fresh();
        std::vector<std::string> lines = r->lines();
        lines[static_cast<size_t>(f.line - 1)] = f.text;
        write_drop(r->file, join(lines));
        logon_fails(r->type, r->read_error);
        if (f.expect) expect_state(*f.expect);
    }
}

}  // namespace
}  // namespace logon_test
