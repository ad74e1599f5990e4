#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cwchar>
#include <vector>

#include "common/console_wake_win32.hpp"
#include "console/console_platform.hpp"
#include "console/control_events_win32.hpp"
#include "console/win_key_records.hpp"

namespace airlog::console {
namespace {

// Console cursor sizes, in percent of the cell, for the cursor forms 0 to 4.
constexpr std::array<DWORD, 5> kCursorSizes = {13, 13, 50, 99, 66};

// The tone of the bell: 700 Hz for 3/18.2 s, in whole milliseconds.
constexpr DWORD kBellHz = 700;
constexpr DWORD kBellMs = 164;

constexpr DWORD kIdleStepMs = 20;

// The input mode while the program holds the console: no line input, echo or
// processed input, so every key, Ctrl+C too, comes as a key record.
constexpr DWORD kInputMode = ENABLE_MOUSE_INPUT;

// How long a console found without input counts as such.
constexpr ULONGLONG kLookAgainMs = 10;

// The largest console read of input records at once.
constexpr DWORD kMaxInputRecords = 32;

// How long the handler of a close, log-off or shut-down waits for the
// orderly end: the system ends the process some 5 s after the event.
constexpr DWORD kOrderlyEndWaitMs = 4500;

// Set once the orderly end is over (`end_as_asked`); a manual-reset event,
// made before the handler is installed.
std::atomic<HANDLE> g_orderly_end_done{nullptr};

bool valid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }

SHORT to_short(int value) { return static_cast<SHORT>(std::clamp(value, -32768, 32767)); }

// Whether the environment names the MSYS shell, whose console the program
// must not share: only values of 1 to 14 characters are looked at.
bool started_from_msys() {
    wchar_t value[15];
    const DWORD length = GetEnvironmentVariableW(L"OSTYPE", value, 15);
    return length >= 1 && length <= 14 && std::wcscmp(value, L"msys") == 0;
}

HANDLE open_console_device(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

InputRecord translate(const INPUT_RECORD& record) {
    switch (record.EventType) {
        case KEY_EVENT: {
            const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
            return key_event_record({k.bKeyDown != 0, k.wRepeatCount, k.wVirtualKeyCode, k.wVirtualScanCode,
                                     static_cast<char16_t>(k.uChar.UnicodeChar), k.dwControlKeyState});
        }
        case MOUSE_EVENT: {
            const MOUSE_EVENT_RECORD& m = record.Event.MouseEvent;
            return mouse_event_record(
                {m.dwMousePosition.X, m.dwMousePosition.Y, m.dwButtonState, m.dwControlKeyState, m.dwEventFlags});
        }
        case FOCUS_EVENT:
            return focus_event_record();
        default:
            return {};
    }
}

// The Windows console. Its screen buffer is the program's screen, so the
// screen's size is the buffer's and never changes under the program: a
// resized window only shows another part of the buffer.
class Win32Console final : public ConsolePlatform {
public:
    Win32Console() = default;
    Win32Console(const Win32Console&) = delete;
    Win32Console& operator=(const Win32Console&) = delete;
    ~Win32Console() override {
        end();
        if (valid(input_)) CloseHandle(input_);
        if (wake_ != nullptr) CloseHandle(wake_);
    }

    StartResult start() override {
        if (started_from_msys()) FreeConsole();
        // Fails when the process has a console already, which is then used.
        AllocConsole();
        if (!valid(GetStdHandle(STD_INPUT_HANDLE))) return StartResult::no_console;
        // Auto-reset: each set wakes one wait, and a set while nothing waits
        // ends the next wait at once.
        wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        common::set_console_wake(nullptr, wake_);
        if (g_orderly_end_done.load() == nullptr)
            g_orderly_end_done.store(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        SetConsoleCtrlHandler(handle_control_event, TRUE);
        handler_installed_ = true;

        output_ = open_console_device(L"CONOUT$");
        if (!valid(output_)) return StartResult::no_output;
        input_ = open_console_device(L"CONIN$");
        if (!valid(input_)) return StartResult::no_input;

        common::set_console_wake(input_, wake_);

        output_mode_saved_ = GetConsoleMode(output_, &saved_output_mode_) != 0;
        cursor_saved_ = GetConsoleCursorInfo(output_, &saved_cursor_) != 0;
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (GetConsoleScreenBufferInfo(output_, &info)) {
            saved_size_ = info.dwSize;
            saved_window_ = info.srWindow;
            saved_ = true;
            SMALL_RECT window = info.srWindow;
            window.Left = 0;
            window.Top = 0;
            window.Right = std::min<SHORT>(window.Right, static_cast<SHORT>(info.dwSize.X - 1));
            window.Bottom = std::min<SHORT>(window.Bottom, static_cast<SHORT>(info.dwSize.Y - 1));
            SetConsoleWindowInfo(output_, TRUE, &window);
            SetConsoleScreenBufferSize(output_, info.dwSize);
        }

        input_mode_saved_ = GetConsoleMode(input_, &saved_input_mode_) != 0;
        SetConsoleMode(input_, kInputMode);
        stderr_is_console_ = GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR;
        return StartResult::ok;
    }

    bool query_screen(ScreenInfo& screen) override {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!valid(output_) || !GetConsoleScreenBufferInfo(output_, &info)) return false;
        if (info.dwSize.X <= 0 || info.dwSize.Y <= 0) return false;
        screen.rows = info.dwSize.Y;
        screen.cols = info.dwSize.X;
        screen.cursor_row = info.dwCursorPosition.Y;
        screen.cursor_col = info.dwCursorPosition.X;
        screen.cells.assign(static_cast<std::size_t>(screen.rows) * static_cast<std::size_t>(screen.cols),
                            kUnknownCell);

        // Only the visible window is read back; the rest of the buffer stays
        // unknown and is written by the first update.
        SMALL_RECT window = info.srWindow;
        window.Left = std::max<SHORT>(window.Left, 0);
        window.Top = std::max<SHORT>(window.Top, 0);
        window.Right = std::min<SHORT>(window.Right, static_cast<SHORT>(screen.cols - 1));
        window.Bottom = std::min<SHORT>(window.Bottom, static_cast<SHORT>(screen.rows - 1));
        if (window.Right < window.Left || window.Bottom < window.Top) return true;
        const int width = window.Right - window.Left + 1;
        const int height = window.Bottom - window.Top + 1;
        std::vector<CHAR_INFO> shown(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        SMALL_RECT read = window;
        if (!ReadConsoleOutputW(output_, shown.data(), {to_short(width), to_short(height)}, {0, 0}, &read))
            return true;
        for (int y = read.Top; y <= read.Bottom; ++y) {
            for (int x = read.Left; x <= read.Right; ++x) {
                const CHAR_INFO& c = shown[static_cast<std::size_t>((y - window.Top) * width + (x - window.Left))];
                screen.cells[static_cast<std::size_t>(y * screen.cols + x)] =
                    Cell{static_cast<char16_t>(c.Char.UnicodeChar), static_cast<std::uint8_t>(c.Attributes & 0xFF)};
            }
        }
        return true;
    }

    bool take_resize(int&, int&) override { return false; }

    bool stderr_is_console() override { return stderr_is_console_; }

    // Rows that move are rewritten by the caller: the console's buffer has
    // no cheaper way that keeps its scroll-back as the screen.
    bool scroll_up(int) override { return false; }

    void write_cells(const Rect& rect, std::span<const Cell> cells) override {
        if (rect.empty() || !valid(output_)) return;
        const auto count = static_cast<std::size_t>(rect.width()) * static_cast<std::size_t>(rect.height());
        std::vector<CHAR_INFO> buffer(count);
        for (std::size_t i = 0; i < count; ++i) {
            const Cell cell = i < cells.size() ? cells[i] : kBlankCell;
            buffer[i].Char.UnicodeChar = static_cast<WCHAR>(cell.ch);
            buffer[i].Attributes = cell.attr;
        }
        SMALL_RECT region{to_short(rect.left), to_short(rect.top), to_short(rect.right), to_short(rect.bottom)};
        WriteConsoleOutputW(output_, buffer.data(), {to_short(rect.width()), to_short(rect.height())}, {0, 0},
                            &region);
    }

    void set_cursor_form(int form) override {
        if (form < 0 || form >= static_cast<int>(kCursorSizes.size())) form = 1;
        const CONSOLE_CURSOR_INFO cursor{kCursorSizes[static_cast<std::size_t>(form)], form != 0};
        SetConsoleCursorInfo(output_, &cursor);
    }

    void set_cursor_position(int row, int col) override {
        SetConsoleCursorPosition(output_, {to_short(col), to_short(row)});
    }

    // Every write above reaches the console at once.
    void present() override {}

    void beep() override { Beep(kBellHz, kBellMs); }

    void write_stderr(std::string_view bytes) override {
        const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        if (!valid(error)) return;
        while (!bytes.empty()) {
            DWORD written = 0;
            const auto count = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 0x10000));
            if (!WriteFile(error, bytes.data(), count, &written, nullptr) || written == 0) return;
            bytes.remove_prefix(written);
        }
    }

    bool has_input() override {
        if (!valid(input_)) return false;
        // While the instrument floods the line the keyboard is looked at for
        // every byte: a console found empty is asked again only once a wait
        // has ended or some milliseconds have passed, which a key's way to
        // the program does not notice.
        const ULONGLONG now = GetTickCount64();
        if (found_empty_ && now - found_empty_at_ < kLookAgainMs) return false;
        // The wait lets the console host hand over keys it holds; on Wine a
        // bare event count never sees them.
        WaitForSingleObject(input_, 0);
        DWORD waiting = 0;
        const bool any = GetNumberOfConsoleInputEvents(input_, &waiting) && waiting > 0;
        found_empty_ = !any;
        found_empty_at_ = now;
        return any;
    }

    std::size_t read_input(std::span<InputRecord> out) override {
        if (!valid(input_) || out.empty()) return 0;
        std::array<INPUT_RECORD, kMaxInputRecords> records;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(out.size(), kMaxInputRecords));
        DWORD read = 0;
        if (!ReadConsoleInputW(input_, records.data(), wanted, &read)) return 0;
        for (DWORD i = 0; i < read; ++i) out[i] = translate(records[i]);
        return read;
    }

