// Distinct indexes used from distinct threads at once: every file comes out byte for byte as when one thread does all the work, at its
// exact size; a fatal end inside a thread goes where that thread sends it.
#include <sys/resource.h>

#include <csignal>
#include <random>
#include <thread>

#include "bt_test_util.h"
#include "errors/db_error.h"

namespace {

class bt_threads : public bt_dir {};

// Per index, its keys in the order they go in: unique keys in no order for the first (inserted
// as a primary key is), runs of equal keys among few values for the others.
struct index_plan {
    int key_length;
    unsigned values;  // distinct keys; 0: every key its own
    std::vector<std::string> keys;
};

std::vector<index_plan> make_plans(unsigned count) {
    std::vector<index_plan> plans = {{8, 0, {}}, {6, 12, {}}, {6, 30, {}}, {7, 200, {}}};
    std::mt19937 random(20261222);
    for (index_plan& p : plans) {
        for (unsigned i = 0; i < count; ++i) {
            const unsigned value = p.values == 0 ? static_cast<unsigned>(random()) : random() % p.values;
            p.keys.push_back(number_key(value % 100000000u, static_cast<size_t>(p.key_length)));
        }
    }
    return plans;
}

void insert_all(int handle, const index_plan& p) {
    for (size_t i = 0; i < p.keys.size(); ++i)
        bt_insert(handle, p.keys[i].data(), static_cast<uint32_t>(i + 1), p.values == 0 ? 1 : 0);
}

TEST_F(bt_threads, indexes_of_their_own_threads_come_out_as_on_one) {
    const std::vector<index_plan> plans = make_plans(30000);
    const auto build = [&](const std::string& prefix, bool threaded) {
        std::vector<int> handles;
        for (size_t k = 0; k < plans.size(); ++k) {
            const std::string name = path(prefix + std::to_string(k));
            bt_create(name.c_str(), plans[k].key_length);
            handles.push_back(bt_open(name.c_str()));
            ASSERT_GE(handles.back(), 0);
        }
        if (threaded) {
            std::vector<std::thread> threads;
            for (size_t k = 1; k < plans.size(); ++k)
                threads.emplace_back([&, k] { insert_all(handles[k], plans[k]); });
            insert_all(handles[0], plans[0]);
            for (std::thread& t : threads) t.join();
        } else {
            for (size_t k = 0; k < plans.size(); ++k) insert_all(handles[k], plans[k]);
        }
        for (const int h : handles) ASSERT_EQ(bt_close(h), 0);
    };
    build("one.x", false);
    build("many.x", true);
    for (size_t k = 0; k < plans.size(); ++k) {
        const std::vector<uint8_t> one = read_file(path("one.x" + std::to_string(k)));
        const std::vector<uint8_t> many = read_file(path("many.x" + std::to_string(k)));
        EXPECT_TRUE(one == many) << "index " << k;
        EXPECT_EQ(many.size(), size_t{512} * header_of(many).next) << "index " << k;
        EXPECT_GT(header_of(many).next, 64u) << "index " << k << " grows past its first nodes";
        expect_sound(path("many.x" + std::to_string(k)));
    }
}

// The fatal end of a thread's call: the thread's own handler gets the code, and the program's
// end is left to it.
void thread_failed(int code) {
    std::fprintf(stderr, "thread fatal %d\n", code);
    std::_Exit(3);
}
void program_failed() { std::fprintf(stderr, "program fatal %d\n", db_error); }

TEST_F(bt_threads, a_fatal_end_inside_a_thread_goes_to_its_handler) {
    const std::string file = path("f.x01");
    bt_create(file.c_str(), 5);
    const int h = bt_open(file.c_str());
    ASSERT_GE(h, 0);
    for (unsigned v = 1; v <= 200; ++v) ASSERT_EQ(bt_insert(h, number_key(v, 5).c_str(), v, 1), 0);
    ASSERT_EQ(bt_close(h), 0);
    std::vector<uint8_t> damaged = read_file(file);
    file_put16(damaged, size_t{512} * header_of(damaged).root + 14, 0xFFFF);  // a root of too many keys
    const std::vector<uint8_t> sound = read_file(file);

    struct case_t {
        const char* what;
        const std::vector<uint8_t>* bytes;
        size_t file_limit;  // 0: none
        const char* seen;
    };
    for (const case_t& c : {case_t{"damaged node", &damaged, 0, "thread fatal 7"},
                            case_t{"failed growth", &sound, sound.size(), "thread fatal 8"}}) {
        write_file(file, *c.bytes);
        const auto run = [&] {
            db_fatal_end_hook = program_failed;
            if (c.file_limit != 0) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{c.file_limit, c.file_limit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            const int handle = bt_open(file.c_str());
            if (handle < 0) std::exit(9);
            std::thread([&] {
                bt_on_fatal(thread_failed);
                for (unsigned v = 300; v < 2000; ++v) bt_insert(handle, number_key(v, 5).c_str(), v, 0);
            }).join();
            std::exit(0);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(3), c.seen) << c.what;
    }
}

}  // namespace
