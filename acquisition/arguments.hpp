// The program's command-line arguments as the rest of the program reads
// them: texts of code page 437, like everything typed at the keyboard.
#pragma once

#include <string>
#include <vector>

namespace airlog::acquisition {

/// The arguments after the program's name. A character that code page 437
/// lacks becomes "?".
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace airlog::acquisition
