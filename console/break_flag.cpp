// The pending break and the close hook, shared with the system's break and
// close handlers. Those run on a thread or in a signal handler of their own,
// so both live in lock-free atomics and nothing here takes a lock.
#include <atomic>

#include "console/console_platform.hpp"

namespace airlog::console {
namespace {

std::atomic<bool> g_pending_break{false};
std::atomic<CloseHook> g_close_hook{nullptr};

static_assert(std::atomic<bool>::is_always_lock_free, "the break flag must be safe in a signal handler");
static_assert(std::atomic<CloseHook>::is_always_lock_free, "the close hook must be safe in a signal handler");

}  // namespace

void set_pending_break() noexcept { g_pending_break.store(true); }

// Breaks that arrive before the next take count as one.
bool take_pending_break() noexcept { return g_pending_break.exchange(false); }

bool pending_break() noexcept { return g_pending_break.load(); }

void set_close_hook(CloseHook hook) noexcept { g_close_hook.store(hook); }

CloseHook close_hook() noexcept { return g_close_hook.load(); }

}  // namespace airlog::console
