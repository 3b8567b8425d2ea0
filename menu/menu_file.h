#pragma once
// The menu's own files (its configuration and its help file) are opened only when they are
// regular files: a FIFO would hold the menu at its open until some writer came, and a device such
// as /dev/zero would never end.

// pc_open of a regular file; -1 for one that is not there, cannot be opened, or is anything else.
int menu_open_file(const char* dos_name, int mode);
