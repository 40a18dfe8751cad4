// Configuring the build: a fuzz build asked of a compiler without libFuzzer
// stops at configure time and says what to do instead.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "tests/e2e/harness.h"

namespace {

// Text with every run of white space made one space: CMake wraps its messages.
std::string one_line(const std::string& s) {
    std::string r;
    for (char c : s) {
        bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (!space) r += c;
        else if (!r.empty() && r.back() != ' ') r += ' ';
    }
    return r;
}

TEST(Configure, FuzzWithACompilerThatCannotFuzzFailsClearly) {
    e2e::TempDir build;
    e2e::RunResult r = e2e::run({CMAKE_COMMAND_PATH, "-S", PEERSCOPE_SOURCE_DIR, "-B", build.path,
                                 "-DCMAKE_CXX_COMPILER=g++", "-DPEERSCOPE_FUZZ=ON", "-DPEERSCOPE_TESTS=OFF",
                                 "-DPEERSCOPE_BENCH=OFF", "-DPEERSCOPE_MAN=OFF"},
                                {}, "", 120000);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    std::string err = one_line(r.err);
    EXPECT_NE(err.find("PEERSCOPE_FUZZ=ON needs a compiler that builds libFuzzer targets"), std::string::npos)
        << r.err;
    EXPECT_NE(err.find("cannot link with -fsanitize=fuzzer"), std::string::npos) << r.err;
    EXPECT_NE(err.find("CC=clang CXX=clang++ cmake"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Generating done"), std::string::npos) << r.out;
}

}  // namespace
