#pragma once
// The BIOS keyboard service (INT 16h) and the DOS idle call (INT 28h), fed by the host terminal's
// keys or by the scripted keyboard PC_KEYS. A <dump> of the script is written when the program
// next looks for a key after the keys before it, so it shows the screen the program waits on.

#include <cstdint>

bool bios_key_ready();       // INT 16h AH=01h: a key is waiting
uint16_t bios_read_key();    // INT 16h AH=00h: scan code in the high byte, character in the low
uint8_t bios_shift_flags();  // INT 16h AH=02h: bit 4 = Scroll Lock on
void dos_idle();             // INT 28h: blocks until input arrives (no CPU while waiting)
