// The durable append on real files in a fresh directory, over a file layer
// that fails on cue: a full disk, an I/O error, a file-size limit, a cut-back
// or a sync that fails, and another program that cuts the log meanwhile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "acquisition/log_store.hpp"

namespace airlog::acquisition {
namespace {

namespace fs = std::filesystem;

// Error numbers as the layer would report them; the store only passes them on.
constexpr std::uint32_t kNoSpace = 28;
constexpr std::uint32_t kIoError = 5;
constexpr std::uint32_t kTooLarge = 27;

// The operations that can be made to fail. create() and close() are not among them and go straight
// to the system's layer.
enum class Op { open, size, read, write, truncate, sync, sync_folder };

/// The system's layer, but each operation named in `failing` fails with its
/// error instead. A failing write first writes `written_before_failing`
/// bytes, as a disk that fills up part-way does.
class CuedFiles final : public LogFiles {
public:
    // A cue is not used up: the operation fails each time until the test clears the map.
    std::map<Op, std::uint32_t> failing;
    std::size_t written_before_failing = 0;
    std::function<void()> before_write;  // another program at work
    int folder_syncs = 0;

    link::FileHandle create(std::string_view name) override { return real_.create(name); }
    // A cued failure comes before the real open, so no log is made and `created` keeps the
    // caller's value.
    link::FileHandle open_append(std::string_view name, bool& created) override {
        if (fails(Op::open)) return link::kNoFile;
        return real_.open_append(name, created);
    }
    std::int64_t size(link::FileHandle handle) override { return fails(Op::size) ? -1 : real_.size(handle); }
    std::int64_t read_at(link::FileHandle handle, std::int64_t offset, char* buffer, std::size_t count) override {
        return fails(Op::read) ? -1 : real_.read_at(handle, offset, buffer, count);
    }
    // A failing write returns the number of bytes that got into the file, possibly 0, and not -1.
    // The store has to notice the short count to know that the record is torn.
    std::int64_t write(link::FileHandle handle, std::string_view text) override {
        if (before_write) before_write();
        if (!fails(Op::write)) return real_.write(handle, text);
        const std::string_view part = text.substr(0, written_before_failing);
        return part.empty() ? 0 : real_.write(handle, part);
    }
    bool truncate(link::FileHandle handle, std::int64_t length) override {
        return !fails(Op::truncate) && real_.truncate(handle, length);
    }
    bool sync(link::FileHandle handle) override { return !fails(Op::sync) && real_.sync(handle); }
    bool sync_folder(std::string_view name) override {
        // Counted before the cue is looked at, so failed tries count as well.
        ++folder_syncs;
        return !fails(Op::sync_folder) && real_.sync_folder(name);
    }
    bool close(link::FileHandle handle) override { return real_.close(handle); }
    // A cued error goes first; without one, the system layer's own error is passed on. close()
    // does not touch `error_`, so the cause can still be asked for after the file is closed.
    std::uint32_t last_error() override { return error_ ? error_ : real_.last_error(); }
    bool return_to_folder() override { return false; }

private:
    // Sets or clears `error_` as well as answering, so it must run before the real call. A later
    // operation that works wipes the earlier error: the store has to fetch the cause of a failed
    // write before it cuts the log back.
    bool fails(Op op) {
        const auto cue = failing.find(op);
        error_ = cue == failing.end() ? 0 : cue->second;
        return error_ != 0;
    }

