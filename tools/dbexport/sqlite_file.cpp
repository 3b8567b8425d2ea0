#include "tools/dbexport/sqlite_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>

namespace {

constexpr size_t PAGE_SIZE = 4096;
constexpr uint8_t TABLE_LEAF = 0x0D, TABLE_INTERIOR = 0x05, INDEX_LEAF = 0x0A, INDEX_INTERIOR = 0x02;
// The most payload a cell keeps on its page. More would go on to overflow pages, which no row or
// entry of ours needs: a row that would is refused.
constexpr size_t TABLE_LOCAL_MOST = PAGE_SIZE - 35;
constexpr size_t INDEX_LOCAL_MOST = (PAGE_SIZE - 12) * 64 / 255 - 23;
constexpr size_t SORT_RUN_BYTES = size_t{2} << 20;  // each of an index's two run buffers
constexpr size_t PAGES_A_WRITE = 64;
// The oldest library that writes every field of the header as this file has it.
constexpr uint32_t WRITTEN_AS_VERSION = 3007000;

void put_be16(uint8_t* p, size_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put_be32(uint8_t* p, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}
void put_be64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}
size_t get_be16(const uint8_t* p) { return size_t{p[0]} << 8 | p[1]; }
uint32_t get_be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint64_t get_be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

// SQLite's variable-length integers: seven bits a byte, the high bit set on all but the last;
// the ninth byte, when there is one, holds eight.
size_t varint_size(uint64_t v) {
    for (size_t n = 1; n < 9; ++n)
        if (v >> (7 * n) == 0) return n;
    return 9;
}
size_t put_varint(uint8_t* p, uint64_t v) {
    const size_t n = varint_size(v);
    if (n == 9) {
        p[8] = static_cast<uint8_t>(v);
        v >>= 8;
        for (int i = 7; i >= 0; --i, v >>= 7) p[i] = static_cast<uint8_t>((v & 0x7F) | 0x80);
        return 9;
    }
    for (size_t i = n; i-- > 0; v >>= 7) p[i] = static_cast<uint8_t>((v & 0x7F) | (i + 1 < n ? 0x80 : 0));
    return n;
}

// A value's serial type and bytes in a record.
struct field {
    uint64_t serial = 0;
    size_t size = 0;
    uint8_t bytes[8] = {};
    const uint8_t* text = nullptr;
};

void store(const sql_value& v, field& f) {
    f.text = nullptr;
    switch (v.kind) {
    case sql_value::type::null:
        f.serial = 0;
        f.size = 0;
        return;
    case sql_value::type::text:
        f.serial = 13 + 2 * uint64_t{v.text.size()};
        f.size = v.text.size();
        f.text = reinterpret_cast<const uint8_t*>(v.text.data());
        return;
    case sql_value::type::number: break;
    }
    const double r = v.number;
    if (!(r > -9223372036854775808.0 && r < 9223372036854775808.0 &&
          static_cast<double>(static_cast<int64_t>(r)) == r)) {
        f.serial = 7;
        f.size = 8;
        put_be64(f.bytes, std::bit_cast<uint64_t>(r));
        return;
    }
    const int64_t i = static_cast<int64_t>(r);
    if (i == 0 || i == 1) {
        f.serial = 8 + static_cast<uint64_t>(i);
        f.size = 0;
        return;
    }
    static constexpr struct {
        uint64_t most;
        uint64_t serial;
        size_t size;
    } widths[] = {{0x7F, 1, 1},       {0x7FFF, 2, 2},         {0x7FFFFF, 3, 3},
                  {0x7FFFFFFF, 4, 4}, {0x7FFFFFFFFFFF, 5, 6}, {UINT64_MAX, 6, 8}};
    const uint64_t magnitude = i < 0 ? ~static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
    const auto* w = widths;
    while (magnitude > w->most) ++w;
    f.serial = w->serial;
    f.size = w->size;
    uint64_t bits = static_cast<uint64_t>(i);
    for (size_t b = f.size; b-- > 0; bits >>= 8) f.bytes[b] = static_cast<uint8_t>(bits);
}

field stored(const sql_value& v) {
    field f;
    store(v, f);
    return f;
}

// A record of the fields: its header (its own size, then each serial type), then their bytes.
size_t header_size(const field* fields, size_t count) {
    size_t types = 0;
    for (size_t i = 0; i < count; ++i) types += varint_size(fields[i].serial);
    size_t header = types + 1;
    while (types + varint_size(header) != header) header = types + varint_size(header);
    return header;
}
size_t record_size(const field* fields, size_t count) {
    size_t size = header_size(fields, count);
    for (size_t i = 0; i < count; ++i) size += fields[i].size;
    return size;
}
size_t put_record(uint8_t* p, const field* fields, size_t count) {
    uint8_t* at = p + put_varint(p, header_size(fields, count));
    for (size_t i = 0; i < count; ++i) at += put_varint(at, fields[i].serial);
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(at, fields[i].text ? fields[i].text : fields[i].bytes, fields[i].size);
        at += fields[i].size;
    }
    return static_cast<size_t>(at - p);
}

