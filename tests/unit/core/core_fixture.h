// Shared set-up of the door core tests: a fresh PC and door, and a temporary
// directory that stands for drive C: and the current directory.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/door_test.h"
#include "tests/support/temp_dir.h"

class CoreTest : public ::testing::Test {
protected:
    // Fresh PC at 10:00:00 and a new temporary directory as C:\, the current directory.
    void SetUp() override {
        door_test_reset("10:00:00");
        dir_ = tmp_.path;
        fake::map_drive('C', dir_);
        fake::set_cwd(dir_);
    }

    // Write a file of the given bytes in the temporary directory.
    void write_file(const std::string& name, const std::string& bytes) {
        std::ofstream out(dir_ + "/" + name, std::ios::binary);
        out << bytes;
    }

    TempDir tmp_;      // the temporary directory
    std::string dir_;  // its host path
};

// An 80-column row of blanks with each text placed at its 1-based column.
inline std::string row_with(const std::vector<std::pair<int, std::string>>& texts) {
    std::string r(80, ' ');
    for (const auto& [col, text] : texts) r.replace(static_cast<size_t>(col - 1), text.size(), text);
    return r;
}

// Number of times needle occurs in hay.
inline int count_of(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}
