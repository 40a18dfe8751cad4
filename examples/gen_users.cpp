// gen_users OUTFILE [COUNT]: writes a users file of COUNT 256-byte records
// (300 when COUNT is left out) as a BBS keeps it, for trying the door out and
// for measuring the search. The same COUNT always gives the same file.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t REC_SIZE = 256;
constexpr size_t NAME_LEN = 31;
constexpr size_t LAST_ON_OFS = 109;
constexpr size_t LAST_ON_LEN = 15;
constexpr size_t CHUNK_RECORDS = 4096;

// Where the fields this generator fills lie in a record. The door reads only
// the name and the last-on text; the rest is there to look like a real file.
constexpr size_t CITY_OFS = 31, CITY_LEN = 25;
constexpr size_t PHONE_OFS = 56, PHONE_LEN = 13;
constexpr size_t DATA_PHONE_OFS = 69;
constexpr size_t SECURITY_OFS = 98;       // 16-bit little-endian
constexpr size_t TIMES_ON_OFS = 100;      // 16-bit little-endian
constexpr size_t UPLOADS_OFS = 124;       // 16-bit little-endian
constexpr size_t DOWNLOADS_OFS = 126;     // 16-bit little-endian
constexpr size_t COMMENT_OFS = 128, COMMENT_LEN = 32;
constexpr size_t MINUTES_TODAY_OFS = 160; // 16-bit little-endian

// A small fixed-seed generator (xorshift64*), so the file is the same every run.
struct Rng {
    uint64_t state = 0x9E3779B97F4A7C15ull;  // never zero
};

uint64_t rng_next(Rng& r) {
    r.state ^= r.state >> 12;
    r.state ^= r.state << 25;
    r.state ^= r.state >> 27;
    return r.state * 0x2545F4914F6CDD1Dull;
}

// A number in 0..n-1.
uint32_t rng_below(Rng& r, uint32_t n) { return static_cast<uint32_t>(rng_next(r) % n); }

// UTF-8 letters of the names below and their code page 437 bytes.
struct Cp437Letter {
    const char* utf8;
    uint8_t code;
};
const Cp437Letter CP437_LETTERS[] = {
    {"Ç", 0x80}, {"ü", 0x81}, {"é", 0x82}, {"â", 0x83}, {"ä", 0x84}, {"à", 0x85},
    {"å", 0x86}, {"ç", 0x87}, {"ê", 0x88}, {"ë", 0x89}, {"è", 0x8A}, {"ï", 0x8B},
    {"î", 0x8C}, {"ì", 0x8D}, {"Ä", 0x8E}, {"Å", 0x8F}, {"É", 0x90}, {"æ", 0x91},
    {"Æ", 0x92}, {"ô", 0x93}, {"ö", 0x94}, {"ò", 0x95}, {"û", 0x96}, {"ù", 0x97},
    {"ÿ", 0x98}, {"Ö", 0x99}, {"Ü", 0x9A}, {"á", 0xA0}, {"í", 0xA1}, {"ó", 0xA2},
    {"ú", 0xA3}, {"ñ", 0xA4}, {"Ñ", 0xA5}, {"ß", 0xE1},
};

// The text in code page 437; a UTF-8 letter missing from the table stops the program.
std::string to_cp437(const char* utf8) {
    std::string out;
    for (const char* p = utf8; *p;) {
        if (static_cast<uint8_t>(*p) < 0x80) {
            out += *p++;
            continue;
        }
        bool found = false;
        for (const Cp437Letter& l : CP437_LETTERS) {
            size_t n = std::strlen(l.utf8);
            if (std::strncmp(p, l.utf8, n) != 0) continue;
            out += static_cast<char>(l.code);
            p += n;
            found = true;
            break;
        }
        if (!found) {
            std::fprintf(stderr, "gen_users: no code page 437 letter for \"%s\"\n", utf8);
            std::exit(1);
        }
    }
    return out;
}

