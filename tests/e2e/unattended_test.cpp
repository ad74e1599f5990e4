// The program left to run on its own, in a real terminal against the
// instrument simulator: a device that drops out and comes back under its
// name, the notices about the flow of bytes, a second logger in the same
// folder, and a full disk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e/instrument_pane.hpp"
#include "support/posix/small_disk.hpp"

namespace airlog::testing {
namespace {

using namespace std::chrono_literals;

/// The number of the first row at or below `from` that is exactly `text`;
/// -1 when there is none.
int row_of(const std::vector<std::string>& rows, const std::string& text, int from = 0) {
    for (int r = std::max(from, 0); r < static_cast<int>(rows.size()); ++r)
        if (rows[r] == text) return r;
    return -1;
}

int count_of(const std::vector<std::string>& rows, const std::string& text) {
    return static_cast<int>(std::count(rows.begin(), rows.end(), text));
}

/// A file of readings for the simulator, one a line.
std::string readings_file(const TempDir& dir, const std::vector<long long>& values) {
    std::string text;
    for (const long long v : values) text += std::to_string(v) + "\n";
    dir.write("readings.txt", text);
    return (dir.path() / "readings.txt").string();
}

using Unattended = EndToEndTest;

TEST_F(Unattended, ADeviceCutOffInALineAndBackUnderItsNameLosesNoReading) {
    // Seven values over and over. The line after the 600th is cut after its
    // first two digits ("12" of 1234) and never sent whole. The record is
    // lines 1 to 600 and 602 to 1801: a reading lost, the cut line counted,
    // the record started again or the cut digits glued to the next line
    // ("1242") would each give another mean.
    const std::vector<long long> values{7, -3, 25, 56, -250, 1234, 42};
    constexpr int kDropAfter = 600;
    long long sum = 0;
    for (int line = 0; line <= 1800; ++line)
        if (line != kDropAfter) sum += values[line % values.size()];
    char mean[32];
    std::snprintf(mean, sizeof mean, "%.4f", static_cast<double>(sum) / 1800);

    // Named from the pane's working directory, so that the port's lines
    // name it whole.
    const std::string device = "ttyInstrument";
    TmuxSession term(with_instrument("--rate 100 --file " + shell_quote(readings_file(dir, values)) +
                                     " --drop-after " + std::to_string(kDropAfter) +
                                     " --drop-mid-line --drop-ms 2000 --link " + shell_quote(device)),
                     dir.path());
    answer(term, "5", "1");
    const std::string lost = "Porta seriale 5 (" + device + ") non risponde: dispositivo scollegato";
    const std::string back = "Porta seriale 5 (" + device + ") di nuovo collegata";
    ASSERT_TRUE(term.wait_for_text(lost, 60s)) << term.dump();
    ASSERT_TRUE(term.wait_for_text(back, 30s)) << term.dump();
    ASSERT_TRUE(term.wait_for_text(kRecordSuffix, kRecordWait)) << term.dump();

    const auto rows = term.screen();
    const auto records = records_on(rows);
    ASSERT_EQ(records.size(), 1u) << term.dump();
    EXPECT_TRUE(records[0].ends_with(std::string(" , ") + mean)) << records[0] << " wants " << mean;
    EXPECT_EQ(count_of(rows, lost), 1) << term.dump();
    EXPECT_EQ(row_of(rows, back), row_of(rows, lost) + 1) << term.dump();
    EXPECT_EQ(rows[row_of(rows, back) + 1], records[0] + kRecordSuffix) << term.dump();
    EXPECT_EQ(log_once(records[0] + "\r\n"), records[0] + "\r\n");

    term.press("Escape");
    EXPECT_EQ(status(term), 0) << term.dump();
}

TEST_F(Unattended, SilenceAndLinesWithoutCrLfAreToldAndSoIsTheirEnd) {
    // With --lf-only the number lines end with LF alone, the raw ones keep
    // CR LF: whole lines, 11 s of nothing, whole lines, 12 s of lines ending
    // in LF alone, whole lines; then a long pause before the file comes round.
    std::string script = "raw:5\\r\\n\nraw:5\\r\\n\npause:11000\nraw:5\\r\\n\nraw:5\\r\\n\n";
    for (int i = 0; i < 120; ++i) script += "5\n";
    script += "raw:5\\r\\n\nraw:5\\r\\n\npause:600000\n";
    dir.write("flow.txt", script);
    TmuxSession term(with_instrument("--rate 10 --lf-only --file " + shell_quote((dir.path() / "flow.txt").string())),
                     dir.path());
    answer(term, "5", "1");

    const std::string port = "Porta seriale 5 (" + instrument_device() + ")";
    const std::string silence = port + ": nessun dato da 10 secondi";
    const std::string no_line_end = port + ": dati senza fine riga CR LF da 10 secondi";
    const std::string again = port + ": dati di nuovo in arrivo";
    ASSERT_TRUE(term.wait_for_text(silence, 30s)) << term.dump();
    ASSERT_TRUE(term.wait_for_text(again, 10s)) << term.dump();
    ASSERT_TRUE(term.wait_for_text(no_line_end, 30s)) << term.dump();
    ASSERT_TRUE(term.wait_for([&](const auto& rows) { return count_of(rows, again) == 2; }, 10s)) << term.dump();

    const auto rows = term.screen();
    const int first = row_of(rows, silence);
    EXPECT_EQ(first, 7) << term.dump();
    EXPECT_EQ(row_of(rows, again, first), first + 1) << term.dump();
    EXPECT_EQ(row_of(rows, no_line_end, first), first + 2) << term.dump();
    EXPECT_EQ(row_of(rows, again, first + 2), first + 3) << term.dump();
    EXPECT_EQ(rows[first + 4], "") << "each notice once";

    term.press("Escape");
    EXPECT_EQ(status(term), 0) << term.dump();
}

TEST_F(Unattended, APortThatAnotherProgramChangedGivesRecordsAgain) {
    // The port is held exclusively: only root may open it beside airlog.
    if (::geteuid() != 0) GTEST_SKIP() << "stty -F on a port held exclusively needs root";
    TmuxSession term(with_instrument("--rate 200 --value 6"), dir.path());
    answer(term, "5", "1");
    std::this_thread::sleep_for(2s);
    // Canonical input with CR made LF: no line ends in CR LF any more.
    const std::string device = instrument_device();
    ASSERT_FALSE(device.empty());
    ASSERT_EQ(run_command("stty -F " + shell_quote(device) + " sane && echo done"), "done\n");
    const std::string port = "Porta seriale 5 (" + device + ")";
    ASSERT_TRUE(term.wait_for_text(port + ": dati senza fine riga CR LF da 10 secondi", 30s)) << term.dump();
    ASSERT_TRUE(term.wait_for_text(port + ": dati di nuovo in arrivo", 10s)) << term.dump();
    ASSERT_TRUE(term.wait_for_text(kRecordSuffix, kRecordWait)) << term.dump();
    const auto records = records_on(term.screen());
    ASSERT_EQ(records.size(), 1u) << term.dump();
    EXPECT_TRUE(records[0].ends_with(" , 6.0000")) << records[0];
    EXPECT_EQ(log_once(records[0] + "\r\n"), records[0] + "\r\n");
    term.press("Escape");
    EXPECT_EQ(status(term), 0) << term.dump();
}

TEST_F(Unattended, ASecondLoggerInTheFolderIsRefusedAndTheFirstGoesOn) {
    dir.write("air-voltage.log", "earlier record\r\n");
    TmuxSession first(with_instrument("--rate 100 --value 2"), dir.path());
    answer(first, "5", "0");
    std::this_thread::sleep_for(1s);  // the first has claimed the folder long before

    // The same port and answer 1: touching either would show.
    TmuxSession second("export \"$(grep -m1 '^AIRLOG_COM5=' sim.out)\"; " + shell_quote(kBinary) +
                           "; echo $? > status-second; sleep 60",
                       dir.path());
    answer(second, "5", "1");
    EXPECT_EQ(status(second, "status-second"), 1) << second.dump();
    const auto rows = second.screen();
    ASSERT_GE(rows.size(), 8u);
    EXPECT_EQ(rows[7], "Un altro airlog registra già su air-voltage.log in questa cartella")
        << second.dump();
    EXPECT_EQ(dir.read("air-voltage.log"), "earlier record\r\n");

    ASSERT_TRUE(first.wait_for_text(kRecordSuffix, kRecordWait)) << first.dump();
    const auto records = records_on(first.screen());
    ASSERT_EQ(records.size(), 1u) << first.dump();
    EXPECT_TRUE(records[0].ends_with(" , 2.0000")) << records[0];
    EXPECT_EQ(first.screen()[7], records[0] + kRecordSuffix) << first.dump();
    const std::string logged = "earlier record\r\n" + records[0] + "\r\n";
    EXPECT_EQ(log_once(logged), logged);
    first.press("Escape");
    EXPECT_EQ(status(first), 0) << first.dump();
}

TEST_F(Unattended, AFullDiskKeepsTheLogWholeAndTheRecordsUntilThereIsRoom) {
    SmallDisk disk(64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
    // Whole lines up to 11 bytes short of a page: the next record (30 bytes)
    // goes in only in part before the full disk stops it.
    std::string earlier;
    while (earlier.size() + 16 <= 4085) earlier += "earlier record\r\n";
    earlier += std::string(4085 - earlier.size() - 2, 'o') + "\r\n";
    const std::string name = disk.path() + "/air-voltage.log";
    std::ofstream(name, std::ios::binary) << earlier;
    const std::string filler = disk.fill();
    const auto log = [&] {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    TmuxSession term(with_instrument("--rate 100 --value 3", "", dir.path().string()), disk.path());
    answer(term, "5", "0");
    const std::string warning = "Attenzione: dato non salvato su air-voltage.log (No space left on device)";
    ASSERT_TRUE(term.wait_for_text(warning, kRecordWait)) << term.dump();
    EXPECT_EQ(log(), earlier) << "the part of the record that went in is taken out again";

    std::filesystem::remove(filler);
    const std::string saved = "Salvati su air-voltage.log 1 dato in attesa";
    ASSERT_TRUE(term.wait_for_text(saved, kRecordWait)) << term.dump();
    const auto rows = term.screen();
    const auto records = records_on(rows);
    ASSERT_EQ(records.size(), 2u) << term.dump();
    EXPECT_EQ(rows[7], records[0] + kRecordSuffix) << term.dump();
    EXPECT_EQ(rows[8], warning) << term.dump();
    EXPECT_EQ(rows[9], records[1] + kRecordSuffix) << term.dump();
    EXPECT_EQ(rows[10], saved) << term.dump();
    EXPECT_EQ(log(), earlier + records[0] + "\r\n" + records[1] + "\r\n");

    term.press("Escape");
    EXPECT_EQ(status(term), 0) << term.dump();
}

TEST_F(Unattended, ASignalEndListsTheRecordsThatCouldNotBeStoredOnTheErrorStream) {
    std::filesystem::create_directory(dir.path() / "air-voltage.log");  // no record can go in
    TmuxSession term(with_instrument("--rate 100 --value 3",
                                     shell_quote(kBinary) + " 2> errors & echo $! > pid; wait $!"),
                     dir.path());
    answer(term, "5", "0");
    const std::string warning = "Attenzione: dato non salvato su air-voltage.log (Is a directory)";
    ASSERT_TRUE(term.wait_for_text(warning, kRecordWait)) << term.dump();
    const auto records = records_on(term.screen());
    ASSERT_EQ(records.size(), 1u) << term.dump();
    run_command("kill -TERM " + dir.read("pid"));
    EXPECT_EQ(status(term), 128 + 15) << term.dump();
    EXPECT_EQ(once_settled([this] { return dir.read("errors"); },
                           "\r\nAttenzione: 1 dato non salvato su air-voltage.log:\r\n" + records[0] + "\r\n"),
              "\r\nAttenzione: 1 dato non salvato su air-voltage.log:\r\n" + records[0] + "\r\n");
    EXPECT_FALSE(term.wait_for_text("Attenzione: 1 dato", 0s)) << "nobody may be watching the screen";
}

}  // namespace
}  // namespace airlog::testing
