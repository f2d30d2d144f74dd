/*
 * Gathers the POSIX services into one Machine, whose keyboard shares the display it holds.
 */
#include "platform/posix.h"

namespace platform {

Machine posix_machine(int argc, char** argv) {
  Display* display = posix_display();
  return Machine{posix_clock(), display, posix_keyboard(display), posix_speaker(),
                 posix_host(argc, argv)};
}

}  // namespace platform
