/*
 * Runs each derived test inside its own directory: set-up enters it and then sets up the drives,
 * tear-down goes back and sets them up again.
 */
#pragma once
// A scratch directory, made the working directory (and so drive C:'s current one) for one test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/host.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

class ScratchDir : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path.empty());
        // Symbolic links are resolved here, so tests can compare full host paths with this prefix.
        dir = std::filesystem::canonical(scratch.path).string();
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        std::string error;
        ASSERT_EQ(pc_drives_setup(nullptr, error), 0) << error;
    }
    void TearDown() override {
        // Goes back while scratch still exists, as members are destroyed only after tear-down.
        std::filesystem::current_path(old);
        std::string error;
        pc_drives_setup(nullptr, error);
    }
    // For Data/HOBRAVIN.HLP the Data directory is made first; the name's case is kept.
    void write_file(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
        e2e::write_file(dir + "/" + name, bytes);
    }
    std::string read_file(const std::string& name) { return e2e::read_file(dir + "/" + name); }
    e2e::temp_dir scratch;
    std::string dir;
    std::filesystem::path old;
};
