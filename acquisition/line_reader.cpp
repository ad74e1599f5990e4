#include "acquisition/line_reader.hpp"

#include "acquisition/number_text.hpp"
#include "common/row_fit.hpp"
#include "console/reports.hpp"

namespace airlog::acquisition {

namespace statement {
constexpr int kSetSlot = 73;
constexpr int kEmptyLine = 74;
constexpr int kReceive = 76;
constexpr int kTestByte = 77;
constexpr int kAppend = 78;
constexpr int kTestEnd = 80;
constexpr int kReturn = 84;
// MAIN's set-up of the port.
constexpr int kPortOpen = 29;
constexpr int kPortConfigure = 30;
constexpr int kPortFlush = 31;
}  // namespace statement

bool LineAssembler::take(std::uint8_t byte) {
    if (!accepted(byte)) return false;
    const bool line_end = previous_ == '\r' && byte == '\n';
    previous_ = byte;
    if (dropping_) {
        if (line_end) reset();
        return false;
    }
    line_ += static_cast<char>(byte);
    if (line_.find("\r\n") != std::string::npos) return true;
    if (line_.size() > kLimit) {
        line_.clear();
        dropping_ = true;
    }
    return false;
}

void LineAssembler::reset() {
    line_.clear();
    dropping_ = false;
    previous_ = 0;
}

bool set_up_port(link::SerialLink& link, std::int64_t port, console::RoutineStack* statements) {
    const auto mark = [statements](int number) {
        if (statements != nullptr) statements->statement(number);
    };
    mark(statement::kPortOpen);
    if (!link.open(port)) return false;
    mark(statement::kPortConfigure);
    if (!link.configure(port, kBaud, kParity, kDataBits, kStopBits)) return false;
    mark(statement::kPortFlush);
    link.flush(port);
    return true;
}

std::string port_line(const link::SerialLink& link, std::string_view lead, std::int64_t port, std::string_view text,
                      std::string_view reason) {
    std::vector<RowPart> parts{{std::string(lead) + " " + std::to_string(port)}};
    // A device's name cut to its last few characters says nothing: it goes.
    if (const std::string device = link.device_name(port); !device.empty())
        parts.push_back({device, RowPart::Cut::keep_end, " (", ")", 8});
    parts.push_back({std::string(text)});
    if (!reason.empty()) parts.push_back({std::string(reason), RowPart::Cut::keep_start});
    return fit_row(std::move(parts));
}

void FlowWatch::restart(std::uint32_t now) {
    *this = FlowWatch{};
    last_byte_ = now;
}

void FlowWatch::resume(std::uint32_t now) {
    last_byte_ = now;
    if (unfinished_) unfinished_since_ = now;
}

FlowWatch::Notice FlowWatch::after_receive(std::uint32_t now, bool got_byte, bool line_complete) {
    if (line_complete) {
        const bool told = told_;
        restart(now);
        return told ? Notice::flowing_again : Notice::none;
    }
    if (got_byte) {
        last_byte_ = now;
        silence_shown_ = false;
        if (!unfinished_) {
            unfinished_ = true;
            unfinished_since_ = now;
        }
        if (!no_line_end_shown_ && now - unfinished_since_ >= kNoticeAfterMs) {
            no_line_end_shown_ = told_ = true;
            return Notice::no_line_end;
        }
        return Notice::none;
    }
    if (!silence_shown_ && now - last_byte_ >= kNoticeAfterMs) {
        silence_shown_ = told_ = true;
        // Bytes after the silence start a new count towards a line end.
        unfinished_ = false;
        return Notice::silence;
    }
    return Notice::none;
}

LineReader::LineReader(link::SerialLink& link, console::Console& console, Clock& clock)
    : link_(link), console_(console), clock_(clock), resumed_(console::resumed_count()) {
    watch_.restart(clock_.tick_ms());
}

Value LineReader::read(std::int64_t port) {
    auto& routines = console_.routines();
    console::RoutineStack::Entered routine(routines, "LEGGEDASERIALE", console::kProgramModule);

    routines.statement(statement::kSetSlot);
    std::string slot = "Z";
    routines.statement(statement::kEmptyLine);
    LineAssembler assembler;

    for (;;) {
        routines.statement(statement::kReceive);
        // A key that came while the program was not waiting on the device (in
        // the pause after a reading, say) cut no wait short: it is looked at
        // before the receive, which could otherwise hold it up to a second. It
        // is the same look as the one after a receive, and is named so.
        if (console_.keyboard().input_signalled()) {
            routines.statement(statement::kTestByte);
            poll_keys();
            routines.statement(statement::kReceive);
        }
        const std::uint32_t started = clock_.tick_ms();
        const int received = link_.receive(port, slot, 1, kReceiveTimeoutMs);

        routines.statement(statement::kTestByte);
        poll_keys();
        if (const std::uint32_t resumed = console::resumed_count(); resumed != resumed_) {
            resumed_ = resumed;
            watch_.resume(clock_.tick_ms());
        }
        if (received != 1) {
            if (link_.device_lost(port)) {
                reconnect(port);
                // The bytes of the line that the drop-out cut are not glued
                // to what the device sends once it is back.
                assembler.reset();
                watch_.restart(clock_.tick_ms());
                continue;
            }
            // A receive that ended before its time was up is not made again at
            // once, unless a key or another signal cut its wait short (it then
            // failed with no error, and the keyboard has just been looked at):
            // waiting out the rest keeps a failing device, or one that answers
            // every read at once with nothing, from costing processor time.
            const bool early = static_cast<std::uint32_t>(clock_.tick_ms() - started) + 50 < kReceiveTimeoutMs;
            const bool cut_short = early && link_.last_platform_error(port) == 0;
            if (early && (!cut_short || cut_short_before_)) {
                if (!cut_short) announce_failure(port);
                wait_out(started, kReceiveTimeoutMs);
            }
            cut_short_before_ = cut_short;
            // A receive that brought nothing appends nothing: the slot still
            // holds the byte received before, which is not a new byte.
            announce(port, watch_.after_receive(clock_.tick_ms(), false, false));
            continue;
        }
        failure_shown_ = false;
        cut_short_before_ = false;
        const auto byte = static_cast<std::uint8_t>(slot[0]);
        if (LineAssembler::accepted(byte)) routines.statement(statement::kAppend);
        const bool complete = assembler.take(byte);
        announce(port, watch_.after_receive(clock_.tick_ms(), true, complete));
        routines.statement(statement::kTestEnd);
        if (complete) {
            routines.statement(statement::kReturn);
            return parse_number(assembler.line());
        }
    }
}

void LineReader::poll_keys() {
    auto& keyboard = console_.keyboard();
    keyboard.poll();
    if (!keyboard.end_requested() && keyboard.read_key(false, 0, console::Events::keys) == console::key::kEsc)
        keyboard.request_end();
    if (keyboard.end_requested()) throw console::OrderlyEnd{};
}

void LineReader::wait_out(std::uint32_t started, std::uint32_t span_ms) {
    while (static_cast<std::uint32_t>(clock_.tick_ms() - started) < span_ms) {
        clock_.sleep_ms(20);
        poll_keys();
    }
}

void LineReader::say(std::int64_t port, std::string_view text, std::string_view reason) {
    console_.screen().print_line(port_line(link_, "Porta seriale", port, text, reason));
}

void LineReader::announce_failure(std::int64_t port) {
    if (failure_shown_) return;
    failure_shown_ = true;
    say(port, " non risponde: ", link_.last_error_text(port));
}

void LineReader::announce(std::int64_t port, FlowWatch::Notice notice) {
    switch (notice) {
    case FlowWatch::Notice::none: return;
    case FlowWatch::Notice::silence:
        say(port, ": nessun dato da 10 secondi");
        reapply_settings(port);
        return;
    case FlowWatch::Notice::no_line_end:
        say(port, ": dati senza fine riga CR LF da 10 secondi");
        reapply_settings(port);
        return;
    case FlowWatch::Notice::flowing_again: say(port, ": dati di nuovo in arrivo"); return;
    }
}

// A program that changed the line (`stty sane` turns CR into LF and makes
// the input line by line) would otherwise stop the records for good. Bytes
// that were waiting stay: they may be the end of a line.
void LineReader::reapply_settings(std::int64_t port) {
    link_.configure(port, kBaud, kParity, kDataBits, kStopBits);
}

void LineReader::reconnect(std::int64_t port) {
    const std::string reason = link_.loss_reason(port);
    const char* const kUnplugged = "dispositivo scollegato";
    const char* const kHeld = "porta gi\x85 in uso da un altro programma";
    // Only the system's own reason may be cut to fit the row, never ours.
    if (reason.empty())
        say(port, std::string(" non risponde: ") + kUnplugged);
    else
        say(port, " non risponde: ", reason);
    link_.close(port);
    // Whether the last attempt found the port held by another program: each
    // change between that and a device that is not there is told once.
    bool held = false;
    for (;;) {
        const std::uint32_t started = clock_.tick_ms();
        // The statements of the set-up are MAIN's: while the reader waits for
        // the device, a report names the reader where it waits.
        if (set_up_port(link_, port, nullptr)) break;
        if (link_.held_elsewhere(port) != held) {
            held = !held;
            say(port, std::string(" non risponde: ") + (held ? kHeld : kUnplugged));
        }
        link_.close(port);
        wait_out(started, kReopenEveryMs);
    }
    failure_shown_ = false;
    say(port, " di nuovo collegata");
}

}  // namespace airlog::acquisition
