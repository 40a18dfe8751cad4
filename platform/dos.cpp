// DOS services.
#include "platform/dos.h"
#include "platform/machine.h"

int dos_param_count() { return 0; }
ShortString dos_param_str(int) { return ShortString{}; }
ShortString dos_get_env(const char*) { return ShortString{}; }
void dos_set_exit_handler(ExitHandler) {}
ExitHandler dos_exit_handler() { return nullptr; }
void dos_halt(uint16_t code) { throw ProgramExit{code}; }
void dos_run_error(uint16_t code, uint16_t, uint16_t) { throw ProgramExit{code}; }
uint8_t dos_get_drive() { return 2; }
void dos_set_drive(uint8_t) {}
ShortString dos_get_dir(uint8_t) { return ss_make("C:\\"); }
uint16_t dos_chdir(const ShortString&) { return 0; }
uint16_t dos_exec(const ShortString&) { return 2; }
uint16_t bios_get_cursor_shape() { return 0x0607; }
void bios_set_cursor_shape(uint16_t) {}
