// libFuzzer's hook before the first input: the host layer starts, as in every program. (In an
// ordinary build the tests' main starts it.)

#include "platform/start.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pc_start();
    return 0;
}
