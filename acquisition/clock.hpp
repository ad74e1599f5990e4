// The local clock, the millisecond counter and the idle step.
#pragma once

#include <cstdint>
#include <memory>

namespace airlog::acquisition {

struct LocalDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

struct LocalTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

/// The local date and time of one reading of the clock.
struct LocalStamp {
    LocalDate date;
    LocalTime time;
};

class Clock {
public:
    virtual ~Clock() = default;
    /// The local calendar date and time of day, from one reading of the
    /// clock: a stamp taken at midnight has the date of its time.
    virtual LocalStamp local_now() = 0;
    /// A millisecond counter that wraps around at 2^32.
    virtual std::uint32_t tick_ms() = 0;
    /// Gives up the processor for about `ms` milliseconds.
    virtual void sleep_ms(int ms) = 0;
};

/// The clock of the system this program was built for.
std::unique_ptr<Clock> make_system_clock();

}  // namespace airlog::acquisition