// A leaf cell: the record's size, the rowid in a table's leaf, then the record. Its size.
size_t put_leaf_cell(uint8_t* cell, const field* fields, size_t count, const uint64_t* rowid) {
    size_t head = put_varint(cell, record_size(fields, count));
    if (rowid != nullptr) head += put_varint(cell + head, *rowid);
    return head + put_record(cell + head, fields, count);
}

// An interior cell: the left child's page number, then the divider. Its size.
size_t put_interior_cell(uint8_t* cell, uint32_t child, std::span<const uint8_t> divider) {
    put_be32(cell, child);
    std::memcpy(cell + 4, divider.data(), divider.size());
    return 4 + divider.size();
}

bool write_all(int fd, const uint8_t* data, size_t size, int64_t offset, int& error) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// One page as it is filled: the cells are laid from its end down, their pointers after the
// header in the order of the keys.
struct page_image {
    uint8_t bytes[PAGE_SIZE];
    size_t header_at = 0;  // 100 on page 1, after the file's header
    uint8_t type = 0;
    size_t cells = 0;
    size_t content = PAGE_SIZE;  // where the cells begin
    size_t last_size = 0, last_room = 0;

    void start(uint8_t page_type, size_t at = 0) {
        type = page_type;
        header_at = at;
        cells = 0;
        content = PAGE_SIZE;
    }
    bool interior() const { return type == TABLE_INTERIOR || type == INDEX_INTERIOR; }
    size_t pointers_end() const { return header_at + (interior() ? 12 : 8) + 2 * cells; }
    bool add(const uint8_t* cell, size_t size) {
        const size_t room = std::max<size_t>(size, 4);  // the least a cell is counted as taking
        if (pointers_end() + 2 + room > content) return false;
        content -= room;
        std::memcpy(bytes + content, cell, size);
        std::memset(bytes + content + size, 0, room - size);
        put_be16(bytes + pointers_end(), content);
        ++cells;
        last_size = size;
        last_room = room;
        return true;
    }
    // Takes the last cell off (once after each add); its bytes, until the page changes again.
    std::span<const uint8_t> take_last() {
        const std::span<const uint8_t> cell(bytes + content, last_size);
        --cells;
        content += last_room;
        return cell;
    }
    void finish(uint32_t right) {
        uint8_t* h = bytes + header_at;
        h[0] = type;
        put_be16(h + 1, 0);
        put_be16(h + 3, cells);
        put_be16(h + 5, content);
        h[7] = 0;
        if (interior()) put_be32(h + 8, right);
        std::memset(bytes + pointers_end(), 0, content - pointers_end());
    }
};

// SQLite takes its file locks on the byte 1 GiB into the file: the page that holds it belongs to
// no tree. Pages of the output are counted without it and numbered around it.
constexpr uint32_t LOCK_PAGE = (uint32_t{1} << 30) / PAGE_SIZE + 1;
uint32_t page_number(uint32_t counted) { return counted < LOCK_PAGE ? counted : counted + 1; }

// Pages of the output in counted order from the first, each at its place, around the lock page.
bool write_pages(int fd, const uint8_t* pages, size_t count, uint32_t first, int& error) {
    const size_t before = first < LOCK_PAGE ? std::min<size_t>(count, LOCK_PAGE - first) : 0;
    if (before > 0 && !write_all(fd, pages, before * PAGE_SIZE, int64_t{first - 1} * PAGE_SIZE, error)) return false;
    return before == count ||
           write_all(fd, pages + before * PAGE_SIZE, (count - before) * PAGE_SIZE,
                     int64_t{page_number(first + static_cast<uint32_t>(before)) - 1} * PAGE_SIZE, error);
}

