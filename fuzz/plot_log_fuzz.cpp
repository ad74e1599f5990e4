// airlog-plot on any bytes: the input's first byte sets the sizes of the
// chunks in which the log is fed to the reader, the next two the lengths of
// the chart's title and of the log's name, which come next; the rest is the
// log. The records go into a series in file order, the off-scale ones among
// them too, and the chart is drawn under that title with that name, which
// may hold any bytes. Nothing may crash or hang, and the chart must be a
// whole document whatever the log, the title and the name held.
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
    if (size < 3) return 0;
    const std::size_t chunk = 1 + data[0] % 97;
    std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const auto take = [&rest](std::size_t length) {
        const std::string_view part = rest.substr(0, length);
        rest.remove_prefix(part.size());
        return std::string(part);
    };
    ChartOptions options;
    options.title = take(data[1] % 64);
    options.value_label = options.title;
    std::vector<ChartSeries> series(2);
    series[0].name = take(data[2] % 64);
    series[1].name = "an empty log";
    const std::string_view bytes = rest;

    LogReader reader([&series](const Record& record) { series[0].digest.add(record); });
    reader.on_off_scale([&series](Seconds stamp) { series[0].off_scale.add(stamp); });
    for (std::size_t at = 0; at < bytes.size(); at += chunk) reader.feed(bytes.substr(at, chunk));
    reader.finish();
    series[0].skipped = reader.skipped();
    if (reader.records() != series[0].digest.count()) std::abort();
    if (series[0].off_scale.count() > series[0].skipped) std::abort();

    if (series[0].digest.count() > 0) {
        const std::string svg = render_chart(series, options);
        if (svg.find("<svg") == std::string::npos || svg.find("</svg>") == std::string::npos) std::abort();
    }
    return 0;
}
