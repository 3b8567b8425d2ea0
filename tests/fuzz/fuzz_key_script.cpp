// The scripted keyboard's text (PC_KEYS), parsed as the keyboard does at start.
//
// Oracle: a script that parses gives keys and snapshot requests only; one that does not says why.

#include <string>
#include <vector>

#include "platform/keys.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<uint32_t> script;
    std::string error;
    if (pc_parse_key_script(text, script, error) == 0) {
        for (const uint32_t item : script)
            if (item != PC_SCRIPT_DUMP && (item == 0 || item > 0xFFFF)) fuzz_fault("a script item is no key");
    } else if (error.empty()) {
        fuzz_fault("a refused script has no reason");
    }
    return 0;
}
