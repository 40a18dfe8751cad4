// Fuzzes the record parsers of peerscope-users (Synchronet's user.tab lines
// and user.dat records, WWIV's user.lst records and config.json) and the door
// records made from them. Input: one byte of options (bit 0 --real-names,
// bit 1 --all, bit 2 user.dat instead of user.tab, bit 3 user.lst instead of
// either), then the file's bytes, cut into records as the reader cuts them;
// a last short piece goes to the parser too, which must call it malformed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tests/support/fuzz_setup.h"
#include "tools/users/record.h"
#include "tools/users/synchronet.h"
#include "tools/users/timestamp.h"
#include "tools/users/wwiv.h"

// Each record parsed; every user kept must have its name inside the record,
// and its door record a zero byte at 30 and a 15-byte last-on text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test_support::fuzz_new_york_zone();
    if (size == 0) return 0;
    ExportOptions opts;
    opts.real_names = data[0] & 1;
    opts.all = data[0] & 2;
    const bool dat = data[0] & 4;
    const bool wwiv = data[0] & 8;
    const size_t rec_len = wwiv ? WWIV_REC_LEN : dat ? SBBS_DAT_REC_LEN : SBBS_TAB_REC_LEN;
    ++data;
    --size;

    for (size_t at = 0; at < size; at += rec_len) {
        const size_t len = size - at < rec_len ? size - at : rec_len;
        SbbsUser u{};
        WwivUser w{};
        std::string why;
        const RecordKind kind = wwiv  ? wwiv_parse(data + at, len, opts, w, why)
                                : dat ? sbbs_parse_dat(data + at, len, opts, u, why)
                                      : sbbs_parse_tab(data + at, len, opts, u, why);
        if (wwiv) {
            u.name = w.name;
            u.logged_on = w.logged_on;
            u.last_on = w.last_on;
        }
        if (len < rec_len && kind != RecordKind::malformed) std::abort();
        if ((kind == RecordKind::unreadable || kind == RecordKind::malformed) && why.empty()) std::abort();
        if (kind != RecordKind::user) continue;
        // A name made code page 437 from UTF-8 is never longer than the bytes it came from.
        if (u.name.empty() || u.name.size() > len) std::abort();
        uint8_t rec[USERS_REC_LEN];
        rec_make(rec, u.name, u.logged_on ? &u.last_on : nullptr);
        if (rec[USERS_NAME_MAX] != 0) std::abort();
        for (size_t i = 0; i < USERS_LAST_ON_LEN; ++i)
            if (rec[USERS_LAST_ON_OFS + i] == 0) std::abort();
    }

    // The same bytes as a time text and as UTF-8.
    const std::string text(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
    time_t t;
    if (ts_parse_iso(text, t)) {
        char last_on[USERS_LAST_ON_LEN];
        rec_last_on_text(&t, last_on);
    }
    const std::string cp437 = rec_cp437_from_utf8(std::string(reinterpret_cast<const char*>(data), size));
    if (cp437.size() > size) std::abort();
    if (rec_cp437_from_bbs_text(std::string(reinterpret_cast<const char*>(data), size)).size() > size) std::abort();

    // And as a config.json.
    std::string dir, why;
    int64_t rec_len_found = 0;
    const bool config_ok = wwiv_parse_config(std::string_view(reinterpret_cast<const char*>(data), size), "/wwiv",
                                             dir, rec_len_found, why);
    if (config_ok ? (!why.empty() || dir.empty()) : why.empty()) std::abort();
    return 0;
}
