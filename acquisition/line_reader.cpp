#include "acquisition/line_reader.hpp"

#include "acquisition/number_text.hpp"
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

LineReader::LineReader(link::SerialLink& link, console::Console& console, Clock& clock)
    : link_(link), console_(console), clock_(clock) {}

Value LineReader::read(std::int64_t port) {
    auto& routines = console_.routines();
    console::RoutineStack::Entered routine(routines, "LEGGEDASERIALE", console::kProgramModule);

    routines.statement(statement::kSetSlot);
    std::string slot = "Z";
    routines.statement(statement::kEmptyLine);
    LineAssembler assembler;

    for (;;) {
        routines.statement(statement::kReceive);
        const std::uint32_t started = clock_.tick_ms();
        const int received = link_.receive(port, slot, 1, kReceiveTimeoutMs);

        routines.statement(statement::kTestByte);
        poll_keys();
        if (received != 1) {
            // A receive that failed before its time was up (a device that hung
            // up or vanished) is not retried at once: waiting out the rest
            // keeps a dead device from costing processor time.
            if (static_cast<std::uint32_t>(clock_.tick_ms() - started) + 50 < kReceiveTimeoutMs) {
                announce_failure(port);
                wait_out(started);
            }
            // A receive that brought nothing appends nothing: the slot still
            // holds the byte received before, which is not a new byte.
            continue;
        }
        failure_shown_ = false;
        const auto byte = static_cast<std::uint8_t>(slot[0]);
        if (LineAssembler::accepted(byte)) routines.statement(statement::kAppend);
        const bool complete = assembler.take(byte);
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

void LineReader::wait_out(std::uint32_t started) {
    while (static_cast<std::uint32_t>(clock_.tick_ms() - started) < kReceiveTimeoutMs) {
        clock_.sleep_ms(20);
        poll_keys();
    }
}

void LineReader::announce_failure(std::int64_t port) {
    if (failure_shown_) return;
    failure_shown_ = true;
    std::string reason = link_.last_platform_error(port) != 0 ? link_.last_error_text(port)
                                                               : std::string("il dispositivo non invia dati");
    console_.screen().print_line("Porta seriale " + std::to_string(port) + " non risponde: " + reason);
}

}  // namespace airlog::acquisition
