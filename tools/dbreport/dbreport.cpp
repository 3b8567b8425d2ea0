// dbreport: the records of a database file that meet every condition given, grouped by one
// element or all in one: per group the count, the sums of PURCHASE_COST and APPRAISAL and the
// oldest and newest DATE_PURCHASED, then the total; as a table, CSV or JSON lines.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "btree/bt_format.h"
#include "db/database.h"
#include "dict/values.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "screen/console.h"
#include "tools/csv/csv.h"
#include "tools/csv/csv_values.h"
#include "tools/csv/json.h"
#include "tools/query/query_command.h"

namespace {

constexpr const char* USAGE_TEXT = "Usage: dbreport [OPTIONS] [CONDITION]... [-- [NAME [PATH]]]\n"
                                   "Sums up the records of the database file NAME (default ASSETS) that meet every\n"
                                   "CONDITION (as dbfind takes them): per group the count, the sums of\n"
                                   "PURCHASE_COST and APPRAISAL, the oldest and newest DATE_PURCHASED; then the\n"
                                   "total.\n"
                                   "  -b, --by ELEMENT             one group per value of ELEMENT (default: none)\n"
                                   "  -f, --format table|csv|json  (default: a table on a terminal, else CSV)\n"
                                   "  --from ELEMENT=FROM, --to ELEMENT=TO   conditions without the shell's < >\n"
                                   "Exit status: 0 records found, 1 none, 2 a usage error.\n";

// Its length is also the least width of the group column, through group_width.
constexpr const char* TOTAL_NAME = "(total)";  // the group column of the total in a table and CSV
constexpr int COUNT_WIDTH = 7;
constexpr int SUM_WIDTH = 14;
constexpr int DATE_WIDTH = 10;

// One of these serves a single group or the grand total. A fresh one has a count of 0, and main
// reads that as "nothing gathered yet", both for the open group and for the total.
struct totals {
    long count = 0;
    long long cost = 0, appraisal = 0;  // cents
    // -1 stands for no readable date so far. Each number changes together with its stored text
    // below, so -1 goes with an empty string.
    int first = -1, last = -1;          // date_order_number of the oldest and newest date
    std::string first_date, last_date;  // as stored
};

// main sets these before the walk and the functions below read them; by stays 0 when there is no
// grouping.
int file = 0;
int by = 0;
output_format format = FORMAT_TABLE;
int cost_element = 0, appraisal_element = 0, date_element = 0;

std::string_view slot_of(int element, const char* record) { return stored_value(file, element, record); }

void add(totals& t, const char* record) {
    ++t.count;
    long long cents = 0;
    // An amount that cannot be read adds nothing to its sum, yet the record still counts.
    if (amount_cents(slot_of(cost_element, record), cents)) t.cost += cents;
    if (amount_cents(slot_of(appraisal_element, record), cents)) t.appraisal += cents;
    const std::string_view date = slot_of(date_element, record);
    const int order = date_order_number(date);
    if (order < 0) return;  // a blank or damaged date is neither oldest nor newest
    // The comparisons are strict, so among equal dates the text met first stays. The comma keeps
    // both assignments under the one if.
    if (t.first < 0 || order < t.first) t.first = order, t.first_date = date;
    if (t.last < 0 || order > t.last) t.last = order, t.last_date = date;
}

// Merges a finished group into the total. The test of t.first matters: without it the -1 of a
// group with no dates would be less than every real date number and would win as the oldest.
void add_into(totals& sum, const totals& t) {
    sum.count += t.count;
    sum.cost += t.cost;
    sum.appraisal += t.appraisal;
    if (t.first >= 0 && (sum.first < 0 || t.first < sum.first)) sum.first = t.first, sum.first_date = t.first_date;
    if (t.last >= 0 && (sum.last < 0 || t.last > sum.last)) sum.last = t.last, sum.last_date = t.last_date;
}

std::string cents_text(long long cents) {
    std::string text;
    json_append_cents(text, cents);
    return text;
}

std::string date_text(const std::string& stored) {
    std::string text;
    if (!stored.empty()) csv_append_value_text(text, date_element, stored.c_str());
    return text;
}

// Holds both the values of the element and the total's name: a column width of 4 gives 7, the
// length of "(total)". Called only when by is not 0.
int group_width() { return std::max(column_width(by), static_cast<int>(std::strlen(TOTAL_NAME))); }

// Text longer than width is never cut; it pushes the rest of the line to the right. "12" in a
// width of 7 gets five blanks, while nine characters in 7 would give -2, which the max turns into
// 0 before the cast could make it a huge size.
void append_right(std::string& line, const std::string& text, int width) {
    line.append(static_cast<size_t>(std::max(width - static_cast<int>(text.size()), 0)), ' ').append(text);
}

// Must run once, before the first write_group. main delays it until a record is known to be found,
// so an empty result prints no header.
void begin_output() {
    const char* names[] = {"count", element_name(cost_element), element_name(appraisal_element), "first_date",
                           "last_date"};
    std::string& out = output_buffer();
    if (format == FORMAT_CSV) {
        if (by != 0) out.append(element_name(by)).push_back(',');
        // This compares pointers, not text: only the last entry of names ends the header line, the
        // others get a comma.
        for (const char* name : names) out.append(name).append(name == names[4] ? "\r\n" : ",");
    }
    if (format != FORMAT_TABLE) return;
    std::string header, dashes;
    if (by != 0) {
        header.append(element_name(by)).resize(static_cast<size_t>(group_width()), ' ');
        dashes.append(static_cast<size_t>(group_width()), '-');
    }
    const int widths[] = {COUNT_WIDTH, SUM_WIDTH, SUM_WIDTH, DATE_WIDTH, DATE_WIDTH};
    for (size_t i = 0; i < std::size(names); ++i) {
        // With no group column the header is still empty at the count, so the line gets no leading
        // blank, just as write_group starts its line.
        if (!header.empty()) header.push_back(' '), dashes.push_back(' ');
        append_right(header, names[i], widths[i]);
        dashes.append(static_cast<size_t>(widths[i]), '-');
    }
    table_begin(header + "\n" + dashes + "\n");
}

// One group's line; group is its stored value, or nullptr for the total.
void write_group(const char* group, const totals& t) {
    pc_stop_point();
    std::string& out = output_buffer();
    std::string group_text;
    // Only CSV and JSON use this text; the table branch formats the stored value itself, to the
    // column's width.
    if (group != nullptr && format != FORMAT_TABLE) csv_append_value_text(group_text, by, group);
    if (format == FORMAT_JSON) {
        out.push_back('{');
        if (by != 0) {
            json_append_string(out, element_name(by));
            out.push_back(':');
            // The total has null here rather than a name, so it cannot be confused with a group
            // whose value happens to read the same.
            if (group != nullptr)
                json_append_string(out, group_text);
            else
                out.append("null");
            out.push_back(',');
        }
        out.append("\"count\":").append(std::to_string(t.count));
        out.append(",\"").append(element_name(cost_element)).append("\":").append(cents_text(t.cost));
        out.append(",\"").append(element_name(appraisal_element)).append("\":").append(cents_text(t.appraisal));
        for (const auto& [key, stored] :
             {std::pair{"first_date", &t.first_date}, std::pair{"last_date", &t.last_date}}) {
            out.append(",\"").append(key).append("\":");
            if (stored->empty())
                out.append("null");
            else
                json_append_string(out, date_text(*stored));
        }
        out.append("}\n");
    } else if (format == FORMAT_CSV) {
        std::string line;
        if (by != 0) {
            csv_append_field(line, group != nullptr ? group_text : TOTAL_NAME);
            line.push_back(',');
        }
        line.append(std::to_string(t.count)).push_back(',');
        line.append(cents_text(t.cost)).push_back(',');
        line.append(cents_text(t.appraisal)).push_back(',');
        line.append(date_text(t.first_date)).push_back(',');
        line.append(date_text(t.last_date));
        // The changed form is for a terminal alone; a file or pipe gets the line as built.
        out.append(output_to_terminal() ? csv_shown(line) : line).append("\r\n");
    } else {
        std::string line;
        if (by != 0) {
            if (group != nullptr)
                table_append_value(line, by, group, group_width());
            else
                line.append(TOTAL_NAME).resize(static_cast<size_t>(group_width()), ' ');
            line.push_back(' ');
        }
        append_right(line, std::to_string(t.count), COUNT_WIDTH);
        for (long long sum : {t.cost, t.appraisal}) append_right(line.append(" "), cents_text(sum), SUM_WIDTH);
        for (const std::string* date : {&t.first_date, &t.last_date}) {
            std::string shown;
            const auto masked = static_cast<int>(std::strlen(element_mask(date_element)));
            if (!date->empty()) table_append_value(shown, date_element, date->c_str(), masked);
            append_right(line.append(" "), shown, DATE_WIDTH);
        }
        trim_trailing_blanks(line);
        table_line(line);
        // Leaves before output_written, which follows only what was appended directly to the
        // output buffer.
        return;
    }
    output_written();
}

// Group values compare as the index keys do, so that groups come in the same order either way.
struct key_order {
    // The length of a is used for both sides, so the keys of one map must be equally long; here
    // they are all stored values of the one element.
    bool operator()(const std::string& a, const std::string& b) const {
        return bt_key_compare(reinterpret_cast<const uint8_t*>(a.data()), reinterpret_cast<const uint8_t*>(b.data()),
                              a.size()) < 0;
    }
};

// Looks the name up in file, so file must be set first. A database file without the element ends
// in a usage error.
int required_element(const char* name) {
    int element = 0;
    std::string reason;
    if (!find_query_element(file, name, element, reason)) tool_usage_error({"dbreport", nullptr}, reason);
    return element;
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    show_db_messages_on_message_line();
    const query_command command = read_query_command(argc, argv, "dbreport", USAGE_TEXT, true);
    // Conditions are accepted here, but a bare element name is refused.
    if (!command.elements.empty())
        tool_usage_error({"dbreport", USAGE_TEXT},
                         std::string("not a condition: ") + element_name(command.elements.front()));
    output_begin("dbreport");
    file = command.database.file;
    by = command.by;
    format = command.format;
    cost_element = required_element("PURCHASE_COST");
    appraisal_element = required_element("APPRAISAL");
    date_element = required_element("DATE_PURCHASED");

    // The -1 ends the list.
    const int files[] = {file, -1};
    open_database(command.database.path, files);
    const query_plan plan = plan_query(file, command.conditions, by);
    totals total, group;
    std::string group_value;
    // Walked in the order of the grouped element's index, a group ends where its value does, and
    // memory stays flat; any other walk gathers the groups first.
    std::map<std::string, totals, key_order> groups;
    // True only when the plan walks by the grouped element itself; then equal values come one
    // after another and a single open group is enough.
    const bool in_group_order = by != 0 && plan.element == by;
    const auto each = [&](const char* record) {
        pc_stop_point();
        if (by == 0) {
            add(total, record);
        } else if (!in_group_order) {
            // The first record of a value creates a zeroed entry; later ones add to it.
            add(groups[std::string(slot_of(by, record))], record);
        } else {
            // A new value closes the open group. For the values A, A, B the third record writes A
            // with a count of 2, merges it into total and clears group, and B then starts afresh.
            if (group.count > 0 && group_value != slot_of(by, record)) {
                // total stays at 0 until the first group is merged, so the header is written
                // exactly once. This works only while add_into comes after this test.
                if (total.count == 0) begin_output();
                write_group(group_value.c_str(), group);
                add_into(total, group);
                group = totals{};
            }
            // A count of 0 covers both the very first record and the one that has just closed a
            // group.
            if (group.count == 0) group_value = slot_of(by, record);
            add(group, record);
        }
    };
    query_walk(file, command.conditions, plan, each);
    // No later value comes to close the last group, so it is written here, with the header if it
    // was also the only one.
    if (in_group_order && group.count > 0) {
        if (total.count == 0) begin_output();
        write_group(group_value.c_str(), group);
        add_into(total, group);
    }
    // groups is filled only by the gathering walk, so a header already written by the other walk
    // is not repeated.
    if (!groups.empty()) begin_output();
    for (const auto& [value, t] : groups) {
        write_group(value.c_str(), t);
        add_into(total, t);
    }
    // No record met the conditions: status 1, with neither header nor total line.
    if (total.count == 0) output_end(1);
    // Without grouping nothing has been written yet; with it, the header went out before the first
    // group.
    if (by == 0) begin_output();
    write_group(nullptr, total);
    output_end(0);
}
