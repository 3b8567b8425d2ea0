// The data-entry form for the form tests; run with PC_CONSOLE=1 so that its output reaches the
// screen, and a scripted keyboard. Results go to the file RESULT.
//   form_driver RESULT edit TYPE MASK VALUE [MESSAGE]  one edit_field at column 17, row 3, then
//                                                the message on the message line
//   form_driver RESULT form ELEMENTS [OPTION...] run_form over the elements ("1,6,7")
// OPTION: skip=E, check=E (keeps the cursor on its first call), set=E:VALUE, runs=N.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "platform/start.h"
#include "screen/console.h"
#include "screen/form.h"

namespace {

std::string check_keys;

int keep_once(char*, int key) {
    check_keys += std::to_string(key) + " ";
    return check_keys.find(' ') == check_keys.size() - 1 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    if (argc < 4) return 2;
    std::ofstream result(argv[1]);
    if (std::strcmp(argv[2], "edit") == 0 && (argc == 6 || argc == 7)) {
        std::string value = argv[5];
        cursor_col = 17;
        cursor_row = 3;
        int key = edit_field(argv[3][0], argv[4], value.data());
        if (argc == 7) show_message(argv[6]);
        result << "key=" << key << " [" << value << "]\n";
        return 0;
    }
    std::vector<int16_t> elements;
    for (const char* p = argv[3]; *p;) {
        elements.push_back(static_cast<int16_t>(std::strtol(p, const_cast<char**>(&p), 10)));
        if (*p == ',') ++p;
    }
    elements.push_back(0);
    std::vector<char> record(static_cast<size_t>(element_offset(0, elements.data())));
    clear_elements(record.data(), elements.data());
    set_form("Assets", elements.data(), record.data());
    int runs = 1;
    for (int i = 4; i < argc; ++i) {
        std::string option = argv[i];
        int element = std::atoi(option.c_str() + option.find('=') + 1);
        if (option.rfind("skip=", 0) == 0) set_field_skip(element, 1);
        if (option.rfind("check=", 0) == 0) set_field_check(element, keep_once);
        if (option.rfind("runs=", 0) == 0) runs = element;
        if (option.rfind("set=", 0) == 0) {
            std::string value = option.substr(option.find(':') + 1);
            std::memcpy(record.data() + element_offset(element, elements.data()), value.data(), value.size());
        }
    }
    for (int run = 0; run < runs; ++run) result << "key=" << run_form() << "\n";
    for (const int16_t* e = elements.data(); *e; ++e)
        result << "[" << record.data() + element_offset(*e, elements.data()) << "]\n";
    result << "checks=" << check_keys << "\n";
    return 0;
}
