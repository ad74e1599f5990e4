/*
 * Implements the clock with POSIX calls: the date and time come from the system's wall clock, the
 * counter from the monotonic one, so setting the time does not disturb measured intervals.
 */
#include <time.h>

#include <ctime>

#include <cerrno>
#include <cstdint>

#include "acquisition/clock.hpp"

namespace airlog::acquisition {
namespace {

class PosixClock final : public Clock {
public:
    LocalStamp local_now() override {
        const std::tm t = now();
        // A leap second shows as 59, as the clock of a day has no 60th second.
        return {{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday}, {t.tm_hour, t.tm_min, t.tm_sec > 59 ? 59 : t.tm_sec}};
    }

    std::uint32_t tick_ms() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                        static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
        // The cast keeps the low 32 bits, so unsigned differences between two readings stay right
        // across one wrap.
        return static_cast<std::uint32_t>(ms);
    }

    void sleep_ms(int ms) override {
        timespec rest{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
        // A signal ends nanosleep early with the time left in rest, so the loop sleeps only the
        // remainder.
        while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
        }
    }

private:
    static std::tm now() {
        const time_t t = time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        return local;
    }
};

}  // namespace

std::unique_ptr<Clock> make_system_clock() { return std::make_unique<PosixClock>(); }

}  // namespace airlog::acquisition
