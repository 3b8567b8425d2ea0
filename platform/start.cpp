#include "platform/start.h"

#include <cassert>

#include "platform/host.h"

namespace {

bool started = false;

}  // namespace

void pc_start() {
    assert(!started && "pc_start runs once");
    started = true;  // the steps below are the layer's first uses
    pc_streams_start();
    pc_drives_start();
    pc_screen_reset();
    pc_keyboard_start();
}

bool pc_started() { return started; }
