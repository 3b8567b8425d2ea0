// The conditions of dbfind and dbreport, as a user types them: the input's first line is the
// condition, the rest the bytes of a record of ASSETS (blank where it ends).
//
// Oracles: a condition is either taken or refused with a reason; a record's own value always
// meets a condition of it (equal to, at or after, at or before the value as stored, or beginning
// with its prefix); and the walk chosen for it runs between keys in order.

#include <cstring>
#include <string>
#include <vector>

#include "btree/bt_format.h"
#include "dict/dictionary.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/query/query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t line_end = std::min(input.find('\n'), input.size());
    const std::string_view text = input.substr(0, line_end);
    const std::string_view bytes = input.substr(std::min(line_end + 1, input.size()));
    constexpr int assets = 0;
    std::vector<char> record(static_cast<size_t>(record_length(assets)));
    clear_record(assets, record.data());
    std::memcpy(record.data(), bytes.data(), std::min(bytes.size(), record.size()));

    condition c;
    std::string reason;
    if (!parse_condition(assets, text, c, reason)) {
        if (reason.empty()) fuzz_fault("a condition refused without a reason");
        return 0;
    }
    std::vector<condition> conditions = {c};
    record_matches(assets, conditions, record.data());
    // The record's value made the condition's own.
    char* slot = record.data() + element_offset(c.element, file_element_lists[assets]);
    const auto width = static_cast<size_t>(element_width(c.element));
    std::memset(slot, ' ', width);
    std::memcpy(slot, c.stored.data(), std::min(c.stored.size(), width));
    if (!record_matches(assets, conditions, record.data())) fuzz_fault("a value does not meet its own condition");
    const query_plan plan = plan_query(assets, conditions);
    if (plan.index_number != 0 && !plan.first_key.empty() && !plan.last_key.empty() &&
        bt_key_compare(reinterpret_cast<const uint8_t*>(plan.first_key.data()),
                       reinterpret_cast<const uint8_t*>(plan.last_key.data()), width) > 0)
        fuzz_fault("the walk's first key sorts after its last");
    return 0;
}