const char* const FIRST_NAMES[] = {
    // English
    "John", "Mary", "James", "Linda", "Robert", "Susan", "Michael", "Karen", "David",
    "Sarah", "William", "Emily", "Thomas", "Jessica", "Richard", "Nancy",
    // German, Austrian, Swiss
    "Jürgen", "Günther", "Käthe", "Jörg", "Dörte", "Björn", "Uwe", "Sabine", "Dieter",
    // French
    "René", "Hélène", "François", "Amélie", "Gaël", "Zoé", "Loïc", "Jérôme",
    // Spanish, Portuguese
    "José", "María", "Iñigo", "Begoña", "Raúl", "Inés", "Joaquín", "Alvaro", "Joël",
    // Nordic
    "Åsa", "Björk", "Sören", "Märta", "Lars", "Ingrid", "Eyvind", "Håkan", "Sigrún",
    // Italian, Dutch, Hungarian, Turkish, Polish
    "Niccolò", "Chiara", "Joost", "Anouk", "Gábor", "Zsófia", "Çetin", "Gökhan",
    "Katarzyna", "Wojciech",
    // Russian, Greek, Arabic, Hebrew, Persian (romanised)
    "Dmitri", "Natasha", "Yiannis", "Eleni", "Omar", "Fatima", "Yosef", "Shira", "Dariush",
    // Asian and African (romanised)
    "Hiroshi", "Yuki", "Wei", "Mei", "Min-jun", "Ji-woo", "Arjun", "Priya", "Nguyen",
    "Kwame", "Amara", "Chidi", "Zanele",
};

const char* const LAST_NAMES[] = {
    // Names with "son" in them, so that a search for it runs over several pages.
    "Johnson", "Anderson", "Jackson", "Wilson", "Thompson", "Robinson", "Nelson",
    "Carlson", "Svensson", "Larsson", "Jónsson", "Eriksson", "Nilsson", "Gustafsson",
    // Smiths of several kinds
    "Smith", "Smithers", "Goldsmith", "Smithson", "Blacksmith",
    // Others, from many languages
    "Brown", "Miller", "Davis", "Garcia", "Martínez", "Rodríguez", "Peña", "Muñoz",
    "Müller", "Schröder", "Weiß", "Köhler", "Bäcker", "Dupont", "Lefèvre", "Béranger",
    "Façade", "Gonçalves", "Ångström", "Öberg", "Håland", "Rossi", "Bianchi", "Esposito",
    "de Vries", "van Dijk", "Kovács", "Szabó", "Yücel", "Öztürk", "Kowalski",
    "Nowak", "Ivanov", "Petrova", "Papadopoulos", "Haddad", "Cohen", "Tehrani",
    "Tanaka", "Suzuki", "Wang", "Li", "Kim", "Park", "Sharma", "Patel", "Tran",
    "Mensah", "Okafor", "Dlamini",
};

const char* const CITIES[] = {
    "Springfield, IL", "Portland, OR", "Austin, TX", "Toronto, ON", "München",
    "Zürich", "Göteborg", "Malmö", "Århus", "Montréal, QC", "Québec, QC",
    "Belém", "Málaga", "Köln", "Düsseldorf", "Bergen", "Reykjavík", "Lyon",
    "Osaka", "Seoul", "Lagos", "Cape Town", "Auckland", "Perth, WA",
};

const char* const COMMENTS[] = {
    "Sysop of a sister board", "Fido point", "Likes ANSI art", "Plays LORD daily",
    "Uploads shareware", "New user", "Co-sysop", "QWK reader", "", "", "",
};

// Records written first, in this order, so every file has the interesting cases.
const char* const FIXED_NAMES[] = {
    "John Smith",
    "JOHN",
    "SMITHERS",
    "Peter Goldsmith",
    "Maximilian Alexander Rosenkranz",   // 31 bytes, no zero byte in the field
    "Bartholomew Fitzgerald-Wellsby!",   // 31 bytes, no zero byte in the field
    "Jörg Müller-Lüdenscheidt Ösbäck",   // 31 bytes with accented letters
    "Christopher Montgomery-Smithe",     // 29 bytes
    "Alexandra Lindqvist-Johansson",     // 29 bytes
    "Anna-Karin Åström",
    "François Lefèvre",
    "José María Peña",
    "SYSOP",
    "Mary Johnson",
    "",                                  // a deleted user: the name starts with a zero byte
};

