// SCAFFOLD: placeholder until this file is written; every body aborts.
#include <cstdlib>
#include "platform/posix.h"
namespace platform { Host* posix_host(int, char**) { std::abort(); } }
