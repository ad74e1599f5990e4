// Terminal input with arbitrary timing into the key decoder. Input pairs:
// a time step in milliseconds (above 200: also a call of `expire` at the new
// time), then a byte fed at that time. The decoder must never crash, keep a
// deadline at most one escape wait after the latest byte, and give only key
// codes that exist.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "console/key_decoder.hpp"
#include "console/keyboard.hpp"

namespace {

using airlog::console::InputRecord;
using airlog::console::KeyDecoder;
namespace key = airlog::console::key;

bool known_key(int code) {
    if (code >= 1 && code <= 255) return true;
    if (code >= KeyDecoder::kUnicodeKeyBase + 0x80 && code <= KeyDecoder::kUnicodeKeyBase + 0x10FFFF) return true;
    if (code >= key::kAltBase + 0x02 && code <= key::kAltBase + 0x32) return true;  // Alt with letters, digits
    for (int n = 1; n <= 12; ++n)
        if (code == key::function_key(n)) return true;
    return code == key::kShiftTab || code == key::kAltEnter;
}

void check(const std::vector<InputRecord>& out) {
    for (const InputRecord& r : out) {
        switch (r.kind) {
            case InputRecord::Kind::key:
                if (!known_key(r.key) || r.repeat != 1) std::abort();
                break;
            case InputRecord::Kind::mouse:
                if (r.x < 0 || r.y < 0 || r.x > 99999 || r.y > 99999) std::abort();
                break;
            case InputRecord::Kind::focus:
                break;
            case InputRecord::Kind::nothing:
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the erase character.
    KeyDecoder decoder(data[0]);
    std::int64_t now = 0;
    std::vector<InputRecord> out;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        now += data[i];
        if (data[i] > 200) decoder.expire(now, out);
        decoder.feed(data[i + 1], now, out);
        const std::int64_t deadline = decoder.deadline();
        if (deadline != -1 && (deadline <= now || deadline > now + KeyDecoder::kEscapeWaitMs)) std::abort();
        check(out);
        out.clear();
    }
    decoder.expire(now + KeyDecoder::kEscapeWaitMs, out);
    check(out);
    if (decoder.deadline() != -1) std::abort();
    return 0;
}
