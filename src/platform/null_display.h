// The display when there is no screen at all: the console keeps its own
// cell grid, and nothing of it is shown. The same on every platform.
#pragma once

#include <memory>

#include "platform/machine.h"

namespace platform {

// The smallest screen the console is given, whatever the terminal or the
// console window measures: the PC's 80 x 25 text mode.
constexpr int LEAST_WIDTH = 80;
constexpr int LEAST_HEIGHT = 25;

// 80 x 25, shows nothing, never answers a cursor position report.
std::unique_ptr<Display> null_display();

}  // namespace platform
