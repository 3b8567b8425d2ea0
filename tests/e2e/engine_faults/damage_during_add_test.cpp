// Damage that an add finds in the data file (a free chain naming a record outside the file) is
// refused before anything is written, and the index files, sound as they are, are closed
// properly: only the data file needs attention afterwards.

#include <gtest/gtest.h>

#include "tests/e2e/dblist/assets_files.h"
#include "tests/e2e/reliability/reliability.h"

namespace {

using e2e::read_file;
using e2e::run_program;

TEST(damage_found_by_an_add, leaves_the_sound_index_files_closed) {
    e2e::temp_dir dir;
    assets_files::write_database(dir.path, assets_files::numbered_records(3));
    std::string data = read_file(dir.path / "ASSETS.dat");
    data.replace(0, 4, std::string("\x09\0\0\0", 4));  // free_head: record 9 of 3
    e2e::write_file(dir.path / "ASSETS.dat", data);
    const std::vector<std::string> index_files = {"ASSETS.x01", "ASSETS.x02", "ASSETS.x03", "ASSETS.x04"};
    std::vector<std::string> indexes_before;
    for (const std::string& name : index_files) indexes_before.push_back(read_file(dir.path / name));

    const auto r = run_program(dir.path, {"dbbatch"}, {}, reliability::batch_add("K0009", 9));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Data file ASSETS.dat is damaged: its free chain names record 9, outside the file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(dir.path / "ASSETS.dat"), data);
    for (size_t i = 0; i < index_files.size(); ++i)
        EXPECT_TRUE(read_file(dir.path / index_files[i]) == indexes_before[i])
            << index_files[i] << " as it was, marked closed";
    const auto listing = run_program(dir.path, {"dblist", "ASSETS"});
    EXPECT_EQ(listing.status, 0) << listing.out;
    EXPECT_NE(listing.out.find("Records: 3"), std::string::npos) << listing.out;
}

}  // namespace
