// The log file operations on real files, in a fresh working directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/file_access.hpp"
#include "support/posix/small_disk.hpp"

namespace airlog::link {
namespace {

namespace fs = std::filesystem;

// The name is relative, so it reaches whichever log lies in the working directory at that moment;
// tests that change directory must switch back or build an absolute path to mean this one.
constexpr const char* kLog = "air-voltage.log";

// Each test runs inside a directory of its own, made by SetUp and removed by TearDown. The working
// directory belongs to the whole process, so tests of this fixture cannot run side by side in
// threads.
class FileAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so it needs a writable buffer; afterwards the
        // string holds the real directory name.
        std::string pattern = (fs::temp_directory_path() / "airlog-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(directory_);
    }
    void TearDown() override {
        // The process leaves the directory before it is removed, so the next test does not start
        // in a deleted one.
        fs::current_path(previous_);
        std::error_code ignored;
        // A test may have taken rights away from the directory; the owner gets them back so that
        // its entries can be deleted. Both calls report into an error code, so a failed cleanup
        // throws nothing.
        fs::permissions(directory_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(directory_, ignored);
    }

    // Replaces whatever the file held. The temporary stream is closed at the end of the statement,
    // so the bytes are in the file before the next line runs.
    static void put(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    // Stands for another program adding to the log between two of our own writes.
    static void append(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary | std::ios::app) << bytes;
    }
    static std::string contents(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Successful operations set this to 0, so it tells only about the latest one: read it before
    // the next file call.
    static std::uint32_t last_error() { return file_last_error(); }

    // One record as the acquisition cycle writes it.
    static std::int64_t write_record(const std::string& line) {
        // Mode 1 without the create flag needs the log to be there already. The -1 keeps "could
        // not open" apart from 0, which means opened but nothing written.
        const FileHandle log = file_open(kLog, 1);
        if (log == kNoFile) return -1;
        // An opened file starts at offset 0, so without this step a record would overwrite the
        // oldest ones. Origin 2 counts from the end.
        file_seek(log, 0, 2);
        const std::int64_t written = file_write(log, line + "\r\n");
        // The close replaces the last error, so after this helper a caller sees the outcome of the
        // close and not that of the write.
        EXPECT_TRUE(file_close(log));
        return written;
    }

    fs::path directory_;
    fs::path previous_;
};

TEST_F(FileAccessTest, ExistsMatchesEntriesThatAreNotDirectories) {
    put(kLog, "x");
    put("notes.txt", "");
    put(".hidden", "");
    fs::create_directory("logs.d");
    fs::create_symlink("logs.d", "linked.d");
    fs::create_symlink("gone", "dangling.log");
    struct Case {
        const char* name;
        bool found;
    };
    // In "*e*s*.t?t" the first star takes "not", the next two take nothing and "?" takes the "x"
    // of "notes.txt". A "?" needs exactly one character, so "air-voltage.log?" finds nothing.
    // Links count by their target: one to a directory is no match, while one whose target is gone
    // still is.
    const Case cases[] = {
        {"air-voltage.log", true}, {"air-*.log", true},   {"air-voltage.lo?", true}, {"*", true},
        {"*.txt", true},           {"*e*s*.t?t", true},   {".hidden", true},         {"dangling.log", true},
        {"air-voltage.LOG", false}, {"air-voltage.log?", false}, {"?", false},       {"missing.log", false},
        {"logs.d", false},         {"logs.*", false},     {"linked.d", false},       {"", false},
        {"*.d", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file_exists(c.name), c.found);
        // A directory that fits the pattern gives the same error as a name that is not there.
        EXPECT_EQ(last_error(), c.found ? 0u : static_cast<std::uint32_t>(ENOENT));
    }
    // The pattern applies to the last part of the path, and the part before it says where to
    // search.
    fs::create_directory("sub");
    put("sub/inner.log", "");
    EXPECT_TRUE(file_exists("sub/*.log"));
    EXPECT_FALSE(file_exists("inner.log"));  // only the named directory is searched
}

TEST_F(FileAccessTest, ADirectoryNamedLikeTheLogIsNeverALog) {
    fs::create_directory(kLog);
    EXPECT_FALSE(file_exists(kLog));
    EXPECT_EQ(file_create(kLog, 0), kNoFile);
    EXPECT_EQ(last_error(), static_cast<std::uint32_t>(EISDIR));
    // All six combinations of mode and create flag must fail with the same error, so a caller can
    // recognise a directory however it tried to open it.
    for (const int mode : {0, 1, 2}) {
        for (const bool create : {false, true}) {
            SCOPED_TRACE(std::to_string(mode) + (create ? " creating" : ""));
            EXPECT_EQ(file_open(kLog, mode, create), kNoFile);
            EXPECT_EQ(last_error(), static_cast<std::uint32_t>(EISDIR));
        }
    }
    EXPECT_EQ(write_record("2024-01-01 00:00:00 , 1.0000"), -1);
}

TEST_F(FileAccessTest, CreateMakesAnEmptyFileOrEmptiesTheOneThere) {
    const FileHandle created = file_create(kLog, 0);
    ASSERT_NE(created, kNoFile);
    // Numbers 0 to 2 are the standard streams.
    EXPECT_GT(created, 2);
    EXPECT_EQ(last_error(), 0u);
    EXPECT_TRUE(file_close(created));
    EXPECT_EQ(fs::file_size(kLog), 0u);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the new file must have 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(static_cast<mode_t>(fs::status(kLog).permissions()), 0666 & ~mask);

    put(kLog, "old records\r\n");
    struct stat before {};
    ASSERT_EQ(stat(kLog, &before), 0);
    const FileHandle emptied = file_create(kLog, 0);
    ASSERT_NE(emptied, kNoFile);
    EXPECT_EQ(fs::file_size(kLog), 0u);
    struct stat after {};
    ASSERT_EQ(stat(kLog, &after), 0);
    // An equal inode number shows that the file was emptied in place, so other programs that hold
    // it open still see the same log.
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, not a new one
    EXPECT_TRUE(file_close(emptied));
}

TEST_F(FileAccessTest, HandlesNeverTakeTheStandardStreams) {
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    // POSIX hands out the lowest free descriptor, so with 0 closed a plain open would return 0 and
    // log records could later go to a standard stream.
    close(0);
    const FileHandle created = file_create(kLog, 0);
    const FileHandle opened = file_open(kLog, 1);
    // Standard input is restored before the checks, so the rest of the test program has it
    // whatever they find.
    dup2(saved, 0);
    close(saved);
    EXPECT_GT(created, 2);
    EXPECT_GT(opened, 2);
    EXPECT_TRUE(file_close(created));
    EXPECT_TRUE(file_close(opened));
}

TEST_F(FileAccessTest, OpenNeedsTheFileUnlessAskedToCreateIt) {
    EXPECT_EQ(file_open(kLog, 1), kNoFile);
    EXPECT_EQ(last_error(), static_cast<std::uint32_t>(ENOENT));
    EXPECT_FALSE(fs::exists(kLog));

    // The third argument asks for creation; without it the call above failed and left no file
    // behind.
    const FileHandle log = file_open(kLog, 1, true);
    ASSERT_NE(log, kNoFile);
    EXPECT_EQ(last_error(), 0u);
    EXPECT_TRUE(file_close(log));
    EXPECT_EQ(fs::file_size(kLog), 0u);
}

TEST_F(FileAccessTest, OpenStartsAtTheBeginningWithoutAppending) {
    put(kLog, "abcdef");
    const FileHandle log = file_open(kLog, 1);
    ASSERT_NE(log, kNoFile);
    // Two bytes replace "ab" and the other four stay: opening for writing does not empty the file.
    EXPECT_EQ(file_write(log, "XY"), 2);
    EXPECT_TRUE(file_close(log));
    EXPECT_EQ(contents(kLog), "XYcdef");
}

TEST_F(FileAccessTest, RecordsGoToTheEndAfterOtherProgramsBytes) {
    put(kLog, "first\r\n");
    const std::string line = "2024-05-06 07:08:09 , -12.5000";
    // The line has 30 characters and the line end 2, so 32 bytes are reported and the file grows
    // from 7 to 39.
    EXPECT_EQ(write_record(line), static_cast<std::int64_t>(line.size() + 2));
    EXPECT_EQ(fs::file_size(kLog), 7 + line.size() + 2);
    append(kLog, "other program\n");
    // write_record opens and seeks anew for each record, so it finds the end behind the 14 bytes
    // the other program added.
    EXPECT_EQ(write_record(line), static_cast<std::int64_t>(line.size() + 2));
    EXPECT_EQ(contents(kLog), "first\r\n" + line + "\r\nother program\n" + line + "\r\n");
}

// Origins 0, 1 and 2 count from the start, the current position and the end: 4, then 4 + 3 = 7,
// then 10 - 2 = 8. A failed seek also returns a position, the unchanged one, so only the last
// error tells failure from success.
TEST_F(FileAccessTest, SeekGivesThePositionAndStaysPutOnFailure) {
    put(kLog, "0123456789");
    const FileHandle log = file_open(kLog, 2);
    ASSERT_NE(log, kNoFile);
    EXPECT_EQ(file_seek(log, 4, 0), 4);
    EXPECT_EQ(file_seek(log, 3, 1), 7);
    EXPECT_EQ(file_seek(log, -2, 2), 8);
    EXPECT_EQ(last_error(), 0u);
    EXPECT_EQ(file_seek(log, -1, 0), 8);  // before the start: does not move
    EXPECT_EQ(last_error(), static_cast<std::uint32_t>(EINVAL));
    // From 8 this would lead to -12, before the start.
    EXPECT_EQ(file_seek(log, -20, 1), 8);
    EXPECT_EQ(last_error(), static_cast<std::uint32_t>(EINVAL));
    EXPECT_EQ(file_seek(log, 0, 3), 8);  // no such origin
    EXPECT_EQ(last_error(), static_cast<std::uint32_t>(EINVAL));
    EXPECT_EQ(file_seek(log, 0, 2), 10);
    EXPECT_TRUE(file_close(log));
}

TEST_F(FileAccessTest, AnEmptyWriteCutsTheFileAtThePosition) {
    put(kLog, "0123456789");
    const FileHandle log = file_open(kLog, 1);
    ASSERT_NE(log, kNoFile);
    EXPECT_EQ(file_seek(log, 4, 0), 4);
    // Writing no bytes is a command here: the file ends at the position, so bytes 4 to 9 are lost.
    // A caller with nothing to write must not call this on a log it wants to keep.
    EXPECT_EQ(file_write(log, ""), 0);
    EXPECT_EQ(last_error(), 0u);
    EXPECT_TRUE(file_close(log));
    EXPECT_EQ(contents(kLog), "0123");
}

TEST_F(FileAccessTest, BytesAreWrittenAsGiven) {
    // The length is given because the text holds a NUL, at which a plain C string would end. Lone
    // line feeds and 0x1A must pass through unchanged too.
    const std::string bytes("a\0b\r\n\n\xff\x1a", 8);
    const FileHandle log = file_create(kLog, 0);
    ASSERT_NE(log, kNoFile);
    EXPECT_EQ(file_write(log, bytes), 8);
    EXPECT_TRUE(file_close(log));
    EXPECT_EQ(contents(kLog), bytes);
}

TEST_F(FileAccessTest, AReadOnlyLogIsNeitherCreatedNorOpened) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    put(kLog, "kept\r\n");
    fs::permissions(kLog, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(file_create(kLog, 0), kNoFile);
    EXPECT_EQ(last_error(), static_cast<std::uint32_t>(EACCES));
    EXPECT_EQ(file_open(kLog, 1), kNoFile);
    EXPECT_EQ(last_error(), static_cast<std::uint32_t>(EACCES));
    EXPECT_EQ(contents(kLog), "kept\r\n");
}

TEST_F(FileAccessTest, AFullDiskWritesNothing) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // /dev/full refuses each write with "no space"; the link lets the ordinary log name reach it.
    fs::create_symlink("/dev/full", kLog);
    EXPECT_TRUE(file_exists(kLog));
    EXPECT_EQ(write_record("2024-05-06 07:08:09 , 1.0000"), 0);
    EXPECT_EQ(last_error(), 0u);  // the close after the failed write succeeded
    // This time the handle is used directly, so the error of the write can be read before a close
    // replaces it.
    const FileHandle log = file_open(kLog, 1);
    ASSERT_NE(log, kNoFile);
    EXPECT_EQ(file_write(log, "line\r\n"), 0);
    EXPECT_EQ(last_error(), static_cast<std::uint32_t>(ENOSPC));
    EXPECT_TRUE(file_close(log));
}

TEST_F(FileAccessTest, AWriteCutShortTellsWhyItStopped) {
    testing::SmallDisk disk(16 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
    const std::string log = disk.path() + "/" + kLog;
    put(log, std::string(4096 - 10, 'x'));  // 10 bytes left in its last page
    // The log must be written before the disk is filled, since its last page has to be there
    // already to offer the 10 free bytes.
    disk.fill();
    const FileHandle handle = file_open(log, 1);
    ASSERT_NE(handle, kNoFile);
    EXPECT_EQ(file_seek(handle, 0, 2), 4086);
    // Of the 30 bytes, 10 fit between 4086 and 4096. POSIX write() counts such a short write as a
    // success and gives no reason, yet the last error must still name one.
    EXPECT_EQ(file_write(handle, "2024-05-06 07:08:09 , 1.0000\r\n"), 10);
    EXPECT_EQ(last_error(), static_cast<std::uint32_t>(ENOSPC));
    EXPECT_EQ(file_error_text(last_error()), "No space left on device");
    EXPECT_TRUE(file_close(handle));
}

TEST_F(FileAccessTest, SyncPutsFilesOnTheDiskAndPassesOverWhatHasNoDisk) {
    put(kLog, "");
    // /dev/null cannot be synchronised, and fsync() normally answers that with an error; file_sync
    // must treat it as success and leave the last error at 0.
    for (const char* name : {kLog, "/dev/null"}) {
        SCOPED_TRACE(name);
        const FileHandle handle = file_open(name, 1);
        ASSERT_NE(handle, kNoFile);
        EXPECT_EQ(file_write(handle, "record\r\n"), 8);
        EXPECT_TRUE(file_sync(handle));
        EXPECT_EQ(last_error(), 0u);
        EXPECT_TRUE(file_close(handle));
    }
    EXPECT_FALSE(file_sync(kNoFile));
    EXPECT_EQ(last_error(), static_cast<std::uint32_t>(EBADF));
}

TEST_F(FileAccessTest, OneClaimOnADirectoryAtATime) {
    using Outcome = DirectoryClaim::Outcome;
    fs::create_directory("other");
    {
        DirectoryClaim first;
        ASSERT_EQ(first.take(), Outcome::held);
        // Taking again through the same object is harmless; only another object is refused.
        EXPECT_EQ(first.take(), Outcome::held) << "taking it again keeps it";
        DirectoryClaim second;
        EXPECT_EQ(second.take(), Outcome::held_elsewhere);
        // A claim is made on the directory that is current when it is taken, and it stays there
        // when the process moves on.
        fs::current_path("other");
        DirectoryClaim elsewhere;
        EXPECT_EQ(elsewhere.take(), Outcome::held) << "another directory has a claim of its own";
        fs::current_path(directory_);
        EXPECT_TRUE(fs::is_empty("other")) << "a claim writes no file";
    }
    // The claims above ended with their block, so the directory is free again.
    DirectoryClaim after;
    EXPECT_EQ(after.take(), Outcome::held) << "the claim goes with its holder";
}

TEST_F(FileAccessTest, AnAppendLandsAtTheEndAsItIsThenAndCanBeCutBack) {
    bool created = false;
    const FileHandle log = file_open_append(kLog, created);
    ASSERT_NE(log, kNoFile);
    EXPECT_TRUE(created);
    EXPECT_EQ(file_write(log, "first\r\n"), 7);
    // The first write ended at offset 7. A write there would leave five NUL bytes after "fi";
    // appending lands at offset 2 and makes the file 2 + 6 = 8 bytes long.
    fs::resize_file(kLog, 2);  // another program cuts the file
    EXPECT_EQ(file_write(log, "next\r\n"), 6);
    EXPECT_EQ(contents(kLog), std::string("fi") + "next\r\n") << "no hole of NUL bytes";
    char last = 0;
    // Offset 7 holds the last of the 8 bytes. Offset 8 is the end, where a read gives 0 bytes and
    // not an error.
    EXPECT_EQ(file_read_at(log, 7, &last, 1), 1);
    EXPECT_EQ(last, '\n');
    EXPECT_EQ(file_read_at(log, 8, &last, 1), 0);
    EXPECT_TRUE(file_truncate(log, 2));
    EXPECT_TRUE(file_close(log));
    EXPECT_EQ(contents(kLog), "fi");

    const FileHandle again = file_open_append(kLog, created);
    ASSERT_NE(again, kNoFile);
    // The flag was true from the first open, so the call must write it in both cases.
    EXPECT_FALSE(created) << "it was there";
    EXPECT_TRUE(file_close(again));
    // A name without a slash stands for a file in the working directory, so that is the folder
    // synchronised.
    EXPECT_TRUE(file_sync_folder(kLog));
    EXPECT_FALSE(file_sync_folder("missing-folder/air-voltage.log"));
    EXPECT_EQ(last_error(), static_cast<std::uint32_t>(ENOENT));
}

TEST_F(FileAccessTest, TheClaimCoversTheLogToo) {
    using Outcome = DirectoryClaim::Outcome;
    put(kLog, "kept\r\n");
    fs::create_directory("other");
    DirectoryClaim first;
    // With a log name the claim holds two locks, one on the folder and one on the log.
    ASSERT_EQ(first.take(kLog), Outcome::held);
    // From another folder the folder's lock is free: the log's stops it.
    fs::current_path("other");
    // The path is absolute because the process now stands in "other", where the plain name would
    // mean a different log.
    const std::string log_there = (directory_ / kLog).string();
    {
        DirectoryClaim second;
        EXPECT_EQ(second.take(log_there), Outcome::held_elsewhere);
    }
    first.uncover();
    {
        DirectoryClaim second;
        EXPECT_EQ(second.take(log_there), Outcome::held) << "let go";
    }
    fs::current_path(directory_);
    // The name is relative, so the process must be back in the log's folder before the log is
    // covered again.
    first.cover(kLog);
    fs::current_path("other");
    DirectoryClaim third;
    EXPECT_EQ(third.take(log_there), Outcome::held_elsewhere) << "covered again";
    fs::current_path(directory_);
    EXPECT_EQ(contents(kLog), "kept\r\n");
}

// In a folder that may not be read, the folder cannot be locked: the lock on
// the log is the claim, and without a log that can be made there is none.
// Run by a child that has dropped the superuser's rights, which would read
// any folder.
TEST_F(FileAccessTest, AFolderThatCannotBeReadIsClaimedByTheLog) {
    using Outcome = DirectoryClaim::Outcome;
    fs::create_directory("unreadable");
    // Write and search rights let a process enter the folder and make files in it, while the
    // missing read right keeps it from opening the folder to lock it. The rights for others serve
    // the child after it has changed its user.
    fs::permissions("unreadable", fs::perms::owner_write | fs::perms::owner_exec | fs::perms::others_write |
                                      fs::perms::others_exec);
    fs::create_directory("closed");
    // With the search right alone the folder can be entered, but no log can be made in it.
    fs::permissions("closed", fs::perms::owner_exec | fs::perms::others_exec);
    // mkdtemp gives rights to the owner alone; the child needs the search right to pass through.
    fs::permissions(directory_, fs::perms::others_exec, fs::perm_options::add);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Packs three outcomes into one exit status as base-3 digits. The offset of 10 keeps the
        // results clear of the codes 1 to 3, which mean that the setup failed.
        const auto code = [](Outcome a, Outcome b, Outcome c) {
            return 10 + static_cast<int>(a) * 9 + static_cast<int>(b) * 3 + static_cast<int>(c);
        };
        // The group goes first, because a process that has given up the superuser's user may no
        // longer change its group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
        if (chdir("unreadable") != 0) _exit(2);
        DirectoryClaim first;
        const Outcome by_log = first.take(kLog);
        DirectoryClaim second;
        const Outcome refused = second.take(kLog);
        if (chdir("../closed") != 0) _exit(3);
        DirectoryClaim none;
        // _exit ends the child without running the fixture's cleanup, which would remove the
        // directory the parent still uses.
        _exit(code(by_log, refused, none.take(kLog)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "the temporary folder is closed to an unprivileged user";
    EXPECT_EQ(WEXITSTATUS(status), 10 + 0 * 9 + 1 * 3 + 2) << "held, held elsewhere, unavailable";
    EXPECT_TRUE(fs::exists(directory_ / "unreadable" / kLog)) << "made empty for its lock";
}

TEST_F(FileAccessTest, AWorkingFolderRemovedAndMadeAgainIsGoneBackTo) {
    fs::create_directory("work");
    fs::current_path("work");
    // Made while the process is inside "work", the folder to which go_back later returns.
    WorkingFolder folder;
    EXPECT_FALSE(folder.go_back()) << "still there";
    fs::remove("../work");
    // go_back returns true only when it has moved the process; here the path leads nowhere yet.
    EXPECT_FALSE(folder.go_back()) << "nothing to go back to yet";
    fs::create_directory("../work");
    put("../work/" + std::string(kLog), "new\r\n");
    EXPECT_TRUE(folder.go_back());
    // Reading the new log by its relative name proves that the process is in the new folder and no
    // longer in the removed one.
    EXPECT_EQ(contents(kLog), "new\r\n");
    EXPECT_FALSE(folder.go_back());
}

TEST_F(FileAccessTest, AFifoWithoutReaderDoesNotHoldUpTheOpen) {
    ASSERT_EQ(mkfifo(kLog, 0666), 0);
    EXPECT_TRUE(file_exists(kLog));
    // Opening a FIFO for writing normally waits until somebody reads it, which would stop the
    // acquisition. Here the open must fail at once with ENXIO.
    EXPECT_EQ(write_record("2024-05-06 07:08:09 , 1.0000"), -1);
    EXPECT_EQ(last_error(), static_cast<std::uint32_t>(ENXIO));
}

TEST_F(FileAccessTest, NoFileHandleFailsAtOnce) {
    // The second value lies just past the range of a descriptor, so it must be refused and not cut
    // down to an int. The handle is made before 1 is added so that the sum is not formed in int.
    for (const FileHandle handle : {kNoFile, FileHandle{INT_MAX} + 1}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(file_seek(handle, 0, 2), 0);
        EXPECT_EQ(last_error(), static_cast<std::uint32_t>(EBADF));
        EXPECT_EQ(file_write(handle, "record\r\n"), 0);
        EXPECT_EQ(last_error(), static_cast<std::uint32_t>(EBADF));
        EXPECT_FALSE(file_close(handle));
        EXPECT_EQ(last_error(), static_cast<std::uint32_t>(EBADF));
    }
}

TEST_F(FileAccessTest, ErrorTextsAreTheSystemsInPlainEnglish) {
    EXPECT_EQ(file_error_text(ENOENT), "No such file or directory");
    EXPECT_EQ(file_error_text(ENOSPC), "No space left on device");
    EXPECT_FALSE(file_error_text(99999).empty());
    // Taken as an int this is -1, no system error number; some text must still come back.
    EXPECT_FALSE(file_error_text(0xFFFFFFFFu).empty());
}

}  // namespace
}  // namespace airlog::link