    SystemLogFiles real_;
    std::uint32_t error_ = 0;
};

class LogStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the folder's name, so tests that run side by side do not
        // share a log.
        dir_ = fs::temp_directory_path() /
               ("airlog-store-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        log_ = (dir_ / "air-voltage.log").string();
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Replaces the whole log. Binary mode matters here and in contents(): the tests compare CR and
    // LF byte for byte.
    void put(const std::string& bytes) const { std::ofstream(log_, std::ios::binary) << bytes; }
    std::string contents() const {
        std::ifstream in(log_, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    fs::path dir_;
    std::string log_;
    CuedFiles files_;
};

// Records carry no line end, since the store adds CR LF itself. kEarlier has one because put()
// writes it directly.
const std::string kFirst = "2026-12-20 10:27:19 , 1224.1478";
const std::string kSecond = "2026-12-20 10:33:19 , -3.0000";
const std::string kEarlier = "2026-12-20 10:21:19 , 7.0000\r\n";

// Each case breaks one step of an append. When the sync fails, the record is already in the file
// in full and has to be cut off again just like a partly written one.
TEST_F(LogStoreTest, AFailedStoreLeavesTheLogAsItWasAndTheRecordsFollowWithTheNext) {
    struct Case {
        const char* name;
        Op op;
        std::uint32_t error;
        std::size_t part;  // of a failing write
    };
    const Case cases[] = {
        {"full disk part-way", Op::write, kNoSpace, 12},
        {"full disk", Op::write, kNoSpace, 0},
        {"I/O error", Op::write, kIoError, 0},
        {"file-size limit part-way", Op::write, kTooLarge, 5},
        {"sync", Op::sync, kIoError, 0},
        {"open", Op::open, kIoError, 0},
        {"length", Op::size, kIoError, 0},
        {"last byte", Op::read, kIoError, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the single earlier line, as the case before it left two more
        // records in the log.
        put(kEarlier);
        LogStore store(files_, log_, 100);
        files_.failing = {{c.op, c.error}};
        files_.written_before_failing = c.part;
        const StoreOutcome failed = store.append(kFirst);
        EXPECT_FALSE(failed.stored);
        EXPECT_EQ(failed.error, c.error);
        EXPECT_EQ(contents(), kEarlier) << "not a byte of it stays";
        EXPECT_EQ(store.waiting().size(), 1u);

        files_.failing.clear();
        // The record that waited is written first and the new one after it, in one store, which is
        // why two records are reported.
        const StoreOutcome stored = store.append(kSecond);
        EXPECT_TRUE(stored.stored);
        EXPECT_EQ(stored.records, 2u);
        EXPECT_EQ(contents(), kEarlier + kFirst + "\r\n" + kSecond + "\r\n");
        EXPECT_EQ(store.waiting().size(), 0u);
    }
}

// Ten bytes, "2026-12-20", get into the file and cannot be cut off. The next store finds a log
// that does not end in a line feed, closes the torn line with CR LF and writes the whole record
// again; the torn part stays.
TEST_F(LogStoreTest, ACutBackThatFailsLeavesATornLineThatTheNextStoreEnds) {
    put(kEarlier);
    LogStore store(files_, log_, 100);
    files_.failing = {{Op::write, kNoSpace}, {Op::truncate, kIoError}};
    files_.written_before_failing = 10;
    EXPECT_FALSE(store.append(kFirst).stored);
    EXPECT_EQ(contents(), kEarlier + kFirst.substr(0, 10));

    files_.failing.clear();
    EXPECT_TRUE(store.store_waiting().stored);
    EXPECT_EQ(contents(), kEarlier + kFirst.substr(0, 10) + "\r\n" + kFirst + "\r\n");
}

// Only the last byte decides. A line feed alone counts as a line end and an empty log needs none,
// but a final CR does not count: it gets a full CR LF after it, so CR CR LF stands there.
TEST_F(LogStoreTest, ALogThatDoesNotEndALineGetsALineEndBeforeTheRecord) {
    struct Case {
        const char* before;
        const char* between;
    };
    const Case cases[] = {
        {"", ""},
        {"2026-12-20", "\r\n"},
        {"2026-12-20 10:21:19 , 7.0000\r", "\r\n"},  // kept as it is: bytes there are never changed
        {"written elsewhere\n", ""},
        {"2026-12-20 10:21:19 , 7.0000\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        put(c.before);
        LogStore store(files_, log_, 100);
        EXPECT_TRUE(store.append(kSecond).stored);
        EXPECT_EQ(contents(), std::string(c.before) + c.between + kSecond + "\r\n");
    }
}

TEST_F(LogStoreTest, ALogCutByAnotherProgramBeforeTheWriteGetsTheRecordAtItsNewEnd) {
    // A rotation by copy-and-cut between the look at the length and the
    // write: a write at the old end would leave a run of NUL bytes first.
    put(kEarlier + kEarlier);
    LogStore store(files_, log_, 100);
    // Runs once the store has seen a log that ends its line, so no extra line end comes before the
    // record either.
    files_.before_write = [this] { fs::resize_file(log_, 0); };
    EXPECT_TRUE(store.append(kFirst).stored);
    EXPECT_EQ(contents(), kFirst + "\r\n");
}

TEST_F(LogStoreTest, TheFolderIsSyncedOnceALogIsMadeAndUntilThatWorks) {
    {
        LogStore store(files_, log_, 100);
        EXPECT_TRUE(store.create());
        EXPECT_EQ(files_.folder_syncs, 1) << "a fresh log";
        EXPECT_TRUE(store.append(kFirst).stored);
        EXPECT_EQ(files_.folder_syncs, 1) << "an existing log";
    }
    fs::remove(log_);
    // A new store on a missing log: it has to find out by itself, from the open, that the file was
    // made again and its folder needs a sync.
    LogStore store(files_, log_, 100);
    files_.failing = {{Op::sync_folder, kIoError}};
    const StoreOutcome failed = store.append(kFirst);
    EXPECT_TRUE(failed.created);
    EXPECT_FALSE(failed.stored);
    EXPECT_EQ(failed.error, kIoError);
    EXPECT_EQ(files_.folder_syncs, 2) << "a log made again";
    // The log exists by now, but the record is not in it; it waits in the store.
    EXPECT_EQ(contents(), "");

    files_.failing.clear();
    const StoreOutcome stored = store.append(kSecond);
    // The file is there already, so it does not count as created. The folder sync is still
    // repeated, because the store remembers that the last one failed.
    EXPECT_FALSE(stored.created);
    EXPECT_TRUE(stored.stored);
    EXPECT_EQ(files_.folder_syncs, 3) << "the log's folder is still to be synced";
    EXPECT_EQ(contents(), kFirst + "\r\n" + kSecond + "\r\n");
}

}  // namespace
}  // namespace airlog::acquisition
