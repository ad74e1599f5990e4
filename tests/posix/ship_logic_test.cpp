// airlog-ship's logic: the command line, the messages, the state's text and
// the follower of a log on real files (emptied, resumed, acknowledged out of
// order), with a time zone of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plot/time_zone.hpp"
#include "ship/local_time.hpp"
#include "ship/log_follower.hpp"
#include "ship/log_state.hpp"
#include "ship/options.hpp"
#include "ship/record_message.hpp"

namespace airlog::ship {
namespace {

namespace fs = std::filesystem;
using plot::Seconds;

/// Central Europe in 2026: summer time from 29 March to 25 October.
class Europe2026 final : public plot::ZoneRules {
public:
    Seconds offset_at(Seconds instant) const override {
        // Both bounds are 01:00 UTC on the two change days, the moment at which Central Europe
        // moves its clocks. The range is half-open, so the instant 1'792'890'000 itself already
        // has the winter offset of one hour.
        return instant >= 1'774'746'000 && instant < 1'792'890'000 ? 2 * plot::kHour : plot::kHour;
    }
};

TEST(ShipCommandLine, OptionsAndTheirFaults) {
    // The defaults describe a bare command line, so a row spells out only what its arguments
    // change. Rows with an error never have their host, port and TLS values looked at.
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: accepted
        std::string host = "localhost";
        int port = 1883;
        bool tls = false;
    } cases[] = {
        {{"lab"}, ""},
        {{"--broker", "mqtt.lab", "lab"}, "", "mqtt.lab", 1883},
        {{"--broker=mqtt.lab:1884", "lab"}, "", "mqtt.lab", 1884},
        {{"--broker", "[::1]:8883", "lab"}, "", "::1", 8883},
        {{"--tls", "lab"}, "", "localhost", 8883, true},
        {{"--cafile", "ca.pem", "lab"}, "", "localhost", 8883, true},
        {{"--broker", "h:1", "--tls", "lab"}, "", "h", 1, true},
        {{}, "name at least one log"},
        {{"--broker", "::1", "lab"}, "--broker needs"},
        {{"--broker", "h:0", "lab"}, "--broker needs"},
        {{"--broker", "h:", "lab"}, "--broker needs"},
        {{"--broker"}, "--broker needs"},
        {{"--password", "x", "lab"}, "never given on the command line"},
        {{"--password=x", "lab"}, "never given on the command line"},
        {{"--password-file", "p", "lab"}, "--password-file needs --user"},
        {{"--key", "k", "lab"}, "--cert and --key go together"},
        {{"--name", "a", "lab", "lab2"}, "once for each log"},
        {{"--name", "a/b", "lab"}, "holds a '/'"},
        {{"--name", "a+", "lab"}, "wildcard"},
        {{"--topic-prefix", "site/#", "lab"}, "--topic-prefix"},
        {{"--once=yes", "lab"}, "takes no value"},
        {{"--frobnicate", "lab"}, "unknown option --frobnicate"},
    };
    for (const Case& c : cases) {
        const CommandLine line = parse_command_line(c.args);
        std::string all;
        // The joined arguments serve as the failure message, since the rows have no names of their
        // own.
        for (const std::string& a : c.args) all += a + " ";
        if (c.error.empty()) {
            // This has to be an ASSERT, because the next lines dereference the options.
            ASSERT_TRUE(line.options) << all << line.error;
            EXPECT_EQ(line.options->host, c.host) << all;
            // The port is asked of broker_port() because it depends on more than --broker: without
            // a port it is 1883, or 8883 under TLS, while a given port wins even with TLS, as
            // "h:1" with --tls shows.
            EXPECT_EQ(line.options->broker_port(), c.port) << all;
            EXPECT_EQ(line.options->tls, c.tls) << all;
        } else {
            EXPECT_FALSE(line.options) << all;
            EXPECT_NE(line.error.find(c.error), std::string::npos) << all << ": " << line.error;
        }
    }
    // Two names need two logs. The "--" ends the options, so "-odd" counts as a log and not as an
    // unknown option.
    const CommandLine named = parse_command_line({"--name", "a", "--name", "b", "--", "-odd", "lab"});
    ASSERT_TRUE(named.options) << named.error;
    EXPECT_EQ(named.options->logs, (std::vector<std::string>{"-odd", "lab"}));
}

TEST(ShipCommandLine, DefaultStateFolder) {
    // The flag in the first argument decides before either folder is considered. Without it the
    // second argument is used if it is an absolute path, then the third; a relative path is passed
    // over just as a null one is.
    EXPECT_EQ(default_state_dir(true, "/x", "/home/u"), "/var/lib/airlog-ship");
    EXPECT_EQ(default_state_dir(false, "/x/state", "/home/u"), "/x/state/airlog-ship");
    EXPECT_EQ(default_state_dir(false, "relative", "/home/u"), "/home/u/.local/state/airlog-ship");
    EXPECT_EQ(default_state_dir(false, nullptr, "/home/u"), "/home/u/.local/state/airlog-ship");
    EXPECT_EQ(default_state_dir(false, nullptr, nullptr), "");
}

TEST(ShipTopics, NamesThatCanBeATopicLevel) {
    EXPECT_FALSE(topic_level_fault("lab-a"));
    // Spaces and UTF-8 letters are accepted; what is refused below is the empty name, wildcards,
    // broken UTF-8 and NUL.
    EXPECT_FALSE(topic_level_fault("Misure città"));
    EXPECT_TRUE(topic_level_fault(""));
    EXPECT_TRUE(topic_level_fault("a#"));
    EXPECT_TRUE(topic_level_fault("caf\xe9"));           // Latin-1, not UTF-8
    EXPECT_TRUE(topic_level_fault("\xc0\xaf"));          // an overlong '/'
    // The explicit length keeps the NUL and the 'b'; built from the literal alone, the string
    // would be just "a" and pass.
    EXPECT_TRUE(topic_level_fault(std::string("a\0b", 3)));
    EXPECT_EQ(record_topic("airlog", "lab-a"), "airlog/lab-a");
    EXPECT_EQ(last_topic("site/3", "lab-a"), "site/3/lab-a/last");
}

TEST(ShipMessage, RecordsAsJson) {
    // The record's time is already local: 14:03:22 is printed unchanged and the offset of 3600 s
    // only adds "+01:00".
    EXPECT_EQ(record_json("lab-a", {plot::seconds_from_civil({2026, 12, 20, 14, 3, 22}), 6.8583, {}}, 3600, 1234),
              R"({"instrument":"lab-a","time":"2026-12-20T14:03:22+01:00","mean":6.8583,"seq":1234})");
    // An offset of -12600 s is -03:30, so the sign has to cover the minutes as well as the hours.
    // The small mean stays in plain decimals, without an exponent.
    EXPECT_EQ(record_json("a\"b\\c\x01", {0, -0.0006, {}}, -12600, 1),
              R"({"instrument":"a\"b\\c\u0001","time":"1970-01-01T00:00:00-03:30","mean":-0.0006,"seq":1})");
    EXPECT_EQ(record_json("x", {0, 1e20, {}}, 0, 2),
              R"({"instrument":"x","time":"1970-01-01T00:00:00+00:00","mean":100000000000000000000,"seq":2})");

