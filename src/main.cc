// horalux: runs a command only inside a daily time window.
#include "horalux.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
  platform::Machine machine = platform::native_machine(argc, argv);
  platform::set_machine(&machine);
  platform::end_native_process(run_horalux());
}
