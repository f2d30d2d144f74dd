/*
 * Link-time definitions of two launch functions; throwing keeps fatal_error's noreturn promise.
 */
#include "fuzz/fuzz_run_end.h"

#include "launch/break_keys.h"
#include "launch/ending.h"

void check_break() {}

void fatal_error(int number) { throw FuzzError{number}; }
