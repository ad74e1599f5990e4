// What the serial link benchmarks of both systems share: a serial layer that
// counts the calls it forwards, a console with no screen and no keys (so the
// line reader runs without a terminal), and the measures themselves. Each
// system's benchmark brings the far end of the line and the process's CPU
// time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "acquisition/clock.hpp"
#include "acquisition/line_reader.hpp"
#include "console/console.hpp"
#include "console/console_platform.hpp"
#include "console/reports.hpp"
#include "link/serial_link.hpp"
#include "link/serial_platform.hpp"

namespace airlog::bench {

using WallClock = std::chrono::steady_clock;

inline double seconds_since(WallClock::time_point start) {
    return std::chrono::duration<double>(WallClock::now() - start).count();
}

/// Forwards every call to the system's serial layer and counts them.
class CountingSerial final : public link::SerialPlatform {
public:
    explicit CountingSerial(std::unique_ptr<link::SerialPlatform> real) : real_(std::move(real)) {}

    struct Counts {
        long reads = 0;          ///< read calls
        long empty_reads = 0;    ///< reads that gave no byte
        long failed_reads = 0;   ///< reads that failed
        long bytes = 0;          ///< bytes the reads gave
        long timeout_sets = 0;   ///< set_read_timeout calls
        long other_calls = 0;    ///< open, settings, purge, close
    };
    Counts counts;

    Handle open(int port, std::uint32_t& error) override {
        ++counts.other_calls;
        return real_->open(port, error);
    }
    bool keep_settings(Handle handle, std::uint32_t& error) override {
        ++counts.other_calls;
        return real_->keep_settings(handle, error);
    }
    bool restore_settings(Handle handle, std::uint32_t& error) override {
        ++counts.other_calls;
        return real_->restore_settings(handle, error);
    }
    bool read_settings(Handle handle, std::uint32_t& error) override {
        ++counts.other_calls;
        return real_->read_settings(handle, error);
    }
    bool apply_settings(Handle handle, const link::LineSettings& settings, std::uint32_t& error) override {
        ++counts.other_calls;
        return real_->apply_settings(handle, settings, error);
    }
    bool set_read_timeout(Handle handle, std::int64_t timeout_ms, std::uint32_t& error) override {
        ++counts.timeout_sets;
        return real_->set_read_timeout(handle, timeout_ms, error);
    }
    bool purge(Handle handle, bool input, bool output, std::uint32_t& error) override {
        ++counts.other_calls;
        return real_->purge(handle, input, output, error);
    }
    long read(Handle handle, std::span<std::uint8_t> buffer, std::uint32_t& error) override {
        ++counts.reads;
        const long got = real_->read(handle, buffer, error);
        if (got > 0) counts.bytes += got;
        if (got == 0) ++counts.empty_reads;
        if (got < 0) ++counts.failed_reads;
        return got;
    }
    bool close(Handle handle, std::uint32_t& error) override {
        ++counts.other_calls;
        return real_->close(handle, error);
    }
    std::string device_name(int port) const override { return real_->device_name(port); }
    int error_kind(std::uint32_t error) const override { return real_->error_kind(error); }
    std::string error_text(std::uint32_t error) const override { return real_->error_text(error); }
    bool device_lost(std::uint32_t error) const override { return real_->device_lost(error); }
    bool loss_explained(std::uint32_t error) const override { return real_->loss_explained(error); }
    bool held_elsewhere(std::uint32_t error) const override { return real_->held_elsewhere(error); }

private:
    std::unique_ptr<link::SerialPlatform> real_;
};

/// A console that shows nothing and has no keys, except one Esc once the
/// time set with `esc_at` has come: that ends a line reader that would
/// otherwise wait for ever.
class QuietConsole final : public console::ConsolePlatform {
public:
    void esc_at(WallClock::time_point when) {
        esc_at_ = when;
        esc_armed_ = true;
    }

