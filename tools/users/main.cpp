// peerscope-users: writes the door's users file from a Synchronet, ENiGMA½ or
// WWIV user base. Reads the BBS's files only; replaces OUT whole or not at all.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/users/export.h"
#include "tools/users/out_file.h"

namespace {

// Turns the command line into one users_export call, and the outcome into messages and an exit
// code. main sorts the arguments into ExportOptions flags and plain words, has users_base_named
// turn the first word into a UserBase, sets up the signal handlers, then passes on the source and
// output paths. Its own usage faults and the err text of the export both leave through fail, while
// skipped records come back in ExportStats and leave the exit code at 0.
const char* const USAGE =
    "usage: peerscope-users [--real-names] [--all] [--allow-empty] synchronet SBBS_DIR OUT\n"
    "       peerscope-users [--real-names] [--all] [--allow-empty] enigma DB OUT\n"
    "       peerscope-users [--real-names] [--all] [--allow-empty] wwiv WWIV_DIR OUT\n"
    "       peerscope-users --help | --version\n";

// Starts with an empty line because main prints it straight after USAGE.
const char* const HELP =
    "\n"
    "Writes the users file the Peerscope door searches (BBS_DIR/mwork/users.dat)\n"
    "from a BBS's own user base, which is only read.\n"
    "\n"
    "  synchronet SBBS_DIR  reads SBBS_DIR/data/user/user.tab (v3.20 and later),\n"
    "                       or data/user/user.dat (up to v3.19) without a user.tab\n"
    "  enigma DB            reads ENiGMA's user database, e.g. db/user.sqlite3\n"
    "  wwiv WWIV_DIR        reads user.lst in the data directory that\n"
    "                       WWIV_DIR/config.json names (WWIV 5)\n"
    "  OUT                  the users file to replace, e.g. /sbbs/mwork/users.dat\n"
    "\n"
    "  --real-names         write each user's real name instead of the alias\n"
    "  --all                keep inactive and disabled users (deleted ones never)\n"
    "  --allow-empty        replace OUT even when the user base has no users to\n"
    "                       write; without it, an OUT that has users is kept\n"
    "  --help, --version    this text; the version\n"
    "\n"
    "Names are written in code page 437 (\"?\" for a character it lacks and for a\n"
    "control character), cut to 30 bytes; the last-on text is the local time as\n"
    "MM-DD-YY HH:MM, blank for never.\n"
    "OUT must not be a file of the user base, also through a link (refused).\n"
    "OUT is replaced through a temporary file beside it and keeps its permissions\n"
    "(0644 when new). A fault ends the program with one line on standard error and\n"
    "exit code 1, OUT untouched; records that cannot be read are left out, and\n"
    "their count is given on standard error.\n";

// Returns the exit code, so main can report and leave in one statement. The message goes through
// %s, so a percent sign in a path prints as it is.
int fail(const std::string& message) {
    std::fprintf(stderr, "peerscope-users: %s\n", message.c_str());
    return 1;
}

}  // namespace

// Options anywhere on the line; then the kind of BBS, the source and OUT.
int main(int argc, char** argv) {
    ExportOptions opts;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Acts as soon as it is reached: "--help --bogus" prints the help, "--bogus --help" fails
        // on the first word.
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            std::fputs(HELP, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("peerscope-users %s\n", PEERSCOPE_VERSION);
            return 0;
        }
        if (a == "--real-names") {
            opts.real_names = true;
        } else if (a == "--all") {
            opts.all = true;
        } else if (a == "--allow-empty") {
            // A lone "-" counts as a plain word, but "--" is refused as unknown, so a path that
            // starts with a dash has to be given as "./-name".
            opts.allow_empty = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return fail("unknown option " + a + " (see --help)");
        } else {
            words.push_back(a);
        }
    }
    UserBase base = UserBase::synchronet;
    // The count is tested first, so words[0] is read only when it exists.
    if (words.size() != 3 || !users_base_named(words[0], base))
        return fail("expected synchronet SBBS_DIR OUT, enigma DB OUT or wwiv WWIV_DIR OUT (see --help)");
    // Has to come before users_export, which makes the temporary file these handlers remove.
    out_remove_on_signals();
    ExportStats stats;
    std::string err;
    if (!users_export(base, words[1], words[2], opts, stats, err)) return fail(err);
    // Only a warning, since OUT has already been replaced by now.
    if (stats.skipped > 0) {
        std::fprintf(stderr, "peerscope-users: %s: %llu record%s could not be read and %s left out (first: %s)\n",
                     words[1].c_str(), static_cast<unsigned long long>(stats.skipped), stats.skipped == 1 ? "" : "s",
                     stats.skipped == 1 ? "was" : "were", stats.first_skip.c_str());
    }
    return 0;
}