// Pages numbered one after another from the first, written a batch at a time: in the output at
// their places, or in a scratch file with page n at offset + (n - first) pages.
class page_sink {
public:
    static constexpr int64_t OUTPUT = -1;  // the offset of the output's sink
    page_sink(int fd, int64_t offset, uint32_t first)
        : fd_(fd), offset_(offset), first_(first), batch_(new uint8_t[PAGES_A_WRITE * PAGE_SIZE]) {}
    uint32_t put(const page_image& page) {
        std::memcpy(batch_.get() + batched_ * PAGE_SIZE, page.bytes, PAGE_SIZE);
        const uint32_t counted = first_ + count_++;
        if (++batched_ == PAGES_A_WRITE) flush();
        return in_output() ? page_number(counted) : counted;
    }
    void flush() {
        const uint32_t from = count_ - static_cast<uint32_t>(batched_);
        if (batched_ > 0 && error == 0) {
            if (in_output())
                write_pages(fd_, batch_.get(), batched_, first_ + from, error);
            else
                write_all(fd_, batch_.get(), batched_ * PAGE_SIZE, offset_ + int64_t{from} * PAGE_SIZE, error);
        }
        batched_ = 0;
    }
    uint32_t count() const { return count_; }
    int error = 0;

private:
    bool in_output() const { return offset_ == OUTPUT; }
    int fd_;
    int64_t offset_;
    uint32_t first_;
    std::unique_ptr<uint8_t[]> batch_;
    size_t batched_ = 0;
    uint32_t count_ = 0;
};

// A B-tree built from its leaves up. A page closes when the next cell does not fit. An index's
// entry that does not fit goes up as the divider between its leaf and the next; a table's leaf
// sends up its last rowid. A closed page waits until the page after it has a cell of its own,
// so that at the end no page is left with a lone child or no entry: the waiting page gives its
// last cell up for it.
class tree_builder {
public:
    tree_builder(bool table, page_sink& sink) : table_(table), sink_(sink) {}

    void add_row(uint64_t rowid, const uint8_t* cell, size_t size) {
        level& leaf = at(0);
        if (!leaf.cur->add(cell, size)) {
            uint8_t key[9];
            const uint32_t page = write(*leaf.cur, 0);
            push(1, page, key, put_varint(key, last_rowid_));
            leaf.cur->start(TABLE_LEAF);
            leaf.cur->add(cell, size);
        }
        last_rowid_ = rowid;
    }

    void add_entry(const uint8_t* cell, size_t size) {
        level& leaf = at(0);
        if (leaf.holding) release(0);
        if (!leaf.cur->add(cell, size)) hold(leaf, 0, cell, size);
    }

    // The root's page number.
    uint32_t finish() {
        level& leaf = at(0);
        if (leaf.holding) {  // the divider would have no entry after it
            const std::span<const uint8_t> last = leaf.held->take_last();
            leaf.cur->add(leaf.up.data(), leaf.up.size());
            leaf.up.assign(last.begin(), last.end());
            release(0);
        }
        return close(1, write(*leaf.cur, 0));
    }

private:
    struct level {
        std::unique_ptr<page_image> cur = std::make_unique<page_image>();
        std::unique_ptr<page_image> held = std::make_unique<page_image>();
        bool holding = false;
        uint32_t held_right = 0;  // the held page's last child
        std::vector<uint8_t> up;  // the divider that goes up with the held page
    };

    level& at(size_t n) {
        while (levels_.size() <= n) {
            levels_.push_back(std::make_unique<level>());
            const bool leaf = levels_.size() == 1;
            levels_.back()->cur->start(table_ ? (leaf ? TABLE_LEAF : TABLE_INTERIOR)
                                              : (leaf ? INDEX_LEAF : INDEX_INTERIOR));
        }
        return *levels_[n];
    }

    uint32_t write(page_image& page, uint32_t right) {
        page.finish(right);
        return sink_.put(page);
    }

