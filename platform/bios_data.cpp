#include "platform/bios_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/host.h"

namespace {

constexpr size_t BIOS_DATA_SIZE = 256;
constexpr int BIOS_LPT_PORTS = 3;  // LPT1..LPT3 words at 8, 10, 12

// The file, and whether it is the default one in a shared directory.
std::string bios_data_path(bool& shared) {
    shared = false;
    if (const char* named = std::getenv("PC_BIOS_DATA"); named && *named) return named;
    shared = true;
    // The runtime directory lasts until the machine restarts, as the real data area does.
    std::string dir;
    std::string own_runtime = "/run/user/" + std::to_string(::getuid());
    struct stat st;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        dir = runtime;
    else if (::stat(own_runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        dir = own_runtime;
    else
        dir = "/tmp";
    return dir + "/pc-bios-data-" + std::to_string(::getuid());
}

std::string where(const std::string& path, const char* what) {
    return std::string("PC_BIOS_DATA: ") + what + " " + path + ": " + std::strerror(errno);
}

// The data area as the BIOS leaves it after its power-on test: the base ports of the parallel
// adapters found, in order.
std::array<uint8_t, BIOS_DATA_SIZE> seed_from_ioports() {
    std::array<uint8_t, BIOS_DATA_SIZE> area{};
    std::ifstream ioports("/proc/ioports");
    std::string line;
    int found = 0;
    while (found < BIOS_LPT_PORTS && std::getline(ioports, line)) {
        unsigned start = 0, end = 0;
        char name[64] = {};
        if (std::sscanf(line.c_str(), " %x-%x : %63[^\n]", &start, &end, name) == 3 &&
            std::strncmp(name, "parport", 7) == 0) {
            area[static_cast<size_t>(BIOS_LPT1_OFFSET + 2 * found)] = static_cast<uint8_t>(start);
            area[static_cast<size_t>(BIOS_LPT1_OFFSET + 2 * found + 1)] = static_cast<uint8_t>(start >> 8);
            ++found;
        }
    }
    return area;
}

// The data area file open for reading and writing, made and seeded when it does not exist yet.
int open_bios_data(std::string& path, std::string& error) {
    bool shared;
    path = bios_data_path(shared);
    // The default name is a fixed one in a shared directory: never through a symbolic link there,
    // and only a file of this user.
    const int no_follow = shared ? O_NOFOLLOW : 0;
    int fd = ::open(path.c_str(), O_RDWR | no_follow | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            auto area = seed_from_ioports();
            if (::pwrite(fd, area.data(), area.size(), 0) != static_cast<ssize_t>(area.size())) {
                error = where(path, "cannot write");
                ::close(fd);
                ::unlink(path.c_str());
                return -1;
            }
        } else if (errno == EEXIST) {
            fd = ::open(path.c_str(), O_RDWR | no_follow | O_CLOEXEC);  // made by another run meanwhile
        }
    }
    if (fd < 0) {
        error = where(path, "cannot open");
        return -1;
    }
    struct stat st;
    if (shared && ::fstat(fd, &st) == 0 && st.st_uid != ::getuid()) {
        error = "PC_BIOS_DATA: " + path + " belongs to another user";
        ::close(fd);
        return -1;
    }
    // Exactly the 256 bytes of the segment: a file of another size is no data area of ours.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(BIOS_DATA_SIZE)) {
        error = "PC_BIOS_DATA: " + path + " is " +
                (S_ISREG(st.st_mode) ? std::to_string(st.st_size) + " bytes, not 256" : "not a file");
        ::close(fd);
        return -1;
    }
    return fd;
}

int check_offset(int offset, std::string& error) {
    if (offset < 0 || offset + 2 > static_cast<int>(BIOS_DATA_SIZE)) {
        error = "PC_BIOS_DATA: offset " + std::to_string(offset) + " lies outside the 256 bytes";
        return -1;
    }
    return 0;
}

}  // namespace

int bios_data_read_word(int offset, uint16_t& value, std::string& error) {
    if (check_offset(offset, error) != 0) return -1;
    std::string path;
    int fd = open_bios_data(path, error);
    if (fd < 0) return -1;
    std::array<uint8_t, 2> bytes;
    ssize_t n = ::pread(fd, bytes.data(), 2, offset);
    if (n != 2) {
        error = n < 0 ? where(path, "cannot read") : "PC_BIOS_DATA: " + path + " is short";
        ::close(fd);
        return -1;
    }
    ::close(fd);
    value = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return 0;
}

int bios_data_write_word(int offset, uint16_t value, std::string& error) {
    if (check_offset(offset, error) != 0) return -1;
    std::string path;
    int fd = open_bios_data(path, error);
    if (fd < 0) return -1;
    std::array<uint8_t, 2> bytes = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    if (::pwrite(fd, bytes.data(), 2, offset) != 2) {
        error = where(path, "cannot write");
        ::close(fd);
        return -1;
    }
    if (::close(fd) != 0) {
        error = where(path, "cannot write");
        return -1;
    }
    return 0;
}
