// The page's data: the coarser copies of a log, where its lines break, the
// base64 that carries them, and the page's markup around names and titles.
// What the page's script makes of it is tested in a browser (tests/e2e).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plot/html_page.hpp"

namespace airlog::plot {
namespace {

/// `count` records `spacing` seconds apart from 2026-01-01, their means
/// scattered between 6.8 and 7.8; record `spike` stands far above them.
std::vector<Record> wave(std::size_t count, Seconds spacing, std::size_t spike) {
    std::vector<Record> records;
    const Seconds start = seconds_from_civil({2026, 1, 1, 0, 0, 0});
    for (std::size_t i = 0; i < count; ++i)
        records.push_back({start + static_cast<Seconds>(i) * spacing, 6.8 + static_cast<double>(i * 7919 % 1009) / 1000});
    records[spike].mean = 99.5;
    return records;
}

/// What a copy must keep of each stretch, found the plain way.
std::set<std::uint32_t> expected_kept(const std::vector<Record>& records, Seconds width) {
    std::set<std::uint32_t> kept;
    std::size_t begin = 0;
    auto close = [&](std::size_t end) {
        std::size_t low = begin, high = begin;
        for (std::size_t i = begin; i < end; ++i) {
            if (records[i].mean < records[low].mean) low = i;
            if (records[i].mean > records[high].mean) high = i;
        }
        for (std::size_t i : {begin, low, high, end - 1}) kept.insert(static_cast<std::uint32_t>(i));
    };
    for (std::size_t i = 1; i < records.size(); ++i) {
        const Seconds a = floor_div(records[i - 1].time - records[0].time, width);
        const Seconds b = floor_div(records[i].time - records[0].time, width);
        if (a != b || records[i].time < records[i - 1].time) {
            close(i);
            begin = i;
        }
    }
    close(records.size());
    return kept;
}

TEST(PageLevels, EachCopyKeepsTheFirstLowestHighestAndLastOfEveryStretch) {
    // A clock set back by two hours in the middle: the stretches on either
    // side of it stay apart, though their times overlap.
    std::vector<Record> records = wave(300000, 360, 51234);
    for (std::size_t i = 50000; i < records.size(); ++i) records[i].time -= 2 * kHour;

    const std::vector<PageLevel> levels = page_levels(records, 360);
    ASSERT_GE(levels.size(), 3u);
    EXPECT_EQ(levels.front().width, 16 * 360);
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const PageLevel& level = levels[k];
        if (k > 0) {
            EXPECT_EQ(level.width, 4 * levels[k - 1].width);
            EXPECT_LT(level.indices.size(), levels[k - 1].indices.size());
        }
        const std::set<std::uint32_t> expected = expected_kept(records, level.width);
        EXPECT_EQ(std::set<std::uint32_t>(level.indices.begin(), level.indices.end()), expected) << level.width;
        EXPECT_TRUE(std::is_sorted(level.indices.begin(), level.indices.end()));
        EXPECT_EQ(std::adjacent_find(level.indices.begin(), level.indices.end()), level.indices.end());
        // The spike, and both sides of the step back, at every resolution.
        for (std::uint32_t must : {51234u, 49999u, 50000u})
            EXPECT_TRUE(std::binary_search(level.indices.begin(), level.indices.end(), must)) << level.width;
    }
    EXPECT_LE(levels.back().indices.size(), kCoarsestPoints);
    EXPECT_GT(levels[levels.size() - 2].indices.size(), kCoarsestPoints);
}

TEST(PageLevels, NoneForShortLogsAndNoUselessCopies) {
    EXPECT_TRUE(page_levels(wave(kCoarsestPoints, 360, 5), 360).empty());
    EXPECT_TRUE(page_levels({}, 0).empty());
    // Every stamp the same: no stretch can gather more than one run of them
    // apart, and the copies end at once rather than for ever.
    std::vector<Record> same(40000, Record{0, 1.0});
    for (std::size_t i = 0; i < same.size(); ++i) same[i].mean = static_cast<double>(i % 13);
    const std::vector<PageLevel> levels = page_levels(same, 0);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_LE(levels[0].indices.size(), 4u);
    // Bursts of records far apart, with a spacing of one second inside them:
    // the copies coarsen until they are small.
    std::vector<Record> bursts;
    for (int b = 0; b < 20; ++b)
        for (int i = 0; i < 2000; ++i) bursts.push_back({b * 400 * kDay + i, static_cast<double>(i % 7)});
    const std::vector<PageLevel> coarse = page_levels(bursts, 1);
    ASSERT_FALSE(coarse.empty());
    EXPECT_LE(coarse.back().indices.size(), kCoarsestPoints);
}

TEST(PageRuns, LinesBreakAtGapsAndWhereStampsGoBack) {
    struct Case {
        std::vector<Seconds> times;
        Seconds median;
        std::vector<std::uint32_t> starts;
    } cases[] = {
        {{0, 360, 720, 1080}, 360, {}},
        {{0, 360, 720, 720 + 3 * 360, 720 + 7 * 360}, 360, {4}},  // three spacings are no gap yet; seven are
        {{0, 360, 720, 360, 720}, 360, {3}},                      // the clock set back
        {{0, 0, 0}, 0, {}},
        {{10, 5, 0}, 0, {1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<Record> records;
        for (Seconds t : c.times) records.push_back({t, 1.0});
        EXPECT_EQ(run_starts(records, c.median), c.starts) << ::testing::PrintToString(c.times);
    }
}

/// An hour east of UTC, two from `spring` to `autumn` (instants).
class SummerTime final : public ZoneRules {
public:
    SummerTime(Seconds spring, Seconds autumn) : spring_(spring), autumn_(autumn) {}
    Seconds offset_at(Seconds instant) const override { return instant >= spring_ && instant < autumn_ ? 7200 : 3600; }

private:
    Seconds spring_, autumn_;
};

TEST(PageZone, TheOffsetsInForceOverTheRecordsEvenAcrossLongGaps) {
    const Seconds spring = seconds_from_civil({2026, 3, 29, 1, 0, 0});
    const Seconds autumn = seconds_from_civil({2026, 10, 25, 1, 0, 0});
    const SummerTime rules(spring, autumn);
    const LocalTime clock(rules);
    using Offsets = std::vector<std::pair<Seconds, Seconds>>;
    const Seconds march = seconds_from_civil({2026, 3, 28, 0, 0, 0});

    std::vector<Record> spaced;
    for (int i = 0; i < 1000; ++i) spaced.push_back({march + i * 360, 1.0});
    EXPECT_EQ(zone_offsets({spaced}, clock), (Offsets{{march, 3600}, {spring, 7200}}));
    // Two records a year apart: both changes between them; a log before
    // them all and an empty one change nothing.
    const Seconds january = seconds_from_civil({2026, 1, 1, 0, 0, 0});
    const std::vector<Record> apart = {{january, 1.0}, {january + 400 * kDay, 2.0}};
    EXPECT_EQ(zone_offsets({{}, apart, {{january + kDay, 1.0}}}, clock),
              (Offsets{{january, 3600}, {spring, 7200}, {autumn, 3600}}));
    // Stamps that go back across a change find it too.
    EXPECT_EQ(zone_offsets({{{spring + kHour, 1.0}, {spring - kHour, 1.0}}}, clock),
              (Offsets{{spring - kHour, 3600}, {spring, 7200}}));
    EXPECT_TRUE(zone_offsets({{}}, clock).empty());
}

TEST(PageData, Base64) {
    const std::map<std::string, std::string> cases = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},   {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\0", 3), "//4A"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(base64(bytes), text);
    EXPECT_EQ(base64(std::string("\0\0\0\0", 4)), "AAAAAA==");
}

ChartOptions titled(const std::string& title) {
    ChartOptions options;
    options.title = title;
    return options;
}

TEST(PagePage, TheChartsOptionsAndWhatTheLegendTellsApart) {
    // Nine logs: the ninth has the first colour again, with a dash pattern;
    // more than four go into columns.
    std::vector<ChartSeries> series(9);
    std::vector<std::vector<Record>> records(9, std::vector<Record>{{1000, 1.0}, {1360, 2.0}});
    for (ChartSeries& s : series)
        for (const Record& r : records[0]) s.digest.add(r);
    series[8].off_scale.add(1180);
    ChartOptions options = titled("t");
    options.value_label = "Tensione <V>";
    options.window.from = 900;
    options.layout.width = 1200;
    options.height = 600;
    const std::string page = render_page(series, records, options);
    EXPECT_NE(page.find("data-ylabel=\"Tensione &lt;V&gt;\" style=\"height: 600px\""), std::string::npos);
    EXPECT_NE(page.find("<main id=\"page\" style=\"max-width: 1200px\">"), std::string::npos);
    EXPECT_NE(page.find("<ul id=\"legend\" class=\"columns\">"), std::string::npos);
    EXPECT_NE(page.find("\"window\":[900,null]"), std::string::npos);
    EXPECT_NE(page.find("{\"n\":2,\"dash\":[7,4],\"off\":[1180],"), std::string::npos);
    EXPECT_EQ(page.find("{\"n\":2,\"dash\"", page.find("{\"n\":2,")), page.rfind("{\"n\":2,\"dash\""))
        << "only the ninth log is dashed";
}

TEST(PagePage, NamesAndTitlesCannotBreakTheMarkupAndNothingIsLoaded) {
    std::vector<ChartSeries> series(2);
    series[0].name = "lab </script><b>1</b> & 'più'";
    series[1].name = "empty.log";
    std::vector<std::vector<Record>> records(2);
    for (const Record& r : wave(10, 360, 3)) {
        series[0].digest.add(r);
        records[0].push_back(r);
    }
    const std::string page = render_page(series, records, titled("Lab <\"x\"> \xff"));
    EXPECT_EQ(page.find("<b>1"), std::string::npos);
    EXPECT_EQ(page.find("</script><b>"), std::string::npos);
    EXPECT_NE(page.find("lab &lt;/script&gt;&lt;b&gt;1&lt;/b&gt; &amp; &#39;più&#39;"), std::string::npos);
    EXPECT_NE(page.find("<title>Lab &lt;&quot;x&quot;&gt; \xef\xbf\xbd</title>"), std::string::npos);
    // A log without records is named, and cannot be toggled.
    EXPECT_NE(page.find("disabled><span class=\"swatch\"></span><span class=\"name\">empty.log"), std::string::npos);
    EXPECT_EQ(page.find("<script src"), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
    EXPECT_EQ(page.find("sourceMappingURL"), std::string::npos);
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
}

TEST(PagePage, ValuesTravelAsTenThousandthsOnlyWhenThatIsExact) {
    struct Case {
        double mean;
        const char* encoding;
    } cases[] = {
        {6.8583, "\"v4\":"}, {-214748.3647, "\"v4\":"}, {7, "\"v4\":"},
        {214748.3648, "\"v\":"}, {1e12, "\"v\":"}, {6.85831, "\"v\":"},
    };
    for (const Case& c : cases) {
        std::vector<ChartSeries> series(1);
        const std::vector<std::vector<Record>> records = {{{0, 1.0}, {360, c.mean}}};
        EXPECT_NE(render_page(series, records, titled("t")).find(c.encoding), std::string::npos) << c.mean;
    }
}

}  // namespace
}  // namespace airlog::plot
