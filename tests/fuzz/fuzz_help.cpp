// The help file, as the maintenance screen indexes it and F1 shows a topic. The input is the file;
// every indexed topic is then shown once and closed with Esc.
//
// Oracle: the index keeps within its table and its windows within the screen's reach.

#include <string>

#include "menu/help.h"
#include "platform/host.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each input under a name of its own: a run indexes a name once.
    static unsigned long run = 0;
    const std::string path = fuzz_put_file("help" + std::to_string(run++ % 2) + ".HLP", {data, size});
    load_help_file(path.c_str());
    if (topic_count < 0 || topic_count > HELP_MAX_TOPICS) fuzz_fault("topic count out of its table");
    for (int t = 0; t < topic_count; ++t) {
        const help_topic& topic = help_topics[t];
        if (topic.height < 3 || topic.width < 18) fuzz_fault("a topic window smaller than its frame");
        set_help_topic(topic.name, 24, 10);
        std::string error;
        if (pc_keyboard_script("<Esc>", error) != 0) fuzz_fault(error);
        if (fuzz_ended([] { show_help(); })) fuzz_fault("the help viewer ended the program");
    }
    return 0;
}
