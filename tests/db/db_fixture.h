#pragma once
// A fresh ASSETS database in a scratch directory for every test, ASSETS records and keys built from
// their values, and a child process for the paths that end the program.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/database.h"
#include "screen/console.h"
#include "tests/support/dos_text.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

struct child_result {
    int status = -1;  // exit status, or -1 when killed by a signal
    std::string out;
    std::string err;
};

// Runs the body in a child with its standard streams in files; the body ends the program itself or
// returns (status 0).
inline child_result run_in_child(const std::string& dir, const std::function<void()>& body) {
    const std::string out_path = dir + "/child.out", err_path = dir + "/child.err";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* out = std::freopen(out_path.c_str(), "w", stdout);
        FILE* err = std::freopen(err_path.c_str(), "w", stderr);
        if (out == nullptr || err == nullptr) _exit(99);
        body();
        std::exit(0);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    child_result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = e2e::read_file(out_path);
    result.err = e2e::read_file(err_path);
    return result;
}

inline constexpr int ASSETS = 0;
inline constexpr int ASSETS_ONLY[] = {0, -1};

class db_fixture : public testing::Test {
protected:
    e2e::temp_dir scratch;
    std::string dir;
    std::string prefix;  // the directory with its separator

    void SetUp() override {
        ASSERT_FALSE(scratch.path.empty());
        dir = scratch.path.string();
        prefix = dir + "/";
        db_files[ASSETS].current_address = 0;  // as at program start
        show_db_messages_on_message_line();    // as the database programs show the engine's messages
    }
    void TearDown() override { close_database(); }

    void create_assets(const std::string& at) {
        create_data_file(data_file_name(at, ASSETS).c_str(), record_length(ASSETS));
        create_index_files(at, ASSETS);
    }
    void create_assets() { create_assets(prefix); }
    void open_assets() { open_database(prefix, ASSETS_ONLY); }

    std::string data_path() const { return data_file_name(prefix, ASSETS); }
    std::string index_path(int k) const { return index_file_name(prefix, ASSETS, k); }
    int32_t current() const { return db_files[ASSETS].current_address; }
};

// An ASSETS record from its key, type, location and user values, the rest blank.
inline std::string make_record(const std::string& key, const std::string& type = "", const std::string& location = "",
                               const std::string& user = "", const std::string& desc = "") {
    std::string record(static_cast<size_t>(record_length(ASSETS)), '\0');
    clear_record(ASSETS, record.data());
    const int16_t* list = file_element_lists[ASSETS];
    const auto put = [&](int element, const std::string& value) {
        const auto width = static_cast<size_t>(element_width(element));
        value.substr(0, width).copy(record.data() + element_offset(element, list), width);
    };
    put(1, key);
    put(2, desc);
    put(3, type);
    put(4, location);
    put(5, user);
    return record;
}

// The value of an element in a record, with its trailing blanks.
inline std::string value_of(const std::string& record, int element) {
    const auto width = static_cast<size_t>(element_width(element));
    return record.substr(static_cast<size_t>(element_offset(element, file_element_lists[ASSETS])), width);
}

// A key of an index, padded with blanks to its length.
inline std::string key_of(int index_number, const std::string& value) {
    std::string key = value;
    key.resize(static_cast<size_t>(index_key_length(ASSETS, index_number)), ' ');
    return key;
}
