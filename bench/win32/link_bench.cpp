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
#include "bench/win32/process_time.hpp"
#include "tests/support/win32/com_peer.hpp"
#include "link/serial_platform.hpp"

namespace {

using namespace airlog;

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

    return bench::run_link_benchmark({
        "COM5",
        [&far_end](const std::string& bytes) { far_end.send(bytes); },
        // As the console's close handler does: every device handle closed
        // while the link still takes the port as open.
        [] { link::close_serial_devices_now(); },
        "device closed under the link (receives fail at once)",
        bench::process_cpu_seconds,
    });
}
