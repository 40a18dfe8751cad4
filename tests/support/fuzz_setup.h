// The set-up the fuzz targets share: a directory made once for the whole run,
// and New York's time zone for the user bases' local times.
#pragma once
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "tests/support/userbases.h"

namespace test_support {

// A fresh directory under the system's temporary one, made at the first call
// and the same for the rest of the run. Aborts when none can be made.
inline const std::string& fuzz_run_dir() {
    static const std::string dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "peerscope-fuzz-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        return tmpl;
    }();
    return dir;
}

// TZ set to New York's rules once for the run (no time zone files needed).
inline void fuzz_new_york_zone() {
    static const bool set = [] {
        setenv("TZ", userbases::NEW_YORK, 1);
        tzset();
        return true;
    }();
    (void)set;
}

}  // namespace test_support
