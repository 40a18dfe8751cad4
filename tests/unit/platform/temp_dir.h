// A scratch directory tree for tests of files and paths, removed afterwards.
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

class TempDir {
  public:
    // A new empty directory under the system's temporary directory.
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pcpath-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        root_ = made ? made : "";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }
    // A path under the root.
    std::string at(const std::string& rel) const { return root_ + "/" + rel; }
    // Make a directory (and its parents) under the root.
    void dir(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }
    // Write a file under the root with exactly these bytes.
    void file(const std::string& rel, const std::string& bytes, mode_t mode = 0644) const {
        std::ofstream(at(rel), std::ios::binary) << bytes;
        ::chmod(at(rel).c_str(), mode);
    }

  private:
    std::string root_;
};
