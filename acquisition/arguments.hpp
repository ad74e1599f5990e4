// The program's command-line arguments as the rest of the program reads
// them: texts of code page 437, like everything typed at the keyboard.
#pragma once

#include <string>
#include <vector>

namespace airlog::acquisition {

/// The arguments after the program's name. A character that code page 437
/// lacks becomes "?".
std::vector<std::string> program_arguments(int argc, char** argv);

/// A code page 437 text (a message that quotes an argument) in the
/// character set the error stream is read in, so that the argument shows as
/// it was typed.
std::string text_for_stream(const std::string& cp437);

}  // namespace airlog::acquisition
