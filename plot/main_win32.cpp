// airlog-plot on Windows: the command line is taken as UTF-16, the system's
// own form, and handed on in UTF-8, so that every name reaches its file
// whatever the ANSI code page can spell; what the program says goes to a
// console as UTF-16 too, and elsewhere (a file, a pipe) as UTF-8. Started
// by dragging a log onto it, it has a console window of its own, which would
// close with a failure's message: it then waits for a key first.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "plot/program.hpp"
#include "plot/utf16.hpp"

namespace {

// Gathers what is written and, at each flush, writes its whole characters to
// the console; a character cut by the flush waits for the rest of it.
class ConsoleText : public std::streambuf {
public:
    explicit ConsoleText(HANDLE console) : console_(console) {}
    ConsoleText(const ConsoleText&) = delete;
    ConsoleText& operator=(const ConsoleText&) = delete;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) pending_ += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pending_.append(text, static_cast<std::size_t>(count));
        return count;
    }
    int sync() override {
        const std::size_t whole = whole_characters();
        if (whole == 0) return 0;
        // Bytes that are not UTF-8 show as the replacement character.
        const int units = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), nullptr, 0);
        std::wstring text(static_cast<std::size_t>(units), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), text.data(), units);
        pending_.erase(0, whole);
        for (std::size_t done = 0; done < text.size();) {
            DWORD written = 0;
            const auto left = static_cast<DWORD>(text.size() - done);
            if (!WriteConsoleW(console_, text.data() + done, left, &written, nullptr) || written == 0) return -1;
            done += written;
        }
        return 0;
    }

private:
    // The length of the text without a last character that is not yet whole.
    std::size_t whole_characters() const {
        const std::size_t size = pending_.size();
        for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
            const auto byte = static_cast<unsigned char>(pending_[size - back]);
            if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return length > back ? size - back : size;
        }
        return size;
    }

    HANDLE console_;
    std::string pending_;
};

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// True when no other process shares the console, as when Explorer started
// the program in a window of its own; that window goes when it ends.
bool console_is_its_own() {
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

// Waits for a key pressed (any key), or for the window's close, which ends
// the process.
void wait_for_a_key(HANDLE input) {
    for (;;) {
        INPUT_RECORD record;
        DWORD read = 0;
        if (!ReadConsoleInputW(input, &record, 1, &read) || read == 0) return;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view argument(argv[i]);
        arguments.push_back(airlog::plot::utf8_from_utf16(std::u16string(argument.begin(), argument.end())));
    }

    ConsoleText console_out(GetStdHandle(STD_OUTPUT_HANDLE));
    ConsoleText console_err(GetStdHandle(STD_ERROR_HANDLE));
    std::streambuf* const out = std::cout.rdbuf();
    std::streambuf* const err = std::cerr.rdbuf();
    if (is_console(GetStdHandle(STD_OUTPUT_HANDLE)))
        std::cout.rdbuf(&console_out);
    else
        // A chart sent to standard output (-o -) keeps its bytes: no CR is
        // put before its line ends, as a text-mode stream would.
        _setmode(_fileno(stdout), _O_BINARY);
    if (is_console(GetStdHandle(STD_ERROR_HANDLE))) std::cerr.rdbuf(&console_err);

    const int status = airlog::plot::run(arguments, std::cout, std::cerr);

    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (status != airlog::plot::kWritten && is_console(input) && is_console(GetStdHandle(STD_ERROR_HANDLE)) &&
        console_is_its_own()) {
        std::cerr << "Press a key to close the window\n";
        std::cerr.flush();
        wait_for_a_key(input);
    }

    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    return status;
}
