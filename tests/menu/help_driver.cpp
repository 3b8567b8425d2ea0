// The help viewer and the error window for the help tests, run with a scripted keyboard.
//   help_driver FILE TOPIC COL ROW     F1 help for TOPIC at COL, ROW; FILE "-" loads none
//   help_driver --error TEXT           the error window until the next key
// The cursor stands at column 7, row 9 over a patterned screen. Prints the key that read_key
// gave back, the cursor afterwards and the topic index.

#include <cstdlib>
#include <cstring>

#include "menu/help.h"
#include "platform/host.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "platform/video.h"
#include "screen/console.h"

int main(int argc, char** argv) {
    pc_start();
    for (int i = 0; i < 2000; ++i)
        video_write_cell(COLOR_VIDEO_SEGMENT, static_cast<uint16_t>(i * 2),
                         static_cast<uint16_t>(((0x10 + i % 7 * 0x10) << 8) | ('a' + i % 26)));
    set_cursor(7, 9);
    if (argc == 3 && std::strcmp(argv[1], "--error") == 0) {
        show_error_window(argv[2]);
        pc_screen_dump();
        int key = read_key();
        close_error_window();
        pc_printf(PC_STDOUT, "key=%d\n", key);
        return 0;
    }
    if (argc != 5) return 2;
    if (std::strcmp(argv[1], "-") != 0) load_help_file(argv[1]);
    set_help_topic(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    pc_screen_dump();  // the screen before F1
    int key = read_key();
    int col, row;
    get_cursor(col, row);
    pc_printf(PC_STDOUT, "key=%d cursor=%d,%d hot=%d topics=%d\n", key, col, row, hot_key, topic_count);
    for (int i = 0; i < topic_count; ++i)
        pc_printf(PC_STDOUT, "[%s] %d %d\n", help_topics[i].name, help_topics[i].height, help_topics[i].width);
    return 0;
}