    void idle() override {
        Sleep(kIdleStepMs);
        found_empty_ = false;
    }

    // Sleeps on the console's input and the wake event, so that a key, a
    // break or a close ends the wait at once and nothing else wakes it.
    void wait_for_input(int limit_ms) override {
        std::array<HANDLE, 2> handles{};
        const std::size_t count = common::console_wake_handles(handles);
        if (count == 0) {
            idle();
            return;
        }
        found_empty_ = false;
        // A console whose input cannot be waited on is looked at in idle steps.
        if (WaitForMultipleObjects(static_cast<DWORD>(count), handles.data(), FALSE,
                                   static_cast<DWORD>(std::max(limit_ms, 1))) == WAIT_FAILED)
            idle();
    }

    // Only the break is known without a system call; keys that came while
    // nothing waited end the next wait at once.
    bool input_signalled() override { return pending_break(); }

    // A console that no other process shares and whose window shows closes
    // with the program. Without a window shown (a console on a terminal, a
    // hidden one, a terminal application's) the text stays where it is.
    bool closes_with_program() override {
        std::array<DWORD, 2> processes{};
        const DWORD sharing = GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size()));
        const HWND window = GetConsoleWindow();
        return sharing == 1 && window != nullptr && IsWindowVisible(window);
    }

    // The console reports the mouse whenever its input mode asks for it.
    void set_mouse_reporting(bool) override {}

    void end() override {
        if (valid(input_) && input_mode_saved_) {
            SetConsoleMode(input_, saved_input_mode_);
            input_mode_saved_ = false;
        }
        if (valid(output_)) {
            if (cursor_saved_) SetConsoleCursorInfo(output_, &saved_cursor_);
            if (output_mode_saved_) SetConsoleMode(output_, saved_output_mode_);
            if (saved_) {
                SetConsoleScreenBufferSize(output_, saved_size_);
                SMALL_RECT window{0, 0, static_cast<SHORT>(saved_window_.Right - saved_window_.Left),
                                  static_cast<SHORT>(saved_window_.Bottom - saved_window_.Top)};
                SetConsoleWindowInfo(output_, TRUE, &window);
            }
            CloseHandle(output_);
            output_ = INVALID_HANDLE_VALUE;
        }
        if (handler_installed_) {
            SetConsoleCtrlHandler(handle_control_event, FALSE);
            handler_installed_ = false;
        }
        common::set_console_wake(nullptr, nullptr);
    }

