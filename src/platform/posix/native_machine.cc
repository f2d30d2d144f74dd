// The machine main() runs on in a POSIX build.
#include "platform/posix/posix.h"

namespace platform {

Machine native_machine(int argc, char** argv) { return posix_machine(argc, argv); }

void end_native_process(int status) { end_posix_process(status); }

}  // namespace platform
