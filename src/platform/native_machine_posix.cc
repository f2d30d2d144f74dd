// The machine main() runs on in a POSIX build.
#include "platform/posix.h"

namespace platform {

Machine native_machine(int argc, char** argv) { return posix_machine(argc, argv); }

}  // namespace platform
