// An interrupt handler, as the vector table holds it: shared by the door's
// drivers, DOS's get and set vector, and the CPU that calls it.
#pragma once

// An interrupt handler: called by the PC with interrupts disabled.
using InterruptHandler = void (*)();
