// User search over the BBS's users file.
#include "app/search.h"

// Reads the search text from the caller.
ShortString ask_search_text() { return ShortString{}; }

// Clears the screen and writes the results header for a search text.
void results_header(const ShortString&) {}

// Lists every user whose name contains the search text.
void find_users(const ShortString&) {}

// Asks whether to show another page; returns the key given.
uint8_t ask_more() { return 0; }

// Tells the caller the list is done and waits for a key.
void search_done_pause() {}
