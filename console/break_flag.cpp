// The pending break, the outside end, the count of continues and the close
// hook, shared with the system's handlers. Those run on a thread or in a
// signal handler of their own, so all live in lock-free atomics and nothing
// here takes a lock.
#include <atomic>
#include <cstdint>

#include "console/console_platform.hpp"

namespace airlog::console {
namespace {

std::atomic<bool> g_pending_break{false};
std::atomic<CloseHook> g_close_hook{nullptr};
std::atomic<int> g_outside_end{0};
std::atomic<std::uint32_t> g_resumed{0};

static_assert(std::atomic<bool>::is_always_lock_free, "the break flag must be safe in a signal handler");
static_assert(std::atomic<CloseHook>::is_always_lock_free, "the close hook must be safe in a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "the outside end must be safe in a signal handler");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the continues must be safe in a signal handler");

}  // namespace

void set_pending_break() noexcept { g_pending_break.store(true); }

// Breaks that arrive before the next take count as one.
bool take_pending_break() noexcept { return g_pending_break.exchange(false); }

bool pending_break() noexcept { return g_pending_break.load(); }

void set_close_hook(CloseHook hook) noexcept { g_close_hook.store(hook); }

CloseHook close_hook() noexcept { return g_close_hook.load(); }

// The first cause counts: a second signal while the end runs changes nothing.
void request_outside_end(int cause) noexcept {
    int none = 0;
    g_outside_end.compare_exchange_strong(none, cause);
}

int outside_end_cause() noexcept { return g_outside_end.load(); }

void note_resumed() noexcept { g_resumed.fetch_add(1); }

std::uint32_t resumed_count() noexcept { return g_resumed.load(); }

}  // namespace airlog::console
