// airlog-ship's run: the command line, the state folder, the logs and the
// broker, then the loop that follows the logs and publishes their records.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace airlog::ship {

/// Runs the program; messages go to `out` and `err`. Gives the exit status.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace airlog::ship
