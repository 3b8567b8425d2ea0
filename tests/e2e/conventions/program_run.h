#pragma once
// The helpers for running programs are in tests/support; the reliability and engine-fault tests
// still include them by this name until they move onto tests/support/program_run.h.

#include "tests/support/program_run.h"
