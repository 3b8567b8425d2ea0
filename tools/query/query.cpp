/*
 * Turns the text of a condition into stored bytes, a date number or cents once, then tests records
 * against that form and picks the index that bounds the walk best. Parsing looks up the element
 * first, because value_of reads the element and kind already set in the condition. The parsed
 * conditions go to plan_query, whose index and key bounds query_walk then follows. The bounds only
 * limit what is read: query_walk still puts each record through record_matches, so a bound that is
 * too wide costs time, while one that is too narrow loses records.
 */
#include "tools/query/query.h"

#include <cstring>
#include <memory>

#include "btree/bt_format.h"
#include "db/database.h"
#include "dict/dictionary.h"
#include "dict/values.h"
#include "platform/bytes.h"
#include "tools/csv/csv.h"
#include "tools/csv/csv_values.h"

namespace {

// The key bytes that sort first and last, as the indexes compare them.
constexpr char LOWEST_KEY_BYTE = '\x80';
constexpr char HIGHEST_KEY_BYTE = '\x7F';

// Bounds and text conditions must be ordered by the index's own comparison. With memcmp, bytes
// from 80h up would sort last instead of first, and a walk could stop before records that match.
int compare_stored(const char* a, const char* b, size_t width) {
    return bt_key_compare(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), width);
}

// The index that keys the element alone, or 0.
int index_of_element(int file, int element) {
    // Element lists end with 0, so keyed[1] == 0 means that the index has no second element. Where
    // several indexes qualify, the lowest number wins.
    for (int k = 1; k <= index_count(file); ++k) {
        const int16_t* keyed = index_elements(file, k);
        if (keyed[0] == element && keyed[1] == 0) return k;
    }
    return 0;
}

// Fills the value fields of a condition whose element and kind are already set. On false the
// reason is set and the condition may be half filled, so it must not be used.
bool value_of(condition& c, std::string_view value, std::string& reason) {
    const int width = element_width(c.element);
    const char type = element_type(c.element);
    const char* name = element_name(c.element);
    if (c.kind == CONDITION_PREFIX && type != 'A') {
        reason = std::string(name) + ": ^= is for text; a date or an amount takes =, >= or <=";
        return false;
    }
    std::string slot(static_cast<size_t>(width) + 1, '\0');
    if (!csv_store_value(c.element, value, slot.data(), reason)) return false;
    c.stored = slot.substr(0, static_cast<size_t>(width));
    c.blank = is_blank(slot.c_str());
    // The slot is filled out to the element's width, and that fill must not count as part of the
    // prefix. Counting the bytes that do not continue a UTF-8 character gives the typed length:
    // "AB" for a width of 5 is cut back to 2 bytes, while a blank typed at the end stays.
    if (c.kind == CONDITION_PREFIX) {
        // One stored byte per character of the UTF-8 text.
        size_t characters = 0;
        for (char ch : value) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
        c.stored.resize(characters);
        return true;
    }
    // A blank date or amount has no place in the order, so only = accepts it. Blank text is an
    // ordinary key and may be a bound.
    if (c.blank && c.kind != CONDITION_EQUAL && type != 'A') {
        reason = std::string(name) + ": " + (type == 'D' ? "a date" : "an amount") + " is needed after " +
                 (c.kind == CONDITION_AT_LEAST ? ">=" : "<=");
        return false;
    }
    if (type == 'D') c.date = date_order_number(c.stored);
    if (type == 'C') amount_cents(c.stored, c.cents);
    return true;
}