    console::StartResult start() override { return console::StartResult::ok; }
    bool query_screen(console::ScreenInfo& info) override {
        info.cells.assign(static_cast<std::size_t>(info.rows * info.cols), console::kBlankCell);
        return true;
    }
    bool take_resize(int&, int&) override { return false; }
    bool stderr_is_console() override { return false; }
    bool scroll_up(int) override { return false; }
    void write_cells(const console::Rect&, std::span<const console::Cell>) override {}
    void set_cursor_form(int) override {}
    void set_cursor_position(int, int) override {}
    void present() override {}
    void beep() override {}
    void write_stderr(std::string_view) override {}
    bool has_input() override { return esc_armed_ && WallClock::now() >= esc_at_; }
    std::size_t read_input(std::span<console::InputRecord> out) override {
        if (!has_input() || out.empty()) return 0;
        esc_armed_ = false;
        out[0].kind = console::InputRecord::Kind::key;
        out[0].key = 27;
        out[0].repeat = 1;
        return 1;
    }
    void idle() override { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
    void set_mouse_reporting(bool) override {}
    void end() override {}

private:
    WallClock::time_point esc_at_{};
    bool esc_armed_ = false;
};

/// The instrument's line for reading number i, and its value.
inline std::int64_t reading_value(int i) { return (i * 7919) % 200001 - 100000; }
inline std::string reading_line(int i) { return std::to_string(reading_value(i)) + "\r\n"; }

/// The real line reader over a counting serial layer, on one port.
struct ReaderRig {
    explicit ReaderRig(std::int64_t port_number)
        : port(port_number), serial(link::make_serial_platform()), link(serial), console(quiet),
          clock(acquisition::make_system_clock()), reader(link, console, *clock) {}

    /// Opens, configures and flushes the port as the acquisition does, then
    /// zeroes the counts; false when the port did not open.
    bool set_up() {
        const bool opened = link.open(port);
        link.configure(port, 9600, "N", 8, 1);
        link.flush(port);
        serial.counts = {};
        return opened;
    }

