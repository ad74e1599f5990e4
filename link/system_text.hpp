// The system's own texts (the reasons it gives for a failure) as the program
// shows them: one line of code page 437 that fits inside the program's own.
#pragma once

#include <string>
#include <string_view>

namespace airlog::link {

/// A system message in UTF-16 as one line of code page 437: its line breaks
/// become blanks, the blanks and the one full stop at its end go, and a
/// character that the code page lacks shows as "?".
std::string system_message_line(std::u16string_view message);

}  // namespace airlog::link
