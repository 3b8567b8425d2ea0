// completion_names TEMPLATE OUTPUT: the completion script with the dictionary's names in the place
// of its @DICTIONARY_NAMES@ line. The dictionary is compiled into the programs, so the names a
// program takes on its command line are known when it is built.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "dict/dictionary.h"

namespace {

std::string bash_array(const char* name, const char* const* words) {
    std::string line = std::string(name) + "=(";
    for (const char* const* w = words; *w; ++w) line += (w == words ? "" : " ") + std::string(*w);
    return line + ")\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "Usage: completion_names TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    std::string script = text.str();
    const std::string marker = "@DICTIONARY_NAMES@\n";
    const size_t at = script.find(marker);
    if (!in || at == std::string::npos) {
        std::cerr << "completion_names: no " << marker << "line in " << argv[1] << "\n";
        return 1;
    }
    script.replace(at, marker.size(),
                   bash_array("_suite_database_files", database_files.data()) +
                       bash_array("_suite_elements", element_names.data()));
    std::ofstream out(argv[2]);
    out << script;
    out.close();
    return out ? 0 : 1;
}
