// The find-user application: entry, main menu, About screen.
#pragma once
#include <cstdint>

// The program's entry after the host is up: crt set-up, door_start, main loop.
void app_main();
uint8_t menu_choose();
void about_screen();
