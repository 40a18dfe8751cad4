// DOOR.SYS files written by real BBSes, read as they are and with LF line ends.
#include "logon_fixture.h"
#include "tests/support/read_file.h"

namespace logon_test {
namespace {

// The directory of the sample drop files beside the source tree (there or not).
std::filesystem::path drop_file_samples() {
    const char* env = std::getenv("PEERSCOPE_SOURCE_DIR");
    std::filesystem::path src = env != nullptr && *env != '\0'
                                    ? std::filesystem::path(env)
                                    : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
    return src / ".." / "shared" / "fixtures" / "dropfiles";
}

// The whole content of a host file.
std::string slurp(const std::filesystem::path& p) { return test_support::read_file(p.string()); }

// Every CR LF and lone CR turned into LF.
std::string to_lf(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\r') {
            out += in[i];
            continue;
        }
        out += '\n';
        if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
    }
    return out;
}

// The sample files and what their lines hold.
struct Sample {
    const char* file;
    Expect expect;
};

const Sample SAMPLES[] = {
    {"roo-DOOR.SYS", {4, 19200, "Frank Boyd", "Lsiefj", "", 9, 998, 1}},
    // COM0: skips the rate line, so the connect rate is 0 (local mode).
    {"space-ace-DOOR.SYS", {0, 0, "BEAN ZILLA", "BBS Archives", "805-493-8318", 99, 452, 1}},
};

class RealDropFileTest : public LogonTest {};

TEST_F(RealDropFileTest, LogsOnWithTheValuesOfTheirLines) {
    const std::filesystem::path dir = drop_file_samples();
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) GTEST_SKIP() << "sample drop files not available: no directory " << dir.string();
    for (const Sample& s : SAMPLES) {
        for (bool lf : {false, true}) {
            SCOPED_TRACE(std::string(s.file) + (lf ? " with LF line ends" : ""));
            fresh();
            std::string bytes = slurp(dir / s.file);
            ASSERT_FALSE(bytes.empty());
            write_drop("DOOR.SYS", lf ? to_lf(bytes) : bytes);
            logon_ok("GAP");
            expect_state(s.expect);
        }
    }
}

}  // namespace
}  // namespace logon_test
