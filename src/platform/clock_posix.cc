// SCAFFOLD: placeholder until this file is written; every body aborts.
#include <cstdlib>
#include "platform/posix.h"
namespace platform { Clock* posix_clock() { std::abort(); } }
