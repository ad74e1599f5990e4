// airlog-ship's reading on any bytes: the log reader fed in chunks whose
// sizes the first byte sets, each record and each line of asterisks turned
// into its message, and the same bytes read as a state file. Nothing may
// crash or hang; line ends only move forward and never past what was fed;
// every message is a whole JSON object with its seq; a state read back is
// the state written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plot/log_reader.hpp"
#include "ship/log_state.hpp"
#include "ship/record_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace airlog;
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] % 97;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    std::uint64_t fed = 0;
    std::uint64_t last_end = 0;
    std::uint64_t seq = 0;
    plot::LogReader* self = nullptr;
    auto check = [&](const ship::ShippedRecord& record) {
        const std::uint64_t end = self->line_end();
        if (end < last_end || end > fed) std::abort();
        last_end = end;
        const std::string json = ship::record_json("fuzz", record, 3600, ++seq);
        if (json.front() != '{' || json.back() != '}' || json.find("\"seq\":" + std::to_string(seq)) == std::string::npos)
            std::abort();
    };
    plot::LogReader reader([&](const plot::Record& record) { check({record.time, record.mean, {}}); });
    self = &reader;
    reader.on_other_line([&](std::string_view line) {
        if (const auto record = ship::overflow_record(line)) check(*record);
    });
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        const std::string_view piece = bytes.substr(at, chunk);
        fed += piece.size();
        reader.feed(piece);
    }

    if (const auto state = ship::parse_state(bytes)) {
        if (ship::parse_state(ship::format_state(*state)) != state) std::abort();
    }
    return 0;
}