    // The trailing carriage return must not reach the text, as the JSON below shows. The offset
    // there, 20700 s, is 5 h 45 min.
    const auto overflow = overflow_record("2026-12-20 14:03:22 , ***************\r");
    ASSERT_TRUE(overflow);
    EXPECT_EQ(record_json("x", *overflow, 20700, 3),
              R"({"instrument":"x","time":"2026-12-20T14:03:22+05:45","mean":null,"text":"***************","seq":3})");
    // The refused lines have, in turn, no asterisks, a month 13, no time, a character among the
    // asterisks, and no comma.
    for (const char* line : {"2026-12-20 14:03:22 , ", "2026-13-20 14:03:22 , ***", "junk , ***",
                             "2026-12-20 14:03:22 , **x", "2026-12-20 14:03:22 ***"})
        EXPECT_FALSE(overflow_record(line)) << line;
}

TEST(ShipState, TextRoundTripAndDamage) {
    LogState state;
    state.log = "/srv/lab a/air-voltage.log";
    // The first line holds a percent sign, a control byte and a byte that is not UTF-8, so the
    // round trip depends on the escaping.
    state.identity = {2049, 123456789, "2026-12-20 14:03:22 , 6.8583 100% \x01\xff"};
    state.position = 6000000;
    state.seq = 200000;
    state.instant = 1797772522;
    const std::string text = format_state(state);
    EXPECT_EQ(parse_state(text), state);
    // A missing instant and an empty first line must also survive, each distinct from damage.
    state.instant.reset();
    state.identity.first_line.clear();
    EXPECT_EQ(parse_state(format_state(state)), state);

    EXPECT_FALSE(parse_state(""));
    EXPECT_FALSE(parse_state(text.substr(0, text.size() - 1)));  // cut short
    // Only the first line is exchanged; everything from its line feed on stays valid, so the
    // refusal can come from nothing but the version.
    EXPECT_FALSE(parse_state("airlog-ship state 9" + text.substr(text.find('\n'))));
    std::string bad_number = text;
    // The 16 characters are exactly "position 6000000". The number reader must refuse "6e6" and
    // not stop after the 6.
    bad_number.replace(bad_number.find("position 6000000"), 16, "position 6e6");
    EXPECT_FALSE(parse_state(bad_number));
    std::string bad_escape = text;
    // "%25" is the escaped percent sign of the first line; G is no hexadecimal digit.
    bad_escape.replace(bad_escape.find("%25"), 3, "%G5");
    EXPECT_FALSE(parse_state(bad_escape));

    const std::string name = state_file_name("lab a/../x", "/srv/lab/air-voltage.log");
    EXPECT_EQ(name.find('/'), std::string::npos);
    // rfind() from position 0 tests for a prefix. The slash and the space have become underscores,
    // while dots inside the name stay.
    EXPECT_EQ(name.rfind("lab_a_.._x-", 0), 0u) << name;
    EXPECT_EQ(name, state_file_name("lab a/../x", "/srv/lab/air-voltage.log"));
    // The log's path goes into the file name too, so two logs shipped under one name keep separate
    // states.
    EXPECT_NE(name, state_file_name("lab a/../x", "/srv/lab2/air-voltage.log"));
    EXPECT_EQ(state_file_name(".hidden", "/a").front(), '_');
    // A name of 300 characters has to be cut so that the whole file name is at most 87 long.
    EXPECT_LE(state_file_name(std::string(300, 'n'), "/a").size(), 64u + 1 + 16 + 6);
}

