// Alt-D: the sysop's shell, with the screen saved and replayed on both sides.
#pragma once

void sysop_shell();
