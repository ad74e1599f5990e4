/*
 * Keeps the running routines as frames that scope guards push and pop, and hands out a reversed
 * copy.
 */
#include "console/routines.hpp"

namespace airlog::console {

RoutineStack::Entered::Entered(RoutineStack& stack, std::string_view name, std::string_view module)
    : stack_(stack) {
    stack_.frames_.push_back(Routine{std::string(name), std::string(module), 0});
}

// Removes whichever frame is last, so guards must end in reverse order of entry.
RoutineStack::Entered::~Entered() { stack_.frames_.pop_back(); }

void RoutineStack::statement(int number) {
    if (!frames_.empty()) frames_.back().statement = number;
}

std::vector<Routine> RoutineStack::innermost_first() const {
    return {frames_.rbegin(), frames_.rend()};
}

}  // namespace airlog::console
