/*
 * Maps drive letters to host directories and turns DOS names into host paths. The table is filled
 * at the start from PC_DRIVES, and path lookups go through one resolver, which joins a drive's
 * current directory with the name and matches the parts against the disk. For the current drive
 * the process's working directory counts; for the others the table remembers one, so a change of
 * drive saves the old directory and calls chdir for the new. The date service stands apart from
 * the drives.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/files.h"
#include "platform/host.h"

namespace {

struct drive_map {
    bool mapped;
    std::string root;       // host directory, absolute, without a trailing "/" ("" for /)
    // Read for the current drive only when the working directory lies outside root; pc_set_drive
    // brings it up to date on leaving.
    std::string directory;  // current directory below root, "/"-separated, "" for the root
};

// Every use of the drives comes here: none before the start has mapped them.
std::array<drive_map, 26>& drive_table() {
    // Static storage begins as zeros, so no drive counts as mapped until setup_drives stores its
    // table.
    static std::array<drive_map, 26> table;
    assert(pc_started() && "pc_start comes first in main");
    return table;
}
int current_drive = 2;

// Links are resolved so that a root can be compared with the text getcwd gives. "/" turns into "",
// which lets callers append "/" and a name without doubling the slash.
std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return {};
    std::string out = resolved;
    return out == "/" ? "" : out;
}

std::string working_directory() {
    char here[PATH_MAX];
    if (!::getcwd(here, sizeof here)) return {};
    std::string out = here;
    return out == "/" ? "" : out;
}

// The part of a host path below a drive root, or false when it lies outside.
bool below_root(const std::string& root, const std::string& path, std::string& rest) {
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
    if (path.size() == root.size()) {
        rest.clear();
        return true;
    }
    // A shared prefix is not enough: with root /srv/data, /srv/database lies outside. An empty
    // root passes too, as an absolute path has "/" at 0.
    if (path[root.size()] != '/') return false;
    rest = path.substr(root.size() + 1);
    return true;
}

std::string drive_directory(int drive) {
    const drive_map& d = drive_table()[static_cast<size_t>(drive)];
    if (drive == current_drive) {
        std::string rest;
        if (below_root(d.root, working_directory(), rest)) return rest;
    }
    return d.directory;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.empty() ? "/" : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of directory that equals name case-blind; the first in sorted order when several do.
bool case_blind_entry(const std::string& directory, const std::string& name, std::string& found) {
    DIR* dir = ::opendir(directory.empty() ? "/" : directory.c_str());
    if (!dir) return false;
    bool any = false;
    while (const dirent* entry = ::readdir(dir)) {
        // Keeping the smallest name makes the choice independent of readdir's order: of "Readme"
        // and "README" the latter wins.
        if (::strcasecmp(entry->d_name, name.c_str()) == 0 && (!any || found > entry->d_name)) {
            found = entry->d_name;
            any = true;
        }
    }
    ::closedir(dir);
    return any;
}

struct resolved_path {
    int drive;
    std::string relative;  // below the drive root, "/"-separated
    std::string host;
};

// A DOS name on its drive: "\" and "/" separate, "." and ".." as DOS takes them (never above the
// root), existing components matched case-blind.
bool resolve(std::string_view name, resolved_path& out) {
    out.drive = current_drive;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
        out.drive = std::toupper(static_cast<unsigned char>(name[0])) - 'A';
        name.remove_prefix(2);
    }
    if (!drive_table()[static_cast<size_t>(out.drive)].mapped) return false;
    std::vector<std::string> parts;
    // Stored directories are split at "/" alone, since a host name may contain "\". A ".." with
    // nothing left to remove is dropped, which keeps it from climbing above the root.
    auto split = [&parts](std::string_view text, bool dos) {
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find_first_of(dos ? "\\/" : "/", start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view part = text.substr(start, end - start);
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.emplace_back(part);
            }
            start = end + 1;
        }
    };
    bool absolute = !name.empty() && (name[0] == '\\' || name[0] == '/');
    // The current directory goes in first so that ".." in the name can remove its parts: in
    // WORK/DEMO, "..\X" gives WORK/X.
    if (!absolute) split(drive_directory(out.drive), false);
    split(name, true);

    out.host = drive_table()[static_cast<size_t>(out.drive)].root;
    out.relative.clear();
    bool matching = true;
    for (const std::string& part : parts) {
        std::string next = out.host + "/" + part;
        std::string found = part;
        struct stat st;
        // An exact name wins before the directory is searched, and lstat lets a dangling link
        // count as existing. Missing parts are not an error, so names of files yet to be created
        // resolve too, in the caller's spelling.
        if (matching && ::lstat(next.c_str(), &st) != 0) {
            if (case_blind_entry(out.host, part, found))
                next = out.host + "/" + found;
            else
                matching = false;  // nothing below a missing component can exist
        }
        out.host = next;
        out.relative += (out.relative.empty() ? "" : "/") + found;
    }
    if (out.host.empty()) out.host = "/";
    return true;
}

// PC_DRIVES, or only C: = /. A working directory outside every drive leaves the first drive at
// its root.
int setup_drives(const char* mapping, std::string& error) {
    // Built aside and stored at the end, so a bad mapping leaves the drives in use unchanged.
    std::array<drive_map, 26> table{};
    std::string text = mapping ? mapping : "C=/";
    size_t start = 0;
    bool any = false;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        if (entry.size() < 3 || entry[1] != '=' || !std::isalpha(static_cast<unsigned char>(entry[0]))) {
            error = "PC_DRIVES: entry \"" + entry + "\" is not LETTER=DIRECTORY";
            return -1;
        }
        std::string root = entry.substr(2);
        if (!is_directory(root)) {
            error = "PC_DRIVES: entry \"" + entry + "\" names no directory";
            return -1;
        }
        auto& d = table[static_cast<size_t>(std::toupper(static_cast<unsigned char>(entry[0])) - 'A')];
        d = drive_map{true, real_path(root), ""};
        any = true;
    }
    if (!any) {
        error = "PC_DRIVES: \"" + text + "\" maps no drive";
        return -1;
    }
    std::string here = working_directory();
    int best = -1;
    size_t best_length = 0;
    for (int i = 0; i < 26; ++i) {
        std::string rest;
        auto& d = table[static_cast<size_t>(i)];
        // The longest root holding the working directory wins: with C=/ and D=/srv/data, a start
        // in /srv/data/x selects D: with directory "x". Between equal roots the lower letter
        // stays.
        if (d.mapped && below_root(d.root, here, rest) && (best < 0 || d.root.size() > best_length)) {
            best = i;
            best_length = d.root.size();
            d.directory = rest;
        }
    }
    // The search cannot come up empty, since any guarantees a mapped drive.
    if (best < 0)
        best = static_cast<int>(std::find_if(table.begin(), table.end(), [](auto& d) { return d.mapped; }) -
                                table.begin());
    drive_table() = table;
    current_drive = best;
    return 0;
}

bool parse_date(const char* text, pc_date& date) {
    int y, m, d;
    char tail;
    // The %c would catch trailing text as a fourth item, and the length of 10 refuses unpadded
    // forms such as 1999-1-5.
    if (std::sscanf(text, "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || std::strlen(text) != 10) return false;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    // Noon keeps a daylight saving shift from moving the date to a neighbouring day.
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    std::tm check = tm;
    // mktime normalises impossible dates, so a changed day or month gives them away: 2023-02-30
    // comes back as March 2. It also works out the weekday.
    if (y < 1980 || y > 2099 || std::mktime(&check) == -1 || check.tm_mday != d || check.tm_mon != m - 1) return false;
    date = pc_date{y, m, d, check.tm_wday};
    return true;
}

}  // namespace

void pc_drives_start() {
    std::string error;
    if (setup_drives(std::getenv("PC_DRIVES"), error) != 0) pc_fail(error, 2);
    // Parsed just to check it; pc_get_date reads the variable again on each call.
    pc_date date;
    const char* fixed = std::getenv("PC_DATE");
    if (fixed && !parse_date(fixed, date))
        pc_fail(std::string("PC_DATE: \"") + fixed + "\" is not a date YYYY-MM-DD (1980 to 2099)", 2);
}

int pc_drives_setup(const char* mapping, std::string& error) { return setup_drives(mapping, error); }

std::string pc_host_path(std::string_view dos_name) {
    resolved_path path;
    return resolve(dos_name, path) ? path.host : std::string();
}

int pc_get_drive() { return current_drive; }

bool pc_drive_exists(int drive) { return drive >= 0 && drive < 26 && drive_table()[static_cast<size_t>(drive)].mapped; }

// Gaps count: C: and F: alone give 6.
int pc_drive_count() {
    int count = 0;
    for (int i = 0; i < 26; ++i)
        if (drive_table()[static_cast<size_t>(i)].mapped) count = i + 1;
    return count;
}

int pc_set_drive(int drive) {
    if (!pc_drive_exists(drive)) {
        errno = ENOENT;
        return -1;
    }
    if (drive == current_drive) return 0;
    // Has to come before current_drive changes, because drive_directory asks for the working
    // directory only for the current drive.
    drive_table()[static_cast<size_t>(current_drive)].directory = drive_directory(current_drive);
    drive_map& d = drive_table()[static_cast<size_t>(drive)];
    std::string target = d.root + "/" + d.directory;
    if (::chdir(target.c_str()) != 0) {
        // The directory went away meanwhile: the drive's root, as DOS would find it.
        if (::chdir((d.root + "/").c_str()) != 0) return -1;
        d.directory.clear();
    }
    // Reached only after a chdir succeeded, so the drive number and the working directory change
    // together.
    current_drive = drive;
    return 0;
}

int pc_get_directory(int drive, std::string& directory) {
    if (!pc_drive_exists(drive)) return -1;
    directory = drive_directory(drive);
    std::replace(directory.begin(), directory.end(), '/', '\\');
    return 0;
}

int pc_change_directory(const char* dos_path) {
    resolved_path path;
    if (!dos_path || !*dos_path || !resolve(dos_path, path)) {
        errno = ENOENT;
        return -1;
    }
    if (!is_directory(path.host)) {
        errno = ENOENT;
        return -1;
    }
    // The table is not touched here, as the working directory itself is the record. Another drive
    // gets just its table entry, and the process stays where it is.
    if (path.drive == current_drive) return ::chdir(path.host.c_str());
    drive_table()[static_cast<size_t>(path.drive)].directory = path.relative;
    return 0;
}

pc_date pc_get_date() {
    pc_date date;
    const char* fixed = std::getenv("PC_DATE");
    if (fixed && parse_date(fixed, date)) return date;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return pc_date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday};
}
