// The serial link under the line reader, on COM5, with COM15 as the
// instrument's end: platform reads per received byte, how often the device's
// time-outs are set, the time per line, and the CPU time that waiting costs
// with a silent instrument, a port that does not exist and a device closed
// under the link. tools/run-windows-bench joins COM5 and COM15 with a
// pseudo-terminal pair under Wine.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "bench/link_measures.hpp"
#include "tests/support/win32/com_peer.hpp"
#include "link/serial_platform.hpp"

namespace {

using namespace airlog;

constexpr int kPort = 5;
constexpr int kMissingPort = 200;
constexpr int kLines = 2000;
constexpr double kIdleSeconds = 2.5;  // the Esc comes at the first poll after this: about 3 s

double cpu_seconds() {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    const auto ticks = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 1e7;  // 100 ns units
}

using FarEnd = testing::ComPeer;

}  // namespace

int main() {
    FarEnd far_end;
    if (!far_end.open()) {
        std::fprintf(stderr,
                     "link_bench: COM15 does not open: run it through tools/run-windows-bench, which joins COM5 "
                     "and COM15 with a pseudo-terminal pair\n");
        return 1;
    }

    bool correct = false;
    {
        bench::ReaderRig rig(kPort);
        if (!rig.set_up()) {
            std::fprintf(stderr, "link_bench: COM5 does not open: %s\n", rig.link.last_error_text(kPort).c_str());
            return 1;
        }
        std::string all;
        for (int i = 0; i < kLines; ++i) all += bench::reading_line(i);
        // A thread of its own: the pair's queues hold only a few kilobytes.
        std::thread sender([&] { far_end.send(all); });
        correct = bench::measure_lines(rig, kLines);
        sender.join();

        bench::measure_idle(rig, "silent instrument (each receive waits 1000 ms)", kIdleSeconds, cpu_seconds);
    }  // the port closes with its link; the Esc that ended the run stays with its keyboard

    {
        bench::ReaderRig missing(kMissingPort);
        missing.set_up();
        bench::measure_idle(missing, "port that does not exist (receives fail at once)", kIdleSeconds, cpu_seconds);
    }

    {
        bench::ReaderRig lost(kPort);
        lost.set_up();
        // As the console's close handler does: every device handle closed
        // while the link still takes the port as open.
        link::close_serial_devices_now();
        bench::measure_idle(lost, "device closed under the link (receives fail at once)", kIdleSeconds, cpu_seconds);
    }
    return correct ? 0 : 1;
}
