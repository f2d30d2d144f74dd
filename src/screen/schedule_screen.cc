// SCAFFOLD: placeholder until this file is written; every body aborts.
#include <cstdlib>
#include "screen/schedule_screen.h"
const Text TITLE_LINE = "";
const Text BOARD_TELEPHONE = "";
void schedule_screen(const RunValues&) { std::abort(); }
