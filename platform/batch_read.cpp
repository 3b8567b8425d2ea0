#include "platform/batch_read.h"

#include <linux/io_uring.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/files.h"

namespace {

constexpr unsigned ring_entries = 64;

// A mapping of one of the ring's areas, given back with it.
struct ring_area {
    void* base = MAP_FAILED;
    size_t size = 0;
    ring_area(int fd, size_t bytes, off_t what)
        : base(::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, what)), size(bytes) {}
    ~ring_area() {
        if (base != MAP_FAILED) ::munmap(base, size);
    }
    ring_area(const ring_area&) = delete;
    ring_area& operator=(const ring_area&) = delete;
    bool mapped() const { return base != MAP_FAILED; }
    template <class T> T* at(unsigned offset) const { return reinterpret_cast<T*>(static_cast<char*>(base) + offset); }
};

struct ring_fd {
    int fd;
    explicit ring_fd(int value) : fd(value) {}
    ~ring_fd() {
        if (fd >= 0) ::close(fd);
    }
    ring_fd(const ring_fd&) = delete;
    ring_fd& operator=(const ring_fd&) = delete;
};

class read_ring {
public:
    read_ring()
        : fd_(static_cast<int>(::syscall(__NR_io_uring_setup, ring_entries, &params_))),
          sq_(fd_.fd, params_.sq_off.array + params_.sq_entries * sizeof(unsigned), IORING_OFF_SQ_RING),
          cq_(fd_.fd, params_.cq_off.cqes + params_.cq_entries * sizeof(io_uring_cqe), IORING_OFF_CQ_RING),
          sqes_(fd_.fd, params_.sq_entries * sizeof(io_uring_sqe), IORING_OFF_SQES) {}

    bool usable() const { return fd_.fd >= 0 && sq_.mapped() && cq_.mapped() && sqes_.mapped(); }

    // Reads a run of at most the ring's size; false when the ring failed before every read was in
    // and out, so that the caller reads them the plain way.
    bool read(int handle, std::span<const pc_read_request> requests, bool& whole) {
        const unsigned mask = *sq_.at<unsigned>(params_.sq_off.ring_mask);
        auto* array = sq_.at<unsigned>(params_.sq_off.array);
        auto* sqes = static_cast<io_uring_sqe*>(sqes_.base);
        std::atomic_ref<unsigned> sq_tail(*sq_.at<unsigned>(params_.sq_off.tail));
        unsigned tail = sq_tail.load(std::memory_order_relaxed);
        for (size_t i = 0; i < requests.size(); ++i, ++tail) {
            io_uring_sqe& sqe = sqes[tail & mask];
            std::memset(&sqe, 0, sizeof sqe);
            sqe.opcode = IORING_OP_READ;
            sqe.fd = handle;
            sqe.addr = reinterpret_cast<uint64_t>(requests[i].buffer);
            sqe.len = static_cast<uint32_t>(requests[i].count);
            sqe.off = static_cast<uint64_t>(requests[i].offset);
            sqe.user_data = i;
            array[tail & mask] = tail & mask;
        }
        sq_tail.store(tail, std::memory_order_release);
        auto to_submit = static_cast<unsigned>(requests.size());
        unsigned waiting = to_submit;
        while (waiting > 0) {
            const long done = ::syscall(__NR_io_uring_enter, fd_.fd, to_submit, 1u, IORING_ENTER_GETEVENTS, nullptr, 0);
            if (done < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY) {
                // Nothing of this call went in: with nothing in flight the plain reads are safe.
                if (waiting == to_submit) {
                    broken_ = true;
                    return false;
                }
                continue;
            }
            if (done > 0) to_submit -= static_cast<unsigned>(done);
            waiting -= reap(handle, requests, whole);
        }
        return true;
    }

    bool broken() const { return broken_; }

private:
    // Takes in what has completed; a read short or failed is done again the plain way, which
    // gives the whole count, or a short one only at the end of the file or on a failure.
    unsigned reap(int handle, std::span<const pc_read_request> requests, bool& whole) {
        std::atomic_ref<unsigned> cq_head(*cq_.at<unsigned>(params_.cq_off.head));
        std::atomic_ref<unsigned> cq_tail(*cq_.at<unsigned>(params_.cq_off.tail));
        const unsigned mask = *cq_.at<unsigned>(params_.cq_off.ring_mask);
        auto* cqes = cq_.at<io_uring_cqe>(params_.cq_off.cqes);
        unsigned head = cq_head.load(std::memory_order_relaxed);
        const unsigned tail = cq_tail.load(std::memory_order_acquire);
        unsigned taken = 0;
        for (; head != tail; ++head, ++taken) {
            const io_uring_cqe& cqe = cqes[head & mask];
            const pc_read_request& r = requests[static_cast<size_t>(cqe.user_data)];
            const auto got = static_cast<size_t>(cqe.res < 0 ? 0 : cqe.res);
            if (got != r.count &&
                pc_read_at(handle, static_cast<char*>(r.buffer) + got, r.count - got,
                           r.offset + static_cast<int64_t>(got)) != static_cast<int64_t>(r.count - got))
                whole = false;
        }
        cq_head.store(head, std::memory_order_release);
        return taken;
    }

    io_uring_params params_{};
    ring_fd fd_;
    ring_area sq_, cq_, sqes_;
    bool broken_ = false;
};

bool force_plain = false;

read_ring* the_ring() {
    static std::unique_ptr<read_ring> ring = [] {
        auto made = std::make_unique<read_ring>();
        return made->usable() ? std::move(made) : nullptr;
    }();
    return ring && !ring->broken() ? ring.get() : nullptr;
}

// tmpfs cannot read without blocking, so the ring hands each read to a kernel thread: slower
// than pread there.
bool ring_pays(int handle) {
    struct statfs about {};
    return ::fstatfs(handle, &about) == 0 && about.f_type != TMPFS_MAGIC;
}

bool read_plain(int handle, std::span<const pc_read_request> requests) {
    bool whole = true;
    for (const pc_read_request& r : requests)
        if (pc_read_at(handle, r.buffer, r.count, r.offset) != static_cast<int64_t>(r.count)) whole = false;
    return whole;
}

}  // namespace

void pc_batch_read_force_plain(bool plain) { force_plain = plain; }

int pc_read_many(int handle, std::span<const pc_read_request> requests) {
    bool whole = true;
    const bool use_ring = !force_plain && ring_pays(handle);
    while (!requests.empty()) {
        const auto run = requests.first(std::min<size_t>(requests.size(), ring_entries));
        read_ring* ring = use_ring ? the_ring() : nullptr;
        if (ring == nullptr || !ring->read(handle, run, whole)) whole = read_plain(handle, run) && whole;
        requests = requests.subspan(run.size());
    }
    return whole ? 0 : -1;
}
