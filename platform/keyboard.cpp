#include "platform/keyboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "platform/keys.h"
#include "platform/streams.h"

namespace {

// How long an Esc waits for the rest of a key sequence; a terminal sends a whole sequence at once.
constexpr int ESC_WAIT_MS = 100;

struct key_script {
    bool present;
    std::vector<uint32_t> items;
    size_t next;
};

key_script load_script() {
    key_script script{false, {}, 0};
    const char* keys = std::getenv("PC_KEYS");
    if (!keys) return script;
    script.present = true;
    std::string text = keys;
    if (!text.empty() && text[0] == '@') {
        std::string path = text.substr(1);
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) pc_fail("PC_KEYS: cannot read the script file " + path + ": " + std::strerror(errno), 2);
        text.clear();
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) text.append(chunk, static_cast<size_t>(n));
        int read_errno = errno;
        ::close(fd);
        if (n < 0) pc_fail("PC_KEYS: cannot read the script file " + path + ": " + std::strerror(read_errno), 2);
    }
    std::string error;
    if (pc_parse_key_script(text, script.items, error) != 0) pc_fail(error, 2);
    return script;
}

key_script script{false, {}, 0};

std::vector<uint16_t> host_keys;  // decoded, not yet read
size_t host_next = 0;
std::string pending;  // bytes of a key sequence not complete yet
std::chrono::steady_clock::time_point pending_since;

void decode_pending(bool final) {
    if (host_next == host_keys.size()) {
        host_keys.clear();
        host_next = 0;
    }
    size_t used = pc_decode_keys(pending, final, host_keys);
    pending.erase(0, used);
    pending_since = std::chrono::steady_clock::now();
}

int esc_wait_left() {
    auto waited = std::chrono::steady_clock::now() - pending_since;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
    return ms >= ESC_WAIT_MS ? 0 : ESC_WAIT_MS - static_cast<int>(ms);
}

void read_host() {
    size_t before = pending.size();
    if (!pc_terminal_read(pending)) pc_fail("no keyboard", 3);  // the terminal hung up
    if (pending.size() != before || (!pending.empty() && esc_wait_left() == 0))
        decode_pending(pending.size() == before);
}

// What every key wait does first: the program's output and screen are shown before it waits.
void show_screen() {
    pc_screen_use();
    pc_flush(PC_STDOUT);
    if (pc_terminal_active() && pc_screen.dirty) pc_terminal_paint();
    pc_screen.spoken = false;
}

}  // namespace

// Parsed at the start, so that a bad script ends the program before it writes anything.
void pc_keyboard_start() { script = load_script(); }

int pc_keyboard_script(const char* text, std::string& error) {
    key_script replaced{text != nullptr, {}, 0};
    if (text && pc_parse_key_script(text, replaced.items, error) != 0) return -1;
    script = std::move(replaced);
    host_keys.clear();
    host_next = 0;
    pending.clear();
    return 0;
}

bool bios_key_ready() {
    pc_stop_point();  // every key wait is a safe point: Ctrl-C there stops the program
    show_screen();
    if (script.present) {
        while (script.next < script.items.size() && script.items[script.next] == PC_SCRIPT_DUMP) {
            pc_screen_dump();
            ++script.next;
        }
        return script.next < script.items.size();
    }
    if (!pc_terminal_active()) return false;
    if (host_next == host_keys.size()) read_host();
    return host_next < host_keys.size();
}

uint16_t bios_read_key() {
    while (!bios_key_ready()) dos_idle();
    if (script.present) return static_cast<uint16_t>(script.items[script.next++]);
    return host_keys[host_next++];
}

uint8_t bios_shift_flags() { return 0; }

void dos_idle() {
    if (script.present) {
        if (script.next >= script.items.size()) pc_fail("keyboard script exhausted", 3);
        return;
    }
    if (!pc_terminal_active()) pc_fail("no keyboard", 3);
    if (host_next < host_keys.size()) return;
    // Blocks in the kernel until a byte comes (or the Esc wait runs out): no CPU while idle.
    if (!pc_terminal_wait(pending.empty() ? -1 : esc_wait_left()) && !pending.empty()) decode_pending(true);
}
