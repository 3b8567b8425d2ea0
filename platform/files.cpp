#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/streams.h"

namespace {

constexpr uint8_t HANDLE_TEXT = 1;
constexpr uint8_t HANDLE_AT_CTRL_Z = 2;  // a text read met Ctrl-Z: no more data until a seek
constexpr char CTRL_Z = 0x1A;

std::vector<uint8_t> handle_flags;

uint8_t& flags_of(int handle) {
    if (static_cast<size_t>(handle) >= handle_flags.size()) handle_flags.resize(static_cast<size_t>(handle) + 16, 0);
    return handle_flags[static_cast<size_t>(handle)];
}

bool is_text(int handle) {
    return handle >= 0 && static_cast<size_t>(handle) < handle_flags.size() &&
           (handle_flags[static_cast<size_t>(handle)] & HANDLE_TEXT);
}

int access_flags(int mode) {
    switch (mode & 3) {
    case PC_READ: return O_RDONLY;
    case PC_WRITE: return O_WRONLY;
    default: return O_RDWR;
    }
}

// Handles 0..2 are the standard streams, as on DOS; a file never gets one of them even when a
// stream was closed.
int finish_open(int fd, int mode) {
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    if (fd < 3) {
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        int saved = errno;
        ::close(fd);
        errno = saved;
        if (moved < 0) return -1;
        fd = moved;
    }
    flags_of(fd) = (mode & PC_TEXT) ? HANDLE_TEXT : 0;
    return fd;
}

// The whole count, short only at end of file (reads) or on a failure after some bytes.
int64_t transfer(int handle, void* buffer, size_t count, int64_t offset, bool writing) {
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n;
        if (offset >= 0)
            n = writing ? ::pwrite(handle, p + done, count - done, offset + static_cast<int64_t>(done))
                        : ::pread(handle, p + done, count - done, offset + static_cast<int64_t>(done));
        else
            n = writing ? ::write(handle, p + done, count - done) : ::read(handle, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t read_text(int handle, char* buffer, size_t count) {
    uint8_t& flags = flags_of(handle);
    size_t got = 0;
    std::vector<char> raw(count);
    std::string decoded;
    // Dropped CRs leave room: read again until the count is filled or the data ends.
    while (got < count && !(flags & HANDLE_AT_CTRL_Z)) {
        int64_t n = transfer(handle, raw.data(), count - got, -1, false);
        if (n < 0) return got > 0 ? static_cast<int64_t>(got) : -1;
        if (n == 0) break;
        decoded.clear();
        if (pc_text_from_dos(std::string_view(raw.data(), static_cast<size_t>(n)), decoded)) {
            flags |= HANDLE_AT_CTRL_Z;
            // Leave the position at the Ctrl-Z, as if the file ended there.
            const void* z = std::memchr(raw.data(), CTRL_Z, static_cast<size_t>(n));
            int64_t after = n - (static_cast<const char*>(z) - raw.data());
            ::lseek(handle, -after, SEEK_CUR);
        }
        std::memcpy(buffer + got, decoded.data(), decoded.size());
        got += decoded.size();
    }
    return static_cast<int64_t>(got);
}

int64_t write_text(int handle, const char* buffer, size_t count) {
    std::string encoded;
    pc_text_to_dos(std::string_view(buffer, count), encoded);
    int64_t n = transfer(handle, encoded.data(), encoded.size(), -1, true);
    if (n < 0 || static_cast<size_t>(n) == encoded.size()) return n < 0 ? -1 : static_cast<int64_t>(count);
    // A short write: the caller's bytes whose translation reached the file.
    size_t written = 0, source = 0;
    while (source < count && written + (buffer[source] == '\n' ? 2 : 1) <= static_cast<size_t>(n))
        written += buffer[source++] == '\n' ? 2 : 1;
    return static_cast<int64_t>(source);
}

}  // namespace

void pc_text_to_dos(std::string_view bytes, std::string& out) {
    out.reserve(out.size() + bytes.size() + bytes.size() / 16);
    for (char c : bytes) {
        if (c == '\n') out += '\r';
        out += c;
    }
}

bool pc_text_from_dos(std::string_view bytes, std::string& out) {
    for (char c : bytes) {
        if (c == CTRL_Z) return true;
        if (c != '\r') out += c;
    }
    return false;
}

int pc_delete(const char* dos_name) { return ::unlink(pc_host_path(dos_name).c_str()); }

int pc_create(const char* dos_name, int mode) {
    int fd = ::open(pc_host_path(dos_name).c_str(), access_flags(mode) | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return finish_open(fd, mode);
}

int pc_open(const char* dos_name, int mode) {
    // DOS opened files and character devices only. Anything else (a FIFO, a socket, a block
    // device) is refused; the open does not wait, as a FIFO's would for its other end for ever,
    // and what it opens waits from here on as any other.
    // (A FIFO without a reader, or a socket, refuses to be opened for writing with ENXIO.)
    int fd = ::open(pc_host_path(dos_name).c_str(), access_flags(mode) | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if ((fd < 0 && errno == ENXIO) ||
        (fd >= 0 && ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISDIR(st.st_mode))) {
        if (fd >= 0) ::close(fd);
        errno = PC_NOT_A_FILE;
        return -1;
    }
    if (const int status = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1; status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return finish_open(fd, mode);
}

int pc_close(int handle) {
    if (handle >= 0 && static_cast<size_t>(handle) < handle_flags.size()) handle_flags[static_cast<size_t>(handle)] = 0;
    return ::close(handle);
}

int64_t pc_read(int handle, void* buffer, size_t count) {
    if (is_text(handle)) return read_text(handle, static_cast<char*>(buffer), count);
    return transfer(handle, buffer, count, -1, false);
}

int64_t pc_write(int handle, const void* buffer, size_t count) {
    if (handle == PC_STDOUT || handle == PC_STDERR) {
        // The standard streams keep their own buffering and console routing.
        pc_put(handle, std::string_view(static_cast<const char*>(buffer), count));
        return pc_stream_failed(handle) ? -1 : static_cast<int64_t>(count);
    }
    if (is_text(handle)) return write_text(handle, static_cast<const char*>(buffer), count);
    return transfer(handle, const_cast<void*>(buffer), count, -1, true);
}

int64_t pc_seek(int handle, int64_t offset, int origin) {
    int whence = origin == PC_SEEK_CUR ? SEEK_CUR : origin == PC_SEEK_END ? SEEK_END : SEEK_SET;
    off_t at = ::lseek(handle, static_cast<off_t>(offset), whence);
    if (at >= 0 && is_text(handle)) flags_of(handle) &= static_cast<uint8_t>(~HANDLE_AT_CTRL_Z);
    return at;
}

int64_t pc_read_at(int handle, void* buffer, size_t count, int64_t offset) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    return transfer(handle, buffer, count, offset, false);
}

int64_t pc_write_at(int handle, const void* buffer, size_t count, int64_t offset) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    return transfer(handle, const_cast<void*>(buffer), count, offset, true);
}

int64_t pc_file_size(int handle) {
    struct stat st;
    return ::fstat(handle, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int pc_lock(int handle) { return ::flock(handle, LOCK_EX | LOCK_NB); }

bool pc_is_device(int handle) {
    if (handle == PC_STDOUT || handle == PC_STDERR) return pc_stream_is_console(handle);
    return ::isatty(handle) == 1;
}
