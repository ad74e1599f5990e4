// airlog-plot's page on any bytes: the input's first bytes give the title
// and a log's name (each up to a zero byte), the rest is a log fed to the
// reader, and the page is written. Nothing may crash or hang, and neither the
// names nor the records may open or close an element of their own: the page
// keeps exactly its three scripts and one title, and the records' data holds
// nothing but numbers and base64.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "plot/html_page.hpp"
#include "plot/log_reader.hpp"

namespace {

std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

/// The next piece of the input, up to a zero byte (which is dropped).
std::string_view take(std::string_view& input) {
    const std::size_t end = input.find('\0');
    const std::string_view piece = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace airlog::plot;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string title(take(input));

    std::vector<ChartSeries> series(1);
    series[0].name = std::string(take(input));
    std::vector<std::vector<Record>> records(1);
    LogReader reader([&](const Record& record) {
        series[0].digest.add(record);
        records[0].push_back(record);
    });
    reader.feed(input);
    reader.finish();
    series[0].skipped = reader.skipped();

    ChartOptions options;
    options.title = title;
    const std::string page = render_page(series, records, options);
    if (count(page, "<script") != 3 || count(page, "</script") != 3 || count(page, "<title") != 1 ||
        count(page, "</title") != 1)
        std::abort();
    constexpr std::string_view kData = "id=\"records\">";
    const std::size_t from = page.find(kData);
    const std::size_t to = page.find("</script>", from);
    if (from == std::string::npos || to == std::string::npos) std::abort();
    for (std::size_t i = from + kData.size(); i < to; ++i) {
        const char c = page[i];
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!plain && std::string_view("+/=,:{}[]\"-.").find(c) == std::string_view::npos) std::abort();
    }
    return 0;
}