TEST(ShipState, IsoTimesWithTheirOffsets) {
    // The stamp is a wall-clock time, so the offsets below change only the suffix and never the
    // 01:59:59.
    const Seconds stamp = plot::seconds_from_civil({2026, 3, 29, 1, 59, 59});
    EXPECT_EQ(format_iso8601(stamp, 3600), "2026-03-29T01:59:59+01:00");
    EXPECT_EQ(format_iso8601(stamp, 0), "2026-03-29T01:59:59+00:00");
    EXPECT_EQ(format_iso8601(stamp, -9 * 3600 - 30 * 60), "2026-03-29T01:59:59-09:30");
    EXPECT_EQ(format_iso8601(stamp, 14 * 3600), "2026-03-29T01:59:59+14:00");
}

/// A log in a scratch folder, and a follower of it that records every
/// message it is handed.
class FollowerTest : public ::testing::Test {
protected:
    FollowerTest() {
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp() writes the folder's real name over the X's, hence a modifiable string. An
        // empty TMPDIR counts as unset.
        std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/ship-follow-XXXXXX";
        folder_ = ::mkdtemp(pattern.data());
        log_ = (folder_ / "air-voltage.log").string();
    }
    ~FollowerTest() override { fs::remove_all(folder_); }

    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the follower looks. Binary mode keeps byte positions exact.
    void append(const std::string& text) { std::ofstream(log_, std::ios::binary | std::ios::app) << text; }
    // This truncates the same file rather than replacing it, so the follower cannot tell a new
    // start by a new file.
    void empty() { std::ofstream(log_, std::ios::binary | std::ios::trunc); }

    std::unique_ptr<LogFollower> follower(std::optional<LogState> saved = std::nullopt, bool from_end = false) {
        return std::make_unique<LogFollower>(log_, "lab", clock_, saved, from_end);
    }

    /// Looks and takes every message ready; gives their seq and time.
    static std::vector<std::string> take_all(LogFollower& f) {
        std::vector<std::string> taken;
        f.look();
        while (f.ready()) {
            const Outgoing out = f.take();
            // The 8 skips over the key and its opening quote; 25 is the length of a time with its
            // offset, such as 2026-12-20T08:00:00+01:00.
            const std::size_t at = out.json.find("\"time\":\"") + 8;
            taken.push_back(std::to_string(out.seq) + " " + out.json.substr(at, 25));
        }
        return taken;
    }

    // The zone must be declared before the clock, which is built from it; members are constructed
    // in this order.
    Europe2026 zone_;
    plot::LocalTime clock_{zone_};
    fs::path folder_;
    std::string log_;
};

