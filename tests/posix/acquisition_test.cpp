// MAIN from the questions to the log: the real serial link on a
// pseudo-terminal, real files in a temporary directory, the console kept in
// memory, and a clock whose pauses take no time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "acquisition/line_reader.hpp"
#include "acquisition/main_routine.hpp"
#include "console/keyboard.hpp"
#include "link/file_access.hpp"
#include "support/posix/pty_pair.hpp"
#include "support/posix/small_disk.hpp"
#include "support/recording_console.hpp"

namespace airlog::acquisition {
namespace {

using airlog::testing::PtyPair;
using airlog::testing::RecordingConsole;
using airlog::testing::ScopedPortDevice;
namespace fs = std::filesystem;

/// Real time, but a pause passes at once: the counter jumps by the sleep.
class QuickClock final : public Clock {
public:
    LocalStamp local_now() override { return readings ? readings() : LocalStamp{{2024, 5, 17}, {14, 3, 22}}; }
    /// The clock's readings, when they are to change.
    std::function<LocalStamp()> readings;
    std::uint32_t tick_ms() override {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() +
                                          skipped_.load());
    }
    void sleep_ms(int ms) override { skipped_ += ms; }

private:
    std::atomic<std::int64_t> skipped_{0};
};

/// A console whose keyboard also gets keys from the test while the program
/// works: `when` is asked at every look at the input.
class ScriptedConsole : public RecordingConsole {
public:
    std::function<void(ScriptedConsole&)> when;
    bool has_input() override {
        if (when) when(*this);
        return RecordingConsole::has_input();
    }
    bool shows(const std::string& text) const {
        for (int r = 0; r < rows; ++r)
            if (row_text(r).find(text) != std::string::npos) return true;
        return false;
    }
};

/// The instrument: sends one line again and again until stopped. Its writes
/// never block: once the program has closed the port nobody reads, and a
/// blocked write would keep the thread, and the test, from ending.
class Instrument {
public:
    Instrument(PtyPair& pty, std::string line) : pty_(pty), line_(std::move(line)) {
        flags_ = ::fcntl(pty_.master_fd(), F_GETFL);
        ::fcntl(pty_.master_fd(), F_SETFL, flags_ | O_NONBLOCK);
        thread_ = std::thread([this] {
            std::size_t sent = 0;  // of the current line
            while (!stop_) {
                if (pty_.waiting() >= 2000) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                const ssize_t n = ::write(pty_.master_fd(), line_.data() + sent, line_.size() - sent);
                if (n > 0) {
                    sent = (sent + static_cast<std::size_t>(n)) % line_.size();
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    return;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    ~Instrument() {
        stop_ = true;
        thread_.join();
        ::fcntl(pty_.master_fd(), F_SETFL, flags_);
    }

private:
    PtyPair& pty_;
    std::string line_;
    int flags_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class AcquisitionTest : public ::testing::Test {
protected:
    AcquisitionTest() : previous_(fs::current_path()) {
        char pattern[] = "/tmp/airlog-acq-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        fs::current_path(dir_);
        serial_devices_ = link::make_serial_platform();
        serial_ = std::make_unique<link::SerialLink>(*serial_devices_);
        console_ = std::make_unique<console::Console>(screen_);
        reports_ = std::make_unique<console::Reports>(*console_);
        console_->keyboard().set_cancel_handler([this] { reports_->report_cancel(); });
        screen_.stderr_console = false;
    }
    ~AcquisitionTest() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    /// Runs the program with the two answers typed ahead; gives its exit status.
    int run(const std::string& port_answer, const std::string& log_answer) {
        EXPECT_EQ(console_->start(), console::StartResult::ok);
        screen_.type(port_answer + "\r" + log_answer + "\r");
        Services services{*console_, *reports_, *serial_, clock_};
        return run_program(services);
    }

    static std::string read(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    static void write(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }

    /// Presses Esc once `count` records have been shown.
    void esc_after_records(int count) {
        screen_.when = [this, count, pressed = false](ScriptedConsole& c) mutable {
            int shown = 0;
            for (int r = 0; r < c.rows; ++r) shown += c.row_text(r).ends_with("..... <ESC> Per uscire");
            if (!pressed && shown >= count) {
                pressed = true;
                c.press(console::key::kEsc);
            }
        };
    }

    fs::path previous_;
    fs::path dir_;
    ScriptedConsole screen_;
    QuickClock clock_;
    std::unique_ptr<link::SerialPlatform> serial_devices_;
    std::unique_ptr<link::SerialLink> serial_;
    std::unique_ptr<console::Console> console_;
    std::unique_ptr<console::Reports> reports_;
};

const std::string kRecord = "2024-05-17 14:03:22 , -3.0000";

TEST_F(AcquisitionTest, RecordOnTheConsoleAndInTheLogThenEsc) {
    PtyPair pty;
    ScopedPortDevice device(5, pty.slave_path());
    write("air-voltage.log", "old\r\n");
    Instrument instrument(pty, "-3\r\n");
    esc_after_records(2);
    EXPECT_EQ(run("5", "1"), 0);
    EXPECT_EQ(screen_.row_text(7), kRecord + "        ..... <ESC> Per uscire");
    EXPECT_EQ(screen_.row_text(8), kRecord + "        ..... <ESC> Per uscire");
    // Answer 1 emptied the log; each record adds its line and CR LF only.
    EXPECT_EQ(read("air-voltage.log"), kRecord + "\r\n" + kRecord + "\r\n");
    EXPECT_EQ(screen_.stderr_bytes, "");
    EXPECT_TRUE(serial_->open(5)) << "the port was closed at the end";
}

TEST_F(AcquisitionTest, LogAnswerAndExistingLog) {
    // Each run ends with Esc as soon as the reader looks at the keyboard,
    // after the log's preparation. Without a port (a mistyped number, a
    // device that is not there) the log is never touched.
    struct Case {
        bool exists;
        const char* answer;
        const char* log_after;
    } cases[] = {
        {false, "0", ""},        {false, "'1'", ""},      {true, "0", "old\r\n"},
        {true, "2", "old\r\n"},  {true, "", "old\r\n"},   {true, "1", ""},
        {true, "1.0", ""},       {true, "2-1", ""},
    };
    PtyPair pty;
    Instrument instrument(pty, "7\r\n");
    for (const bool port_works : {true, false}) {
        ScopedPortDevice device(5, port_works ? pty.slave_path() : "/no/airlog");
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(port_works ? "" : "no port, ") + (c.exists ? "existing log, answer " : "no log, answer ") + c.answer);
            fs::remove("air-voltage.log");
            if (c.exists) write("air-voltage.log", "old\r\n");
            ScriptedConsole fresh;
            fresh.stderr_console = false;
            fresh.when = [](ScriptedConsole& s) {
                if (s.input.empty() && s.shows("per crearne uno nuovo:")) s.press(console::key::kEsc);
            };
            console::Console console(fresh);
            console::Reports reports(console);
            ASSERT_EQ(console.start(), console::StartResult::ok);
            fresh.type(std::string("5\r") + c.answer + "\r");
            Services services{console, reports, *serial_, clock_};
            EXPECT_EQ(run_program(services), port_works ? 0 : 1);
            if (port_works) {
                ASSERT_TRUE(fs::exists("air-voltage.log"));
                EXPECT_EQ(read("air-voltage.log"), c.log_after);
            } else {
                EXPECT_TRUE(fresh.shows("Impossibile aprire la porta seriale 5 (/no/airlog): No such file or directory"));
                EXPECT_EQ(fs::exists("air-voltage.log"), c.exists);
                if (c.exists) {
                    EXPECT_EQ(read("air-voltage.log"), "old\r\n");
                }
            }
        }
    }
}

TEST_F(AcquisitionTest, TextLogAnswerWithAnExistingLogIsAnArgumentError) {
    write("air-voltage.log", "old\r\n");
    screen_.when = [](ScriptedConsole& c) {
        if (c.shows("Argument error") && c.input.empty()) c.press(console::key::kEnter);
    };
    ScopedPortDevice device(5, "/no/airlog");
    EXPECT_EQ(run("5", "'1'"), 1);
    EXPECT_EQ(screen_.stderr_bytes, "\r\nError BASE/1070  Argument error: ==\r\nCalled from MAIN(24)  ");
    EXPECT_EQ(read("air-voltage.log"), "old\r\n");
    EXPECT_FALSE(screen_.shows("Impossibile")) << "the port is not touched";
}

TEST_F(AcquisitionTest, PortThatCannotBeOpenedEndsWithItsReason) {
    struct Case {
        const char* answer;
        const char* line;
    } cases[] = {
        {"5", "Impossibile aprire la porta seriale 5 (/no/airlog): No such file or directory"},
        {"COM3x", nullptr},  // a name: the error box, not this line
        {"'abc'", "Impossibile aprire la porta seriale 'abc': numero di porta non valido"},
        {"257", "Impossibile aprire la porta seriale 257: numero di porta non valido"},
        {"1/0", "Impossibile aprire la porta seriale 1/0: numero di porta non valido"},
        {"5.9", "Impossibile aprire la porta seriale 5 (/no/airlog): No such file or directory"},
        {" ", "Impossibile aprire la porta seriale: numero di porta mancante"},
    };
    ScopedPortDevice device(5, "/no/airlog");
    for (const auto& c : cases) {
        if (!c.line) continue;
        SCOPED_TRACE(c.answer);
        ScriptedConsole fresh;
        console::Console console(fresh);
        console::Reports reports(console);
        ASSERT_EQ(console.start(), console::StartResult::ok);
        fresh.type(std::string(c.answer) + "\r0\r");
        Services services{console, reports, *serial_, clock_};
        EXPECT_EQ(run_program(services), 1);
        EXPECT_EQ(fresh.row_text(7), c.line);
    }
}

TEST_F(AcquisitionTest, APortHeldByAnotherProgramIsSaidSo) {
    PtyPair pty;
    ScopedPortDevice device(5, pty.slave_path());
    write("air-voltage.log", "old\r\n");
    auto other_devices = link::make_serial_platform();
    link::SerialLink other(*other_devices);
    ASSERT_TRUE(other.open(5));
    EXPECT_EQ(run("5", "1"), 1);
    // With a device's name the line would not fit the row: the name goes.
    EXPECT_EQ(screen_.row_text(7), "Impossibile aprire la porta seriale 5: porta gi\u00E0 in uso da un altro programma");
    EXPECT_EQ(read("air-voltage.log"), "old\r\n") << "answer 1 empties the log only once the port works";
}

TEST_F(AcquisitionTest, ASecondLoggerInTheSameFolderIsRefusedBeforeItTouchesAnything) {
    PtyPair pty;
    ScopedPortDevice device(5, pty.slave_path());
    write("air-voltage.log", "old\r\n");
    link::DirectoryClaim first;
    ASSERT_EQ(first.take(), link::DirectoryClaim::Outcome::held);
    EXPECT_EQ(run("5", "1"), 1);
    EXPECT_EQ(screen_.row_text(7), "Un altro airlog registra gi\u00E0 su air-voltage.log in questa cartella");
    EXPECT_EQ(read("air-voltage.log"), "old\r\n");
    auto other_devices = link::make_serial_platform();
    link::SerialLink other(*other_devices);
    EXPECT_TRUE(other.open(5)) << "the port was not kept";
}

TEST_F(AcquisitionTest, ADeviceThatComesBackUnderItsNameGoesOnWithTheSameRecord) {
    // Port 5 is a link, re-pointed from one pseudo-terminal to another as a
    // by-id link follows an adapter that was plugged in again.
    auto first = std::make_unique<PtyPair>();
    PtyPair second;
    const std::string port_link = (dir_ / "instrument").string();
    fs::create_symlink(first->slave_path(), port_link);
    ScopedPortDevice device(5, port_link);
    // Readings of 1: a cut line glued to the next would read 11 or more.
    // The first device sends 100 of them and the start of one more, then
    // hangs up once the reader has taken every byte.
    std::string before;
    for (int i = 0; i < 100; ++i) before += "1\r\n";
    before += "1";
    bool sent = false;
    bool dropped = false;
    bool repointed = false;
    std::unique_ptr<Instrument> after;
    screen_.when = [&](ScriptedConsole& c) {
        const auto routines = console_->routines().innermost_first();
        if (routines.empty() || routines.front().name != "LEGGEDASERIALE") return;  // not set up yet
        if (!sent) {
            sent = true;
            // Nothing reads while this runs: the send sees every byte arrive.
            first->send(before);
        }
        if (!dropped && first->waiting() == 0) {
            dropped = true;
            first.reset();  // hung up: the device node goes
        }
        if (dropped && !repointed && c.shows(") non risponde: dispositivo scollegato")) {
            repointed = true;
            fs::remove(port_link);
            fs::create_symlink(second.slave_path(), port_link);
        }
        if (repointed && !after && c.shows(") di nuovo collegata"))
            after = std::make_unique<Instrument>(second, "1\r\n");
        int records = 0;
        for (int r = 0; r < c.rows; ++r) records += c.row_text(r).ends_with("<ESC> Per uscire");
        if (records == 1 && c.input.empty()) c.press(console::key::kEsc);
    };
    EXPECT_EQ(run("5", "1"), 0);
    after.reset();
    EXPECT_EQ(read("air-voltage.log"), "2024-05-17 14:03:22 , 1.0000\r\n");
    int lost = 0;
    int back = 0;
    for (int r = 0; r < screen_.rows; ++r) {
        // The link's path is long: the rows fit the screen with the start of
        // it cut off.
        const std::string row = screen_.row_text(r);
        const bool port = row.starts_with("Porta seriale 5 (") && row.size() <= 80;
        lost += port && row.ends_with(port_link.substr(port_link.size() - 10) + ") non risponde: dispositivo scollegato");
        back += port && row.ends_with(port_link.substr(port_link.size() - 10) + ") di nuovo collegata");
    }
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(back, 1);

}

TEST_F(AcquisitionTest, AFullDiskKeepsOnlyWholeLinesAndTheWaitingRecordsFollowLater) {
    testing::SmallDisk disk(64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
    fs::current_path(disk.path());
    // The log ends 10 bytes before the end of a page of the disk, so the
    // first record is cut short there rather than refused outright.
    std::string old;
    for (int i = 0; i < 40; ++i) old += std::string(100, '0') + "\r\n";
    old += "0000\r\n";
    write("air-voltage.log", old);
    const std::string filler = disk.fill();
    PtyPair pty;
    ScopedPortDevice device(5, pty.slave_path());
    Instrument instrument(pty, "-3\r\n");
    screen_.when = [&](ScriptedConsole& c) {
        int records = 0;
        for (int r = 0; r < c.rows; ++r) records += c.row_text(r).ends_with("<ESC> Per uscire");
        // Space comes back after two records that could not be stored.
        if (records == 2 && fs::exists(filler)) fs::remove(filler);
        if (records == 3 && c.input.empty()) c.press(console::key::kEsc);
    };
    const int status = run("5", "0");
    const std::string log = read("air-voltage.log");
    fs::current_path(dir_);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(log, old + kRecord + "\r\n" + kRecord + "\r\n" + kRecord + "\r\n");
    const std::string warning = "Attenzione: dato non salvato su air-voltage.log (No space left on device)";
    EXPECT_EQ(screen_.row_text(8), warning);
    EXPECT_EQ(screen_.row_text(10), warning);
    EXPECT_EQ(screen_.row_text(11), kRecord + "        ..... <ESC> Per uscire");
    EXPECT_EQ(screen_.row_text(12), "Salvati su air-voltage.log 2 dati in attesa");
}

TEST_F(AcquisitionTest, CancelDuringTheAcquisitionNamesTheReaderAndMain) {
    PtyPair pty;
    ScopedPortDevice device(5, pty.slave_path());
    Instrument instrument(pty, "12\r\n");
    int looks = 0;
    screen_.when = [&looks](ScriptedConsole& c) {
        if (++looks == 200) c.press(console::key::kAltC);
    };
    EXPECT_EQ(run("5", "1"), 0);
    EXPECT_EQ(screen_.stderr_bytes, "\r\nCancelled at: LEGGEDASERIALE (77) in airlog\r\nMAIN (35) in airlog\r\n");
    EXPECT_EQ(read("air-voltage.log"), "") << "no record for the unfinished cycle";
}

TEST_F(AcquisitionTest, LogRemovedWhileRunningIsCreatedAgain) {
    PtyPair pty;
    ScopedPortDevice device(5, pty.slave_path());
    Instrument instrument(pty, "-3\r\n");
    bool removed = false;
    screen_.when = [&](ScriptedConsole& c) {
        const bool first = c.row_text(7).ends_with("Per uscire");
        if (first && !removed) {
            removed = true;
            fs::remove("air-voltage.log");
        }
        if (c.row_text(8).ends_with("Per uscire") && c.input.empty()) c.press(console::key::kEsc);
    };
    EXPECT_EQ(run("5", "0"), 0);
    EXPECT_TRUE(removed);
    EXPECT_EQ(read("air-voltage.log"), kRecord + "\r\n");
}

TEST_F(AcquisitionTest, RecordThatCannotBeStoredIsShownAndAnnounced) {
    PtyPair pty;
    ScopedPortDevice device(5, pty.slave_path());
    Instrument instrument(pty, "-3\r\n");
    fs::create_directory("air-voltage.log");
    esc_after_records(1);
    run("5", "0");
    EXPECT_EQ(screen_.row_text(7), kRecord + "        ..... <ESC> Per uscire");
    EXPECT_EQ(screen_.row_text(8), "Attenzione: dato non salvato su air-voltage.log (Is a directory)");
}

TEST_F(AcquisitionTest, EveryEndStoresTheWaitingRecordsOrListsThemAndSaysSo) {
    // One record shown and not stored (a folder stands in the log's place);
    // then the end, with the log's place freed just before it or not.
    struct Case {
        const char* name;
        int key;  // 0: an end from outside (a signal, the console closed)
        bool freed;
        int status;
        std::string stderr_after_reports;
        bool listed_on_screen;
    };
    const std::string listing = "\r\nAttenzione: 1 dato non salvato su air-voltage.log:\r\n" + kRecord + "\r\n";
    const Case cases[] = {
        {"Esc", console::key::kEsc, false, 1, listing, true},
        {"Esc, room again", console::key::kEsc, true, 0, "", false},
        {"Alt+C", console::key::kAltC, false, 1, listing, true},
        {"Alt+C, room again", console::key::kAltC, true, 0, "", false},
        {"from outside", 0, false, 1, listing, false},
        {"from outside, room again", 0, true, 0, "", false},
    };
    PtyPair pty;
    ScopedPortDevice device(5, pty.slave_path());
    Instrument instrument(pty, "-3\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("air-voltage.log");
        fs::create_directory("air-voltage.log");
        ScriptedConsole fresh;
        fresh.stderr_console = false;
        console::Console console(fresh);
        console::Reports reports(console);
        console.keyboard().set_cancel_handler([&reports] { reports.report_cancel(); });
        bool ended = false;
        fresh.when = [&](ScriptedConsole& s) {
            if (ended || !s.shows("Attenzione: dato non salvato")) return;
            ended = true;
            if (c.freed) fs::remove("air-voltage.log");
            if (c.key != 0) {
                s.press(c.key);
            } else {
                console.keyboard().request_end(console::EndCause::outside);
            }
        };
        ASSERT_EQ(console.start(), console::StartResult::ok);
        fresh.type("5\r0\r");
        Services services{console, reports, *serial_, clock_};
        EXPECT_EQ(run_program(services), c.status);
        const std::string errors = fresh.stderr_bytes;
        const std::size_t report_end = errors.rfind("airlog\r\n");  // after a cancellation report
        EXPECT_EQ(errors.substr(report_end == std::string::npos ? 0 : report_end + 8), c.stderr_after_reports);
        EXPECT_EQ(fresh.row_text(8), "Attenzione: dato non salvato su air-voltage.log (Is a directory)");
        // (After the cancellation report the screen goes on where the
        // console's cursor stands, which this console does not move.)
        EXPECT_EQ(fresh.shows("Salvati su air-voltage.log 1 dato in attesa"), c.freed);
        if (c.freed) {
            EXPECT_EQ(read("air-voltage.log"), kRecord + "\r\n");
        }
        EXPECT_EQ(fresh.shows("Attenzione: 1 dato non salvato su air-voltage.log:"), c.listed_on_screen);
        EXPECT_EQ(fresh.shows(kRecord + "        ....."), true);
        if (c.listed_on_screen) {
            int row = 0;
            while (row < fresh.rows && !fresh.row_text(row).starts_with("Attenzione: 1 dato")) ++row;
            EXPECT_TRUE(fresh.row_text(row + 1).starts_with(kRecord)) << fresh.row_text(row + 1);
        }
    }
}

TEST_F(AcquisitionTest, AWorkingFolderRemovedAndMadeAgainGetsTheWaitingRecords) {
    const fs::path folder = dir_ / "work";
    fs::create_directory(folder);
    fs::current_path(folder);
    PtyPair pty;
    ScopedPortDevice device(5, pty.slave_path());
    Instrument instrument(pty, "-3\r\n");
    int step = 0;
    screen_.when = [&](ScriptedConsole& c) {
        if (step == 0 && c.row_text(7).ends_with("Per uscire")) {
            step = 1;
            fs::remove_all(folder);  // while the program stands in it
        }
        if (step == 1 && c.shows("Attenzione: dato non salvato su air-voltage.log (No such file or directory)")) {
            step = 2;
            fs::create_directory(folder);
        }
        int records = 0;
        for (int r = 0; r < c.rows; ++r) records += c.row_text(r).ends_with("Per uscire");
        const bool saved = step == 2 && c.shows("Salvati su air-voltage.log 1 dato in attesa");
        if ((saved || records == 5) && c.input.empty()) c.press(console::key::kEsc);
    };
    EXPECT_EQ(run("5", "1"), 0);
    fs::current_path(dir_);
    EXPECT_EQ(read((folder / "air-voltage.log").string()), kRecord + "\r\n" + kRecord + "\r\n");
}

TEST_F(AcquisitionTest, ALogWhoseLastLineWasTornGetsTheRecordOnALineOfItsOwn) {
    PtyPair pty;
    ScopedPortDevice device(5, pty.slave_path());
    write("air-voltage.log", "2024-05-17 14:03:22 , 1.0000\r\n2024-05-17");
    Instrument instrument(pty, "-3\r\n");
    esc_after_records(1);
    EXPECT_EQ(run("5", "0"), 0);
    EXPECT_EQ(read("air-voltage.log"), "2024-05-17 14:03:22 , 1.0000\r\n2024-05-17\r\n" + kRecord + "\r\n");
}

TEST_F(AcquisitionTest, ARecordAcrossMidnightHasTheDateOfItsTime) {
    PtyPair pty;
    ScopedPortDevice device(5, pty.slave_path());
    Instrument instrument(pty, "-3\r\n");
    // Each reading of the clock is a second later, from just before midnight.
    int seconds = 0;
    clock_.readings = [&seconds] {
        const int s = seconds++;
        return s == 0 ? LocalStamp{{2024, 5, 17}, {23, 59, 59}} : LocalStamp{{2024, 5, 18}, {0, 0, s - 1}};
    };
    esc_after_records(1);
    EXPECT_EQ(run("5", "1"), 0);
    EXPECT_EQ(read("air-voltage.log"), "2024-05-17 23:59:59 , -3.0000\r\n");
}

TEST_F(AcquisitionTest, APortHeldByAnotherProgramWhileItIsSoughtIsSaidSoAndTakenOnceFree) {
    // Port 5 is a link; the device that comes back in the first one's place
    // is held by another program (here through port 6) for a while.
    auto first = std::make_unique<PtyPair>();
    PtyPair second;
    const std::string port_link = (dir_ / "p").string();
    fs::create_symlink(first->slave_path(), port_link);
    ScopedPortDevice device(5, port_link);
    ScopedPortDevice held(6, second.slave_path());
    auto other_devices = link::make_serial_platform();
    link::SerialLink other(*other_devices);
    ASSERT_TRUE(other.open(6));
    ASSERT_EQ(console_->start(), console::StartResult::ok);
    ASSERT_TRUE(set_up_port(*serial_, 5, nullptr));
    // Hung up; the pair keeps its node, so that no other pseudo-terminal
    // can come under the link's old name meanwhile.
    first->hang_up();

    const std::string busy = " non risponde: porta gi\u00E0 in uso da un altro programma";
    bool repointed = false;
    std::unique_ptr<Instrument> instrument;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    screen_.when = [&](ScriptedConsole& c) {
        if (!repointed && c.shows("non risponde: dispositivo scollegato")) {
            repointed = true;
            fs::remove(port_link);
            fs::create_symlink(second.slave_path(), port_link);
        }
        if (c.shows(busy) && other.close(6)) {}
        if (!instrument && c.shows("di nuovo collegata")) instrument = std::make_unique<Instrument>(second, "4\r\n");
        if (std::chrono::steady_clock::now() > give_up && c.input.empty()) c.press(console::key::kEsc);
    };
    auto real = make_system_clock();
    LineReader reader(*serial_, *console_, *real);
    try {
        EXPECT_EQ(reader.read(5), Value{std::int64_t{4}});
    } catch (const console::OrderlyEnd&) {
        ADD_FAILURE() << "no reading in 20 s";
    }
    instrument.reset();
    std::vector<std::string> told;
    for (int r = 0; r < screen_.rows; ++r)
        if (screen_.row_text(r).starts_with("Porta seriale 5")) told.push_back(screen_.row_text(r));
    ASSERT_EQ(told.size(), 3u) << ::testing::PrintToString(told);
    EXPECT_TRUE(told[0].ends_with("non risponde: dispositivo scollegato")) << told[0];
    EXPECT_EQ(told[1], "Porta seriale 5" + busy);
    EXPECT_TRUE(told[2].ends_with("di nuovo collegata")) << told[2];
}

class ReaderTest : public AcquisitionTest {
protected:
    ReaderTest() {
        EXPECT_EQ(console_->start(), console::StartResult::ok);
        EXPECT_TRUE(serial_->open(5));
        EXPECT_TRUE(serial_->configure(5, 9600, "N", 8, 1));
    }
    PtyPair pty;
    ScopedPortDevice device{5, pty.slave_path()};
};

TEST_F(ReaderTest, AStallInsideALineAddsNothing) {
    std::thread instrument([this] {
        // Written straight away: the reader takes the bytes as they come.
        ASSERT_EQ(::write(pty.master_fd(), "12", 2), 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        ASSERT_EQ(::write(pty.master_fd(), "3\r\n", 3), 3);
    });
    LineReader reader(*serial_, *console_, clock_);
    EXPECT_EQ(reader.read(5), Value{std::int64_t{123}});
    instrument.join();
}

TEST_F(ReaderTest, AHungUpDeviceIsAnnouncedOnceAndSoughtWhileTheKeysStayLive) {
    pty.hang_up();
    int looks = 0;
    screen_.when = [&](ScriptedConsole& c) {
        if (++looks == 40) c.press(console::key::kEsc);
    };
    {
        auto real = make_system_clock();
        LineReader reader(*serial_, *console_, *real);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_THROW(reader.read(5), console::OrderlyEnd);
        const auto waited = std::chrono::steady_clock::now() - t0;
        // Each attempt to open the port again is followed by the rest of its
        // second, polling the keyboard every 20 ms: 40 looks take a few
        // hundred ms, not a spin.
        EXPECT_GT(waited, std::chrono::milliseconds(200));
    }
    int announced = 0;
    const std::string port = "Porta seriale 5 (" + pty.slave_path() + ")";
    for (int r = 0; r < screen_.rows; ++r) announced += screen_.row_text(r).starts_with(port + " non risponde: ");
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(screen_.shows(port + " non risponde: dispositivo scollegato"));
    EXPECT_FALSE(serial_->last_error(5) == link::SerialError::none) << "the port is not back";
}

}  // namespace
}  // namespace airlog::acquisition
