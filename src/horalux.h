// The whole run on the machine set with platform::set_machine: start-up,
// console, run start and the schedule screen, to whichever end. Returns the
// exit status, always 0.
#pragma once

int run_horalux();
