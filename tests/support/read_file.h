// The whole content of a file, for the tests, the test tools and the
// benchmarks.
#pragma once
#include <fstream>
#include <iterator>
#include <string>

namespace test_support {

// Every byte of the file at path; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test_support
