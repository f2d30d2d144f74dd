// SCAFFOLD: placeholder until this file is written; every body aborts.
#include <cstdlib>
#include "platform/posix.h"
namespace platform { Display* posix_display() { std::abort(); } }