private:
    HANDLE output_ = INVALID_HANDLE_VALUE;
    HANDLE input_ = INVALID_HANDLE_VALUE;
    HANDLE wake_ = nullptr;
    bool handler_installed_ = false;
    bool input_mode_saved_ = false;
    DWORD saved_input_mode_ = 0;
    bool output_mode_saved_ = false;
    DWORD saved_output_mode_ = 0;
    bool found_empty_ = false;
    ULONGLONG found_empty_at_ = 0;
    bool cursor_saved_ = false;
    CONSOLE_CURSOR_INFO saved_cursor_{};
    bool saved_ = false;
    COORD saved_size_{};
    SMALL_RECT saved_window_{};
    bool stderr_is_console_ = false;
};

}  // namespace

std::unique_ptr<ConsolePlatform> make_console_platform() { return std::make_unique<Win32Console>(); }

BOOL WINAPI handle_control_event(DWORD event) {
    switch (event) {
        case CTRL_BREAK_EVENT:
            set_pending_break();
            common::wake_program();
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            request_outside_end(static_cast<int>(event));
            common::wake_program();
            // The program's thread stores what waits, closes the ports and
            // gives the console back; the system ends the process once this
            // returns. Devices still open by then (an end that did not come
            // in time) are closed here.
            if (HANDLE done = g_orderly_end_done.load()) WaitForSingleObject(done, kOrderlyEndWaitMs);
            if (CloseHook hook = close_hook()) hook();
            return TRUE;
        }
        default:
            return FALSE;
    }
}

// The orderly end is over, whatever ended it: a handler that waits for it
// may let the system end the process. The exit status is the program's own.
int end_as_asked(int exit_status) {
    if (HANDLE done = g_orderly_end_done.load()) SetEvent(done);
    return exit_status;
}

}  // namespace airlog::console