    void hold(level& l, uint32_t right, const uint8_t* up, size_t size) {
        std::swap(l.cur, l.held);
        l.cur->start(l.held->type);
        l.holding = true;
        l.held_right = right;
        l.up.assign(up, up + size);
    }

    void release(size_t n) {
        level& l = at(n);
        l.holding = false;
        const uint32_t page = write(*l.held, l.held_right);
        push(n + 1, page, l.up.data(), l.up.size());
    }

    // A child and the divider after it, into the interior level n.
    void push(size_t n, uint32_t child, const uint8_t* divider, size_t size) {
        level& l = at(n);
        if (l.holding) release(n);
        uint8_t cell[4 + 9 + INDEX_LOCAL_MOST];
        if (!l.cur->add(cell, put_interior_cell(cell, child, {divider, size}))) hold(l, child, divider, size);
    }

    // Level n's last page, its last child given; the root's page number.
    uint32_t close(size_t n, uint32_t last) {
        if (n == levels_.size()) return last;
        level& l = at(n);
        if (l.holding) {  // the last child would be alone on its page
            const std::span<const uint8_t> taken = l.held->take_last();
            uint8_t cell[4 + 9 + INDEX_LOCAL_MOST];
            l.cur->add(cell, put_interior_cell(cell, l.held_right, l.up));
            l.held_right = get_be32(taken.data());
            l.up.assign(taken.begin() + 4, taken.end());
            release(n);
        }
        return close(n + 1, write(*l.cur, last));
    }

    bool table_;
    page_sink& sink_;
    std::vector<std::unique_ptr<level>> levels_;
    uint64_t last_rowid_ = 0;
};

// An index entry as it is sorted: for each column a tag (1 NULL, 2 a number, 3 a text) and the
// value (a number's eight bytes in an order that compares as the numbers do, a text's bytes and
// a NUL), zeros up to the width, then the rowid in four bytes. Compared as bytes, slots come in
// SQLite's order of the entries.
enum : uint8_t { SLOT_NULL = 1, SLOT_NUMBER = 2, SLOT_TEXT = 3 };

uint64_t ordered_bits(double r) {
    const uint64_t bits = std::bit_cast<uint64_t>(r == 0 ? 0.0 : r);
    return bits >> 63 ? ~bits : bits | uint64_t{1} << 63;
}
double from_ordered_bits(uint64_t u) { return std::bit_cast<double>(u >> 63 ? u & ~(uint64_t{1} << 63) : ~u); }

bool slot_before(const uint8_t* a, const uint8_t* b, size_t width) {
    const uint64_t x = get_be64(a), y = get_be64(b);
    if (x != y) return x < y;
    return std::memcmp(a + 8, b + 8, width - 8) < 0;
}

struct sort_run {
    uint64_t offset;
    uint64_t count;
};

int scratch_file(const std::string& directory, int& error) {
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = directory + "/.dbexport-sort.XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) error = errno;
    return fd;
}

