// A console layer that hands every call to the system's console, for the
// benchmarks to wrap and count what they measure.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "console/console_platform.hpp"

namespace airlog::bench {

// Passes each console call to an owned platform object and hands its result back unchanged. A
// benchmark derives from it, overrides only the calls it counts and calls the base version inside
// them, so the real console still does the work. Calls the real layer makes on itself do not come
// back through the wrapper and are not counted.
class ForwardingConsole : public console::ConsolePlatform {
public:
    // Takes ownership; the pointer must not be null, since the methods use it unchecked.
    explicit ForwardingConsole(std::unique_ptr<console::ConsolePlatform> real) : real_(std::move(real)) {}

    console::StartResult start() override { return real_->start(); }
    bool query_screen(console::ScreenInfo& info) override { return real_->query_screen(info); }
    bool take_resize(int& rows, int& cols) override { return real_->take_resize(rows, cols); }
    bool stderr_is_console() override { return real_->stderr_is_console(); }
    bool scroll_up(int rows) override { return real_->scroll_up(rows); }
    void write_cells(const console::Rect& rect, std::span<const console::Cell> cells) override {
        real_->write_cells(rect, cells);
    }
    void set_cursor_form(int form) override { real_->set_cursor_form(form); }
    void set_cursor_position(int row, int col) override { real_->set_cursor_position(row, col); }
    void present() override { real_->present(); }
    void beep() override { real_->beep(); }
    void write_stderr(std::string_view bytes) override { real_->write_stderr(bytes); }
    bool has_input() override { return real_->has_input(); }
    std::size_t read_input(std::span<console::InputRecord> out) override { return real_->read_input(out); }
    void idle() override { real_->idle(); }
    // This call and the next three have defaults in ConsolePlatform, so leaving out a forward
    // would still compile but measure the default instead of the real console.
    void wait_for_input(int limit_ms) override { real_->wait_for_input(limit_ms); }
    bool input_signalled() override { return real_->input_signalled(); }
    bool closes_with_program() override { return real_->closes_with_program(); }
    void set_text_bottom(int row) override { real_->set_text_bottom(row); }
    void set_mouse_reporting(bool on) override { real_->set_mouse_reporting(on); }
    void end() override { real_->end(); }

private:
    // Lives as long as the wrapper, so a Console built on the wrapper has to be destroyed first.
    std::unique_ptr<console::ConsolePlatform> real_;
};

}  // namespace airlog::bench
