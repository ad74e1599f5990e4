// The routines that are running, with their current statement numbers, as the
// error and cancellation reports list them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace airlog::console {

struct Routine {
    std::string name;
    std::string module;  ///< empty when the routine belongs to no source module
    int statement = 0;   ///< the number of the last statement begun; 0 before the first
};

/// The program's own routines and the console routines that wait inside them,
/// outermost first.
class RoutineStack {
public:
    /// Enters a routine for the lifetime of the guard.
    class [[nodiscard]] Entered {
    public:
        Entered(RoutineStack& stack, std::string_view name, std::string_view module);
        ~Entered();
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;

    private:
        RoutineStack& stack_;
    };

    /// Sets the current statement number of the innermost routine.
    void statement(int number);

    /// Innermost first.
    std::vector<Routine> innermost_first() const;
    bool empty() const { return frames_.empty(); }

private:
    std::vector<Routine> frames_;
};

/// The source module of the program's own routines.
inline constexpr std::string_view kProgramModule = "airlog";

}  // namespace airlog::console