// One index: its slots gathered in two buffers by the row's thread, each full one sorted and
// written out as a run on the index's own thread while the other fills; at the end the same
// thread merges the runs into the index's tree, laid out after them in the scratch file with page
// numbers from 1, to be copied into the output at its place.
class index_sorter {
public:
    index_sorter(const sqlite_index_layout& layout, const std::vector<size_t>& longest_text,
                 const std::string& directory, std::mutex& finish_mutex, std::condition_variable& finished)
        : layout_(layout), finish_mutex_(finish_mutex), finished_signal_(finished) {
        width_ = 4;
        size_t longest_record = 9 + 9 + 4;  // its header's size, the rowid's type and bytes
        for (size_t column : layout.columns) {
            width_ += 1 + std::max<size_t>(8, longest_text[column] + 1);
            longest_record += 9 + std::max<size_t>(8, longest_text[column]);
        }
        capacity_ = std::max<size_t>(2, SORT_RUN_BYTES / width_);
        for (auto& b : buffers_) b.reset(new uint8_t[capacity_ * width_]);
        int error = 0;
        fd_ = scratch_file(directory, error);
        if (fd_ < 0) fail(std::strerror(error));
        if (longest_record > INDEX_LOCAL_MOST) fail("an entry of " + layout.name + " can be longer than a page holds");
        thread_ = std::thread([this] { work(); });
    }
    ~index_sorter() {
        fail("abandoned");  // a writer given up ends its threads without a merge
        end_input();
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    // The row's entry, its values those of the row's columns in the index.
    void add(std::span<const sql_value> row, uint32_t rowid) {
        uint8_t* slot = buffers_[active_].get() + filled_ * width_;
        uint8_t* p = slot;
        for (size_t column : layout_.columns) {
            const sql_value& v = row[column];
            switch (v.kind) {
            case sql_value::type::null: *p++ = SLOT_NULL; break;
            case sql_value::type::number:
                *p++ = SLOT_NUMBER;
                put_be64(p, ordered_bits(v.number));
                p += 8;
                break;
            case sql_value::type::text:
                *p++ = SLOT_TEXT;
                std::memcpy(p, v.text.data(), v.text.size());
                p += v.text.size();
                *p++ = 0;
                break;
            }
        }
        std::memset(p, 0, static_cast<size_t>(slot + width_ - 4 - p));
        put_be32(slot + width_ - 4, rowid);
        if (++filled_ == capacity_) hand_over();
    }

    // No more rows: the thread goes on to the merge.
    void end_input() {
        if (ended_) return;
        if (filled_ > 0) hand_over();
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        ready_.notify_all();
    }
    bool done() {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    void join() { thread_.join(); }

    bool failed() const { return failed_.load(std::memory_order_acquire); }
    const std::string& error() const { return error_; }  // once failed() is true
    uint32_t pages() const { return pages_; }
    uint32_t root() const { return root_; }
    int fd() const { return fd_; }
    int64_t tree_offset() const { return tree_offset_; }

private:
    void hand_over() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return pending_count_ == 0; });
        pending_ = active_;
        pending_count_ = filled_;
        lock.unlock();
        ready_.notify_all();
        active_ ^= 1;
        filled_ = 0;
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return pending_count_ > 0 || ended_; });
            if (pending_count_ == 0) break;
            const size_t count = pending_count_;
            uint8_t* slots = buffers_[pending_].get();
            lock.unlock();
            write_run(slots, count);
            lock.lock();
            pending_count_ = 0;
            ready_.notify_all();
        }
        lock.unlock();
        for (auto& b : buffers_) b.reset();
        order_ = {};
        if (!failed()) merge();
        {
            std::lock_guard finish_lock(finish_mutex_);
            std::lock_guard own(mutex_);
            finished_ = true;
        }
        finished_signal_.notify_all();
    }

    // The first failure is the one told; the row's thread reads it once it sees the flag.
    void fail(const std::string& message) {
        std::lock_guard lock(error_mutex_);
        if (failed()) return;
        error_ = message;
        failed_.store(true, std::memory_order_release);
    }
    void fail_with(int error_number) { fail(std::strerror(error_number)); }

    void write_run(const uint8_t* slots, size_t count) {
        if (failed()) return;
        order_.resize(count);
        std::iota(order_.begin(), order_.end(), 0u);
        const size_t w = width_;
        std::sort(order_.begin(), order_.end(),
                  [&](uint32_t a, uint32_t b) { return slot_before(slots + a * w, slots + b * w, w); });
        uint8_t out[64 * 1024];
        const size_t per_write = sizeof out / w;
        const uint64_t start = file_end_;
        for (size_t i = 0; i < count;) {
            size_t n = 0;
            for (; n < per_write && i < count; ++n, ++i) std::memcpy(out + n * w, slots + order_[i] * w, w);
            int error = 0;
            if (!write_all(fd_, out, n * w, static_cast<int64_t>(file_end_), error)) return fail_with(error);
            file_end_ += n * w;
        }
        runs_.push_back({start, count});
    }

    void merge() {
        const size_t w = width_;
        const uint8_t* mapped = nullptr;
        if (file_end_ > 0) {
            void* m = ::mmap(nullptr, file_end_, PROT_READ, MAP_SHARED, fd_, 0);
            if (m == MAP_FAILED) return fail_with(errno);
            mapped = static_cast<const uint8_t*>(m);
        }
        struct cursor {
            const uint8_t* at;
            const uint8_t* end;
        };
        std::vector<cursor> cursors;
        for (const sort_run& r : runs_) cursors.push_back({mapped + r.offset, mapped + r.offset + r.count * w});
        const auto later = [&](const cursor& a, const cursor& b) { return slot_before(b.at, a.at, w); };
        std::make_heap(cursors.begin(), cursors.end(), later);

        tree_offset_ = static_cast<int64_t>((file_end_ + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE);
        page_sink sink(fd_, tree_offset_, 1);
        tree_builder tree(false, sink);
        std::vector<field> fields(layout_.columns.size() + 1);
        uint8_t cell[9 + INDEX_LOCAL_MOST + 64];
        const uint8_t* previous = nullptr;
        while (!cursors.empty() && !failed()) {
            std::pop_heap(cursors.begin(), cursors.end(), later);
            cursor& c = cursors.back();
            const uint8_t* slot = c.at;
            bool has_null = false;
            const uint8_t* p = slot;
            for (size_t i = 0; i < layout_.columns.size(); ++i) {
                sql_value v;
                switch (*p++) {
                case SLOT_NULL: has_null = true; break;
                case SLOT_NUMBER:
                    v.kind = sql_value::type::number;
                    v.number = from_ordered_bits(get_be64(p));
                    p += 8;
                    break;
                default: {
                    const size_t length = std::strlen(reinterpret_cast<const char*>(p));
                    v.kind = sql_value::type::text;
                    v.text = std::string_view(reinterpret_cast<const char*>(p), length);
                    p += length + 1;
                }
                }
                store(v, fields[i]);
            }
            if (layout_.unique && !has_null && previous && std::memcmp(previous, slot, w - 4) == 0) {
                fail("UNIQUE constraint failed: " + layout_.columns_named);
                break;
            }
            previous = slot;
            sql_value rowid;
            rowid.kind = sql_value::type::number;
            rowid.number = get_be32(slot + w - 4);
            store(rowid, fields.back());
            tree.add_entry(cell, put_leaf_cell(cell, fields.data(), fields.size(), nullptr));
            c.at += w;
            if (c.at == c.end)
                cursors.pop_back();
            else
                std::push_heap(cursors.begin(), cursors.end(), later);
        }
        if (!failed()) {
            root_ = tree.finish();
            sink.flush();
            pages_ = sink.count();
            if (sink.error != 0) fail_with(sink.error);
        }
        if (mapped) ::munmap(const_cast<uint8_t*>(mapped), file_end_);
    }

    const sqlite_index_layout& layout_;
    size_t width_ = 0, capacity_ = 0;
    std::unique_ptr<uint8_t[]> buffers_[2];
    int active_ = 0;
    size_t filled_ = 0;
    std::vector<uint32_t> order_;
    int fd_ = -1;
    uint64_t file_end_ = 0;
    std::vector<sort_run> runs_;
    int64_t tree_offset_ = 0;
    uint32_t pages_ = 0, root_ = 0;
    std::mutex error_mutex_;
    std::string error_;
    std::atomic<bool> failed_{false};
    std::mutex& finish_mutex_;
    std::condition_variable& finished_signal_;

    std::mutex mutex_;
    std::condition_variable ready_;
    int pending_ = 0;
    size_t pending_count_ = 0;
    bool ended_ = false, finished_ = false;
    std::thread thread_;
};

}  // namespace

