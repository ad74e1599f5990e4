// airlog-plot on any bytes: the input is fed to the log reader in chunks
// whose sizes the input's first byte sets, the records go into a series, and
// the chart is drawn. Nothing may crash or hang, and the chart must be a
// whole document whatever the log held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "plot/chart.hpp"
#include "plot/log_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace airlog::plot;
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] % 97;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<ChartSeries> series(1);
    series[0].name = "fuzz <log> & 'more'";
    LogReader reader([&series](const Record& record) { series[0].digest.add(record); });
    for (std::size_t at = 0; at < bytes.size(); at += chunk) reader.feed(bytes.substr(at, chunk));
    reader.finish();
    series[0].skipped = reader.skipped();
    if (reader.records() != series[0].digest.count()) std::abort();

    if (series[0].digest.count() > 0) {
        ChartOptions options;
        options.title = "title";
        const std::string svg = render_chart(series, options);
        if (svg.find("<svg") == std::string::npos || svg.find("</svg>") == std::string::npos) std::abort();
    }
    return 0;
}