// Little-endian 16-bit value into a record.
void put16(uint8_t* rec, size_t ofs, uint32_t v) {
    rec[ofs] = static_cast<uint8_t>(v & 0xFF);
    rec[ofs + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// Text into a field, cut to its width, the rest of the field zero.
void put_text(uint8_t* rec, size_t ofs, size_t width, const std::string& s) {
    std::memset(rec + ofs, 0, width);
    std::memcpy(rec + ofs, s.data(), s.size() < width ? s.size() : width);
}

// A phone number as BBS software stores it, "NNN-NNN-NNNN".
std::string phone(Rng& r) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03u-%03u-%04u", 200 + rng_below(r, 800), 200 + rng_below(r, 800),
                  rng_below(r, 10000));
    return buf;
}

// One whole record for the given name (already in code page 437).
void fill_record(uint8_t* rec, const std::string& name, Rng& r) {
    std::memset(rec, 0, REC_SIZE);
    // A name of 31 bytes fills the field: there is then no zero byte in it.
    put_text(rec, 0, NAME_LEN, name);
    put_text(rec, CITY_OFS, CITY_LEN, to_cp437(CITIES[rng_below(r, std::size(CITIES))]));
    put_text(rec, PHONE_OFS, PHONE_LEN, phone(r));
    put_text(rec, DATA_PHONE_OFS, PHONE_LEN, phone(r));
    static const uint16_t LEVELS[] = {10, 20, 20, 20, 30, 50, 100, 255};
    put16(rec, SECURITY_OFS, LEVELS[rng_below(r, std::size(LEVELS))]);
    put16(rec, TIMES_ON_OFS, 1 + rng_below(r, 2000));
    // Last-on text as the BBS writes it: "MM-DD-YY HH:MM " (15 bytes, no zero).
    char last_on[LAST_ON_LEN + 1];
    std::snprintf(last_on, sizeof last_on, "%02u-%02u-%02u %02u:%02u ", 1 + rng_below(r, 12),
                  1 + rng_below(r, 28), 24 + rng_below(r, 3), rng_below(r, 24), rng_below(r, 60));
    std::memcpy(rec + LAST_ON_OFS, last_on, LAST_ON_LEN);
    put16(rec, UPLOADS_OFS, rng_below(r, 300));
    put16(rec, DOWNLOADS_OFS, rng_below(r, 3000));
    put_text(rec, COMMENT_OFS, COMMENT_LEN, COMMENTS[rng_below(r, std::size(COMMENTS))]);
    put16(rec, MINUTES_TODAY_OFS, rng_below(r, 90));
}

// The name of record k: the fixed ones first, then first and last names at random.
std::string name_of(uint64_t k, Rng& r) {
    if (k < std::size(FIXED_NAMES)) return to_cp437(FIXED_NAMES[k]);
    std::string name = to_cp437(FIRST_NAMES[rng_below(r, std::size(FIRST_NAMES))]);
    name += ' ';
    name += to_cp437(LAST_NAMES[rng_below(r, std::size(LAST_NAMES))]);
    // Some BBS programs keep names in capitals.
    if (rng_below(r, 8) == 0) {
        for (char& c : name) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
        }
    }
    return name;
}

// Makes the directory that will hold the file, when it is missing (one level).
void make_parent_dir(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return;
    std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "gen_users: cannot make %s: %s\n", dir.c_str(), std::strerror(errno));
        std::exit(1);
    }
}

}  // namespace

// Parses the command line and writes the file in chunks of whole records.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: gen_users OUTFILE [COUNT]\n");
        return 2;
    }
    uint64_t count = 300;
    if (argc == 3) {
        char* end = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(argv[2], &end, 10);
        if (errno != 0 || end == argv[2] || *end != 0 || argv[2][0] == '-') {
            std::fprintf(stderr, "gen_users: COUNT must be a whole number, not \"%s\"\n", argv[2]);
            return 2;
        }
        count = v;
    }
    const std::string path = argv[1];
    make_parent_dir(path);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "gen_users: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<uint8_t> chunk(CHUNK_RECORDS * REC_SIZE);
    Rng rng;
    uint64_t k = 0;
    while (k < count) {
        size_t n = 0;
        for (; n < CHUNK_RECORDS && k < count; ++n, ++k) {
            fill_record(chunk.data() + n * REC_SIZE, name_of(k, rng), rng);
        }
        if (std::fwrite(chunk.data(), REC_SIZE, n, out) != n) {
            std::fprintf(stderr, "gen_users: write to %s failed: %s\n", path.c_str(), std::strerror(errno));
            std::fclose(out);
            return 1;
        }
    }
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "gen_users: write to %s failed: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