struct sqlite_file_writer::state {
    state(int output, sqlite_table_layout table_layout)
        : fd(output), layout(std::move(table_layout)), table_sink(output, page_sink::OUTPUT, 2),
          table(true, table_sink) {}
    int fd;
    sqlite_table_layout layout;
    page_sink table_sink;
    tree_builder table;
    std::mutex finish_mutex;
    std::condition_variable finished;
    std::vector<std::unique_ptr<index_sorter>> sorters;
    uint64_t rowid = 0;
    std::vector<field> fields;
    std::vector<bool> indexed;  // per column
    std::string error;

    bool fail(const std::string& message) {
        if (error.empty()) error = message;
        return false;
    }
    bool fail_with(int error_number) { return fail(std::strerror(error_number)); }
};

sqlite_file_writer::sqlite_file_writer(int fd, const std::string& scratch_directory, sqlite_table_layout layout)
    : s_(std::make_unique<state>(fd, std::move(layout))) {
    s_->fields.resize(s_->layout.longest_text.size());
    s_->indexed.resize(s_->layout.longest_text.size());
    for (const sqlite_index_layout& index : s_->layout.indexes) {
        for (size_t column : index.columns) s_->indexed[column] = true;
        s_->sorters.push_back(std::make_unique<index_sorter>(index, s_->layout.longest_text, scratch_directory,
                                                             s_->finish_mutex, s_->finished));
    }
}