TEST_F(FollowerTest, AcknowledgementsAdvanceTheStateOverTheFirstOnesOnly) {
    append("2026-12-20 08:00:00 , 1.0\r\n2026-12-20 08:06:00 , 2.0\r\n2026-12-20 08:12:00 , 3.0\r\n");
    auto f = follower();
    EXPECT_EQ(take_all(*f), (std::vector<std::string>{"1 2026-12-20T08:00:00+01:00", "2 2026-12-20T08:06:00+01:00",
                                                      "3 2026-12-20T08:12:00+01:00"}));
    // Clears the mark of a change, so that what state_changed() says next comes from the
    // acknowledgements alone.
    f->state_saved();
    f->acknowledged(2);
    EXPECT_FALSE(f->state_changed());
    EXPECT_EQ(f->state().position, 0u);
    f->acknowledged(1);
    EXPECT_TRUE(f->state_changed());
    // Each line is 27 bytes. Acknowledging 1 fills the gap before 2, so the position jumps over
    // both lines to 54 and the seq to 2.
    EXPECT_EQ(f->state().position, 54u);
    EXPECT_EQ(f->state().seq, 2u);
    f->acknowledged(3);
    EXPECT_EQ(f->state().position, 81u);
    EXPECT_EQ(f->state().identity.first_line, "2026-12-20 08:00:00 , 1.0");
    EXPECT_NE(f->take_last().value_or("").find("\"seq\":3}"), std::string::npos);
    EXPECT_FALSE(f->take_last());  // handed out once

    // A new run from that state sends only what came after.
    const LogState saved = f->state();
    append("2026-12-20 08:18:00 , 4.0\r\n");
    auto again = follower(saved);
    EXPECT_EQ(take_all(*again), (std::vector<std::string>{"4 2026-12-20T08:18:00+01:00"}));
}

TEST_F(FollowerTest, ALogBegunAgainIsSentFromItsStart) {
    append("2026-12-20 08:00:00 , 1.0\r\n2026-12-20 08:06:00 , 2.0\r\n");
    auto f = follower();
    take_all(*f);
    f->acknowledged(1);
    f->acknowledged(2);
    LogState saved = f->state();
    empty();
    // The new text is 81 bytes, longer than the 54 already read, so the file's size does not show
    // that it began again; its first line does.
    append("2026-12-21 09:00:00 , 5.0\r\n2026-12-21 09:06:00 , 6.0\r\n2026-12-21 09:12:00 , 7.0\r\n");
    f->look();  // notices, and starts anew once nothing is in flight
    EXPECT_EQ(take_all(*f).size(), 3u);
    EXPECT_EQ(f->take_notes().size(), 1u);

    // The same, found at the start of a run: the saved state is another log's.
    auto next = follower(saved);
    const auto taken = take_all(*next);
    ASSERT_EQ(taken.size(), 3u);
    // The saved seq of 2 is dropped along with the position, so numbering starts again at 1.
    EXPECT_EQ(taken[0], "1 2026-12-21T09:00:00+01:00");
    EXPECT_NE(next->take_notes().at(0).find("not the log shipped before"), std::string::npos);
}

TEST_F(FollowerTest, FromTheEndAndAcrossTheAutumnHour) {
    append("2026-10-25 01:54:00 , 1.0\r\n2026-10-25 02:00:00 , 2.0\r\n");
    auto f = follower(std::nullopt, true);
    EXPECT_TRUE(take_all(*f).empty());
    // The two lines passed over still count, which is why the next message has seq 3.
    EXPECT_EQ(f->state().seq, 2u);
    // The clock goes back at 03:00 summer time: 02:54 then 02:00 again.
    append("2026-10-25 02:54:00 , 3.0\r\n2026-10-25 02:00:00 , 4.0\r\n2026-10-25 02:06:00 , 5.0\r\n");
    // 02:00 comes after 02:54 in the log, so it can only be the second 02:00, and from there on
    // the offset is +01:00.
    EXPECT_EQ(take_all(*f), (std::vector<std::string>{"3 2026-10-25T02:54:00+02:00", "4 2026-10-25T02:00:00+01:00",
                                                      "5 2026-10-25T02:06:00+01:00"}));
    // A restart in the repeated hour goes on with the second pass.
    f->acknowledged(3);
    f->acknowledged(4);
    // Record 5 was taken but not acknowledged, so it is sent again under the same seq. Its 02:06
    // alone is ambiguous; only the instant kept in the state puts it after the second 02:00.
    auto again = follower(f->state());
    EXPECT_EQ(take_all(*again), (std::vector<std::string>{"5 2026-10-25T02:06:00+01:00"}));
}

}  // namespace
}  // namespace airlog::ship
