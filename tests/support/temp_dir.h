// A fresh temporary directory for a test, removed with everything in it when
// the test is done, whether its assertions held or not. The one kind every
// suite uses, unit and end-to-end.
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

struct TempDir {
    // A new empty directory under $TMPDIR (or the system's temporary directory).
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : std::filesystem::temp_directory_path().c_str()) +
                              "/peerscope-test-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
        path = buf.data();
    }
    ~TempDir() {
        // Back to an ordinary mode first, so a test that took its rights away
        // does not leave it behind.
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& root() const { return path; }
    // The path of a name (or a relative path) inside the directory.
    std::string at(const std::string& rel) const { return path + "/" + rel; }
    std::string file(const std::string& name) const { return at(name); }
    // Make a directory (and its parents) inside.
    void dir(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }
    // Write a file inside with exactly these bytes, making its parents.
    void write(const std::string& rel, const std::string& bytes, mode_t mode = 0644) const {
        std::filesystem::path p(at(rel));
        std::error_code ec;
        std::filesystem::create_directories(p.parent_path(), ec);
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        ::chmod(p.c_str(), mode);
    }

    std::string path;  // absolute path of the directory
};