sqlite_file_writer::~sqlite_file_writer() = default;

const std::string& sqlite_file_writer::error() const { return s_->error; }

bool sqlite_file_writer::add_row(std::span<const sql_value> row) {
    state& s = *s_;
    if (!s.error.empty()) return false;
    if (s.rowid == UINT32_MAX) return s.fail("more rows than the export can number");
    const uint64_t rowid = ++s.rowid;
    for (size_t i = 0; i < row.size(); ++i) {
        // An index's slot ends a text at its NUL.
        if (row[i].kind == sql_value::type::text &&
            (row[i].text.size() > s.layout.longest_text[i] ||
             (s.indexed[i] && row[i].text.find('\0') != std::string_view::npos)))
            return s.fail("a text longer than its column can be, or with a NUL in an index");
        store(row[i], s.fields[i]);
    }
    if (record_size(s.fields.data(), s.fields.size()) > TABLE_LOCAL_MOST)
        return s.fail("a row longer than a page can hold");
    uint8_t cell[18 + TABLE_LOCAL_MOST];
    s.table.add_row(rowid, cell, put_leaf_cell(cell, s.fields.data(), s.fields.size(), &rowid));
    if (s.table_sink.error != 0) return s.fail_with(s.table_sink.error);
    for (auto& sorter : s.sorters) {
        if (sorter->failed()) return s.fail(sorter->error());
        sorter->add(row, static_cast<uint32_t>(rowid));
    }
    return true;
}

namespace {

// The schema table's row of a table or an index.
size_t schema_cell(uint8_t* cell, uint64_t rowid, const char* type, const std::string& name, const std::string& table,
                   uint32_t root, const std::string& sql) {
    const auto text = [](std::string_view t) {
        sql_value v;
        v.kind = sql_value::type::text;
        v.text = t;
        return stored(v);
    };
    sql_value page;
    page.kind = sql_value::type::number;
    page.number = root;
    const field fields[] = {text(type), text(name), text(table), stored(page), text(sql)};
    return put_leaf_cell(cell, fields, std::size(fields), &rowid);
}

}  // namespace

