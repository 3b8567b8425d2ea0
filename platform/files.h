#pragma once
// DOS file services over POSIX descriptors. Files are always opened binary; text mode is a
// translation asked for at open (LF -> CR LF on writing; CR dropped and Ctrl-Z ending the data on
// reading). Every failure of a host call is returned, never dropped: -1 with errno left as the host
// set it.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum pc_open_mode : int {
    PC_READ = 0,
    PC_WRITE = 1,
    PC_READ_WRITE = 2,
    PC_TEXT = 0x100,  // OR-ed into the mode: DOS text translation
};

inline constexpr int PC_NOT_A_FILE = EINVAL;  // errno of pc_open for what is not a file

enum pc_seek_origin : int { PC_SEEK_SET = 0, PC_SEEK_CUR = 1, PC_SEEK_END = 2 };

// The host path of a DOS name: drive letter through PC_DRIVES, relative names against that drive's
// current directory, "\" and "/" both separators, and for a name that does not exist as given, a
// case-blind match of each existing component. A name that matches nothing keeps its spelling.
std::string pc_host_path(std::string_view dos_name);

int pc_delete(const char* dos_name);                            // 0, or -1
int pc_create(const char* dos_name, int mode = PC_READ_WRITE);  // new empty file, a handle or -1
// An existing file or character device: a handle (never 0..2), or -1. A directory is refused with
// EISDIR; anything else that is neither (a FIFO, a socket, a block device) at once, without
// waiting for a FIFO's other end, with PC_NOT_A_FILE.
int pc_open(const char* dos_name, int mode);
int pc_close(int handle);  // 0, or -1

// Sequential transfers at the handle's position; the count moved (short at end of file), or -1.
int64_t pc_read(int handle, void* buffer, size_t count);
int64_t pc_write(int handle, const void* buffer, size_t count);
int64_t pc_seek(int handle, int64_t offset, int origin);  // the new position, or -1

// Positioned transfers of binary handles: one host call, the position left alone.
int64_t pc_read_at(int handle, void* buffer, size_t count, int64_t offset);
int64_t pc_write_at(int handle, const void* buffer, size_t count, int64_t offset);
int64_t pc_file_size(int handle);  // or -1

// An advisory lock on the whole file, exclusive and without waiting: held through this handle
// until it is closed or the process ends, however it ends. 0, or -1 when another handle holds one.
// Nothing of the file changes.
int pc_lock(int handle);

// The character-device test of DOS: a terminal, or a standard stream that PC_CONSOLE=1 makes the
// console.
bool pc_is_device(int handle);

// The text-mode translation itself. To DOS: every LF as CR LF. From DOS: CR dropped, and Ctrl-Z
// ends the data (true when it was met; what follows it is not used).
void pc_text_to_dos(std::string_view bytes, std::string& out);
bool pc_text_from_dos(std::string_view bytes, std::string& out);
