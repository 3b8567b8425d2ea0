#include <string>

#include "platform/host.h"

// The host terminal. For now the screen lives in memory only.
namespace {
bool tried = false;
}

void pc_screen_use()
{
    if (!tried)
        pc_terminal_take();
}

void pc_terminal_take()
{
    tried = true;
    pc_ensure_exit_hook();
}

bool pc_terminal_active() { return false; }
bool pc_terminal_tried() { return tried; }
void pc_terminal_paint() { pc_screen.dirty = false; }
void pc_terminal_release() {}
void pc_terminal_resume() {}
int pc_terminal_fd() { return -1; }
bool pc_terminal_wait(int) { return false; }
bool pc_terminal_read(std::string&) { return false; }
