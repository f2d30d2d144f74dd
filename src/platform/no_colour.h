// NO_COLOR, the common convention (no-color.org): set and not empty, the
// screen is drawn as on a display without colours; empty or unset changes
// nothing.
#pragma once

namespace platform {

// Whether the value of NO_COLOR (null when unset) turns the colours off.
inline bool colours_refused(const char* no_color) {
  return no_color != nullptr && no_color[0] != '\0';
}

}  // namespace platform