    std::int64_t port;
    CountingSerial serial;
    link::SerialLink link;
    QuietConsole quiet;
    console::Console console;
    std::unique_ptr<acquisition::Clock> clock;
    acquisition::LineReader reader;
};

/// Reads `lines` readings that the far end is sending and prints reads per
/// byte, time-out settings and time per line. Gives false when a reading was
/// wrong.
inline bool measure_lines(ReaderRig& rig, int lines) {
    const auto start = WallClock::now();
    int wrong = 0;
    for (int i = 0; i < lines; ++i) {
        const acquisition::Value v = rig.reader.read(rig.port);
        const auto* whole = std::get_if<std::int64_t>(&v);
        if (whole == nullptr || *whole != reading_value(i)) ++wrong;
    }
    const double elapsed = seconds_since(start);
    const auto& c = rig.serial.counts;
    std::printf("serial: %d lines (%ld bytes) read through the line reader, %d wrong\n", lines, c.bytes, wrong);
    const double per_byte = c.bytes > 0 ? static_cast<double>(c.reads) / static_cast<double>(c.bytes) : 0.0;
    std::printf("  platform reads per received byte: %.3f (target at most 1.0: %s; %ld reads, %ld empty, "
                "%ld failed)\n",
                per_byte, c.reads <= c.bytes ? "met" : "NOT met", c.reads, c.empty_reads, c.failed_reads);
    std::printf("  device time-out settings by the receives: %ld (target 1: %s)\n", c.timeout_sets,
                c.timeout_sets == 1 ? "met" : "NOT met");
    std::printf("  time per line: %.1f us (the line queued at the far end)\n", elapsed * 1e6 / lines);
    return wrong == 0;
}

/// Runs the line reader until a planned Esc ends it, about `seconds` later,
/// and prints the process's CPU time per wall-clock second. `cpu_seconds`
/// gives the process's user and system time so far.
inline void measure_idle(ReaderRig& rig, const char* what, double seconds, const std::function<double()>& cpu_seconds) {
    rig.serial.counts = {};
    const auto start = WallClock::now();
    rig.quiet.esc_at(start + std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(seconds)));
    const double cpu_before = cpu_seconds();
    try {
        for (;;) rig.reader.read(rig.port);
    } catch (const console::OrderlyEnd&) {
    }
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = seconds_since(start);
    const auto& c = rig.serial.counts;
    const double per_second = cpu * 1e3 / wall;
    std::printf("no busy loop, %s: %.0f ms CPU in %.2f s, %.1f CPU ms per wall second (target below 10, "
                "1%% of one core: %s; %ld reads, %ld time-out settings)\n",
                what, cpu * 1e3, wall, per_second, per_second < 10.0 ? "met" : "NOT met", c.reads, c.timeout_sets);
}

/// A device that ignores the line's pace: the far end sends digits with no
/// line end, `chunk` bytes every 10 ms, for `seconds`, while the line reader
/// takes them. Prints reads per received byte and the CPU time it costs.
inline void measure_flood(ReaderRig& rig, const std::function<void(const std::string&)>& send, double seconds,
                          const std::function<double()>& cpu_seconds) {
    constexpr std::size_t kChunk = 1000;  // 100 000 bytes a second
    rig.serial.counts = {};
    const auto start = WallClock::now();
    const auto until = start + std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(seconds));
    std::string chunk;
    for (std::size_t i = 0; i < kChunk; ++i) chunk += static_cast<char>('0' + i % 10);
    std::atomic<long> sent{0};
    std::atomic<bool> done{false};
    std::thread far_end([&] {
        for (auto next = start; WallClock::now() < until; next += std::chrono::milliseconds(10)) {
            send(chunk);
            sent += static_cast<long>(chunk.size());
            std::this_thread::sleep_until(next + std::chrono::milliseconds(10));
        }
        done = true;
    });
    // The reader takes what is left a moment after the far end stops.
    rig.quiet.esc_at(until + std::chrono::milliseconds(300));
    const double cpu_before = cpu_seconds();
    try {
        for (;;) rig.reader.read(rig.port);
    } catch (const console::OrderlyEnd&) {
    }
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = seconds_since(start);
    // A far end still sending must not wait for room for ever.
    while (!done) {
        rig.link.flush(rig.port, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    far_end.join();
    const auto& c = rig.serial.counts;
    const double per_byte = c.bytes > 0 ? static_cast<double>(c.reads) / static_cast<double>(c.bytes) : 0.0;
    const double share = cpu / wall * 100.0;
    std::printf("flood of %.0f bytes a second without a line end (%ld sent, %ld received):\n",
                static_cast<double>(kChunk) * 100.0, sent.load(), c.bytes);
    std::printf("  platform reads per received byte: %.4f (target at most 0.05: %s; %ld reads)\n", per_byte,
                per_byte <= 0.05 ? "met" : "NOT met", c.reads);
    std::printf("  CPU: %.0f ms in %.2f s, %.1f%% of one core (target at most 10%%: %s)\n", cpu * 1e3, wall, share,
                share <= 10.0 ? "met" : "NOT met");
}

/// What the link benchmark needs of the system it runs on.
struct LinkBenchSystem {
    std::string device;                              ///< port 5's device, for messages
    std::function<void(const std::string&)> send;    ///< the instrument's end sends these bytes
    std::function<void()> lose_device;               ///< makes port 5's device fail under the link
    std::string lost;                                ///< what `lose_device` stands for
    std::function<double()> cpu_seconds;             ///< the process's user and system time so far
};

/// The whole link benchmark on port 5 (and port 200, which must not exist):
/// lines queued by the far end, then the idle runs. Gives the exit status.
inline int run_link_benchmark(const LinkBenchSystem& system) {
    constexpr int kPort = 5;
    constexpr int kMissingPort = 200;
    constexpr int kLines = 2000;
    constexpr double kIdleSeconds = 2.5;  // the Esc comes at the first poll after this: about 3 s
    constexpr double kFloodSeconds = 5;

    bool correct = false;
    {
        ReaderRig rig(kPort);
        if (!rig.set_up()) {
            std::fprintf(stderr, "link_bench: %s does not open: %s\n", system.device.c_str(),
                         rig.link.last_error_text(kPort).c_str());
            return 1;
        }
        std::string all;
        for (int i = 0; i < kLines; ++i) all += reading_line(i);
        // The far end writes from a thread of its own: the line's queues hold
        // only a few kilobytes.
        std::thread far_end([&] { system.send(all); });
        correct = measure_lines(rig, kLines);
        far_end.join();

        measure_idle(rig, "silent instrument (each receive waits 1000 ms)", kIdleSeconds, system.cpu_seconds);
    }
    {
        // A rig of its own: the Esc that ended the last run stays with its keyboard.
        ReaderRig flooded(kPort);
        flooded.set_up();
        measure_flood(flooded, system.send, kFloodSeconds, system.cpu_seconds);
    }  // the port closes with its link; the Esc that ended the run stays with its keyboard

    {
        ReaderRig missing(kMissingPort);
        missing.set_up();
        measure_idle(missing, "port that does not exist (receives fail at once)", kIdleSeconds, system.cpu_seconds);
    }

    {
        ReaderRig lost(kPort);
        lost.set_up();
        system.lose_device();
        measure_idle(lost, system.lost.c_str(), kIdleSeconds, system.cpu_seconds);
    }
    return correct ? 0 : 1;
}

}  // namespace airlog::bench
