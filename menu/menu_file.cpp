#include "menu/menu_file.h"

#include <sys/stat.h>

#include "platform/files.h"

int menu_open_file(const char* dos_name, int mode) {
    // Looked at before the open, which would wait on a FIFO, and again on the handle, in case the
    // name was given to something else in between.
    struct stat st;
    if (::stat(pc_host_path(dos_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const int handle = pc_open(dos_name, mode);
    if (handle >= 0 && (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode))) {
        pc_close(handle);
        return -1;
    }
    return handle;
}