// The slot must be the full width of the condition's element. The comparison works out an order of
// -1, 0 or 1, which the kind then judges.
bool value_matches(const condition& c, std::string_view slot) {
    const size_t width = slot.size();
    if (c.kind == CONDITION_PREFIX) return std::memcmp(slot.data(), c.stored.data(), c.stored.size()) == 0;
    const char type = element_type(c.element);
    int order = 0;  // of the value against the condition's
    if (type == 'A' || c.blank) {
        // Equality is the only kind that gets here, since value_of refuses a blank bound for these
        // types.
        if (type != 'A') return std::memcmp(slot.data(), c.stored.data(), width) == 0;  // a blank date or amount
        order = compare_stored(slot.data(), c.stored.data(), width);
    } else if (type == 'D') {
        const int date = date_order_number(slot);
        // A stored date without an order number meets no condition. Left in, its negative number
        // would lie below every real date and satisfy <=.
        if (date < 0) return false;
        order = date < c.date ? -1 : date > c.date;
    } else {
        long long cents = 0;
        // An amount that cannot be read is likewise no match, rather than being compared as 0.
        if (!amount_cents(slot, cents)) return false;
        order = cents < c.cents ? -1 : cents > c.cents;
    }
    switch (c.kind) {
    case CONDITION_EQUAL: return order == 0;
    case CONDITION_AT_LEAST: return order >= 0;
    default: return order <= 0;
    }
}

}  // namespace

// Uses file as an array index without a check, so it must be a valid file number. On failure
// element keeps its old value.
bool find_query_element(int file, std::string_view name, int& element, std::string& reason) {
    std::string upper(name);
    for (char& ch : upper) ch = static_cast<char>(ascii_upper(ch));
    for (const int16_t* e = file_element_lists[static_cast<size_t>(file)]; *e; ++e) {
        if (upper != element_name(*e)) continue;
        element = *e;
        return true;
    }
    reason = "no such data element as " + csv_shown(upper) + " in " + database_files[static_cast<size_t>(file)];
    return false;
}

// Keep these characters the same as those parse_condition searches for; the command line uses this
// test to choose between a condition and an element name.
bool is_condition_text(std::string_view text) { return text.find_first_of("=^<>:") != std::string_view::npos; }

bool parse_condition(int file, std::string_view text, condition& parsed, std::string& reason) {
    // The first operator splits the text and later ones belong to the value: ELEMENT=A=B asks for
    // "A=B".
    const size_t op = text.find_first_of("=^<>:");
    if (op == std::string_view::npos || op == 0) {
        reason = csv_shown(text) + ": not a condition (ELEMENT=VALUE, ELEMENT^=PREFIX, ELEMENT>=FROM, ELEMENT<=TO)";
        return false;
    }
    const bool two = text[op] == '^' || text[op] == '<' || text[op] == '>';
    if (two && (op + 1 == text.size() || text[op + 1] != '=')) {
        reason = csv_shown(text) + ": " + text[op] + " is written " + text[op] + "= (ELEMENT" + text[op] + "=VALUE)";
        return false;
    }
    if (!find_query_element(file, text.substr(0, op), parsed.element, reason)) return false;
    parsed.kind = text[op] == '^'   ? CONDITION_PREFIX
                  : text[op] == '>' ? CONDITION_AT_LEAST
                  : text[op] == '<' ? CONDITION_AT_MOST
                                    : CONDITION_EQUAL;
    // The value starts after one or two operator characters. In ELEMENT>=100 the operator is at 7
    // and the value at 9; in ELEMENT=100 the value is at 8.
    return value_of(parsed, text.substr(op + (two ? 2 : 1)), reason);
}

// Only = splits here, so a colon is not accepted, and ELEMENT>=5 fails because "ELEMENT>" is
// looked up as the name.
bool parse_condition_of_kind(int file, std::string_view text, condition_kind kind, condition& parsed,
                             std::string& reason) {
    const size_t op = text.find('=');
    if (op == std::string_view::npos || op == 0) {
        reason = csv_shown(text) + ": not ELEMENT=VALUE";
        return false;
    }
    if (!find_query_element(file, text.substr(0, op), parsed.element, reason)) return false;
    parsed.kind = kind;
    return value_of(parsed, text.substr(op + 1), reason);
}

// No conditions means that every record matches. Two conditions on one element must both hold,
// which is how a range is expressed.
bool record_matches(int file, const std::vector<condition>& conditions, const char* record) {
    for (const condition& c : conditions)
        if (!value_matches(c, stored_value(file, c.element, record))) return false;
    return true;
}