bool sqlite_file_writer::finish(void (*waiting)()) {
    state& s = *s_;
    if (!s.error.empty()) return false;
    for (auto& sorter : s.sorters) sorter->end_input();
    const uint32_t table_root = s.table.finish();
    s.table_sink.flush();
    if (s.table_sink.error != 0) s.fail_with(s.table_sink.error);
    for (;;) {
        {
            std::unique_lock lock(s.finish_mutex);
            const auto all_done = [&] {
                return std::all_of(s.sorters.begin(), s.sorters.end(), [](auto& x) { return x->done(); });
            };
            if (s.finished.wait_for(lock, std::chrono::milliseconds(20), all_done)) break;
        }
        waiting();
    }
    for (auto& sorter : s.sorters) {
        sorter->join();
        if (sorter->failed()) s.fail(sorter->error());
    }
    if (!s.error.empty()) return false;
    // Each index's tree after the table's, its pages counted on from where it lands.
    uint32_t next_page = 2 + s.table_sink.count();  // counted, as page_number takes it
    std::vector<uint32_t> roots;
    std::unique_ptr<uint8_t[]> pages(new uint8_t[PAGES_A_WRITE * PAGE_SIZE]);
    for (auto& sorter : s.sorters) {
        const uint32_t moved = next_page - 1;
        const auto final_number = [&](uint32_t local) { return page_number(local + moved); };
        roots.push_back(final_number(sorter->root()));
        for (uint32_t from = 0; from < sorter->pages(); from += PAGES_A_WRITE) {
            const size_t count = std::min<size_t>(PAGES_A_WRITE, sorter->pages() - from);
            const ssize_t got = ::pread(sorter->fd(), pages.get(), count * PAGE_SIZE,
                                        sorter->tree_offset() + int64_t{from} * PAGE_SIZE);
            if (got != static_cast<ssize_t>(count * PAGE_SIZE)) return s.fail_with(got < 0 ? errno : EIO);
            for (size_t i = 0; i < count; ++i) {
                uint8_t* page = pages.get() + i * PAGE_SIZE;
                if (page[0] != INDEX_INTERIOR) continue;
                put_be32(page + 8, final_number(get_be32(page + 8)));
                for (size_t c = 0, cells = get_be16(page + 3); c < cells; ++c) {
                    uint8_t* child = page + get_be16(page + 12 + 2 * c);
                    put_be32(child, final_number(get_be32(child)));
                }
            }
            int error = 0;
            if (!write_pages(s.fd, pages.get(), count, next_page + from, error)) return s.fail_with(error);
        }
        next_page += sorter->pages();
    }

    // Page 1: the file's header, then the schema table's one leaf.
    page_image first;
    std::memset(first.bytes, 0, PAGE_SIZE);
    first.start(TABLE_LEAF, 100);
    std::vector<uint8_t> cell(PAGE_SIZE * 2);
    const auto add = [&](uint64_t rowid, const char* type, const std::string& name, uint32_t root,
                         const std::string& sql) {
        if (name.size() + s.layout.name.size() + sql.size() > PAGE_SIZE) return false;
        return first.add(cell.data(), schema_cell(cell.data(), rowid, type, name, s.layout.name, root, sql));
    };
    bool fits = add(1, "table", s.layout.name, table_root, s.layout.sql);
    for (size_t k = 0; k < s.layout.indexes.size() && fits; ++k)
        fits = add(k + 2, "index", s.layout.indexes[k].name, roots[k], s.layout.indexes[k].sql);
    if (!fits) return s.fail("the schema is longer than a page can hold");
    first.finish(0);
    uint8_t* h = first.bytes;
    std::memcpy(h, "SQLite format 3", 16);
    put_be16(h + 16, PAGE_SIZE);
    h[18] = 1;  // written and read with a rollback journal
    h[19] = 1;
    h[20] = 0;  // no bytes reserved at the end of a page
    h[21] = 64;
    h[22] = 32;
    h[23] = 32;
    put_be32(h + 24, 1);  // the change counter
    put_be32(h + 28, page_number(next_page - 1));
    put_be32(h + 40, 1);  // the schema cookie
    put_be32(h + 44, 4);  // the schema format
    put_be32(h + 56, 1);  // UTF-8
    put_be32(h + 92, 1);  // the change counter that the page count is valid for
    put_be32(h + 96, WRITTEN_AS_VERSION);
    int error = 0;
    if (!write_all(s.fd, first.bytes, PAGE_SIZE, 0, error)) return s.fail_with(error);
    return true;
}

bool sql_number_text(std::string_view text, double& number) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t at = 0;
    while (at < text.size() && space(text[at])) ++at;
    const size_t begin = at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    size_t digits = 0;
    for (; at < text.size() && digit(text[at]); ++at) ++digits;
    if (at < text.size() && text[at] == '.')
        for (++at; at < text.size() && digit(text[at]); ++at) ++digits;
    if (digits == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        size_t exponent = 0;
        for (; at < text.size() && digit(text[at]); ++at) ++exponent;
        if (exponent == 0) return false;
    }
    const size_t end = at;
    while (at < text.size() && space(text[at])) ++at;
    if (at != text.size()) return false;
    std::string_view plain = text.substr(begin, end - begin);
    const bool negative = plain[0] == '-';
    if (plain[0] == '+' || negative) plain.remove_prefix(1);
    // Locale-blind; a number too large or too small for a double is infinite or zero, as in SQLite.
    const auto [rest, error] = std::from_chars(plain.data(), plain.data() + plain.size(), number);
    if (error == std::errc::result_out_of_range) {
        const size_t e = plain.find_first_of("eE");
        number = e != std::string_view::npos && plain[e + 1] == '-' ? 0.0 : HUGE_VAL;
    }
    if (negative) number = -number;
    return true;
}
