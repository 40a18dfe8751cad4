// The sysop's shell (to be written).
#include "door/sysop/shell.h"

void sysop_shell() {}