// The view points into the record and is valid only as long as that buffer is unchanged.
std::string_view stored_value(int file, int element, const char* record) {
    return {record + element_offset(element, file_element_lists[static_cast<size_t>(file)]),
            static_cast<size_t>(element_width(element))};
}

// Tries each text condition whose element has its own index and keeps the plan with more bounds;
// on a tie the earlier condition wins. The element in the result tells the caller which order it
// really gets, as a condition's index goes before the preferred one.
query_plan plan_query(int file, const std::vector<condition>& conditions, int preferred_element) {
    query_plan best;
    int best_bounds = -1;  // bounds of the best plan: 2 for both, 1 for one
    for (const condition& c : conditions) {
        const int k = index_of_element(file, c.element);
        if (k == 0 || element_type(c.element) != 'A') continue;  // keys order only text as conditions do
        query_plan plan;
        plan.index_number = k;
        plan.element = c.element;
        const auto width = static_cast<size_t>(element_width(c.element));
        // Every condition on the element narrows the keys between the bounds.
        for (const condition& d : conditions) {
            if (d.element != c.element) continue;
            std::string low = d.stored, high = d.stored;
            // A prefix becomes a range of full keys: "AB" in a width of 4 runs from AB 80h 80h to
            // AB 7Fh 7Fh.
            if (d.kind == CONDITION_PREFIX) {
                low.resize(width, LOWEST_KEY_BYTE);
                high.resize(width, HIGHEST_KEY_BYTE);
            }
            // The highest lower bound and the lowest upper bound win, so >=B with >=D starts at D.
            // Equality and prefixes set both bounds. Contradictory conditions leave the first key
            // above the last, which query_walk handles as an empty range.
            if (d.kind != CONDITION_AT_MOST &&
                (plan.first_key.empty() || compare_stored(low.data(), plan.first_key.data(), width) > 0))
                plan.first_key = low;
            if (d.kind != CONDITION_AT_LEAST &&
                (plan.last_key.empty() || compare_stored(high.data(), plan.last_key.data(), width) < 0))
                plan.last_key = high;
        }
        const int bounds = !plan.first_key.empty() + !plan.last_key.empty();
        if (bounds > best_bounds) {
            best = plan;
            best_bounds = bounds;
        }
    }
    // The preferred index is used for its order alone. It has no bounds, so its element need not
    // be text and the whole index is read.
    if (best.index_number == 0 && preferred_element != 0) {
        best.index_number = index_of_element(file, preferred_element);
        if (best.index_number != 0) best.element = preferred_element;
    }
    return best;
}

void query_walk(int file, const std::vector<condition>& conditions, const query_plan& plan,
                const std::function<void(const char*)>& each) {
    const auto matching = [&](const char* record) {
        if (record_matches(file, conditions, record)) each(record);
    };
    // Cleared so that an error left by earlier work is not taken for one of this walk.
    db_error = DB_OK;
    if (plan.index_number == 0) {
        for_each_stored_record(file, matching);
        return;
    }
    auto record = std::make_unique<char[]>(static_cast<size_t>(record_length(file)));
    const int found = plan.first_key.empty()
                          ? first_record(file, plan.index_number, record.get())
                          : find_record_at_or_after(file, plan.index_number, plan.first_key.data(), record.get());
    if (found != 0) return;  // an empty index
    const char* last = plan.last_key.empty() ? nullptr : plan.last_key.data();
    // The first record found may already lie past the upper bound: for keys M to P, the next key
    // present may be R. It is tested here because last is passed only to the walk over the records
    // after it.
    if (last != nullptr &&
        compare_stored(stored_value(file, plan.element, record.get()).data(), last, plan.last_key.size()) > 0)
        return;
    // The positioning call has already read this record, and for_each_next_record goes on after
    // it, so it is handed over separately.
    matching(record.get());
    for_each_next_record(file, plan.index_number, matching, last);
}
