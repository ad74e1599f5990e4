// The Windows file layer on real files, in a fresh directory made the
// working directory for each test. The full-disk test needs a small file
// system of its own, named by AIRLOG_SMALL_DISK (tests/wine/run-unit-tests.sh
// mounts one and names it); without it, it is skipped.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "link/file_access.hpp"
#include "support/wine.hpp"

namespace airlog::link {

// For readable failures: the outcome by its name.
void PrintTo(DirectoryClaim::Outcome outcome, std::ostream* out) {
    // The outcome's value is the index, so the names must stand in the enumerators' order. A
    // further outcome needs a further name here, or the lookup reads past the end.
    constexpr const char* kNames[] = {"held", "held_elsewhere", "unavailable"};
    *out << kNames[static_cast<int>(outcome)];
}

namespace {

// The current directory belongs to the whole process, so a test of this fixture cannot share its
// process with another running at the same time. The helpers take relative names and follow every
// SetCurrentDirectoryW a test makes, while dir_ stays absolute.
class FileAccess : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        // The process id keeps two test programs apart that run at once, and the tick count keeps
        // apart the tests of one program. If the name is already there, CreateDirectoryW fails and
        // the test body does not run.
        dir_ = std::wstring(temp) + L"airlog-file-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount());
        ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr));
        // Saved before the change below, because TearDown has to go back there.
        GetCurrentDirectoryW(MAX_PATH, previous_);
        ASSERT_TRUE(SetCurrentDirectoryW(dir_.c_str()));
    }

    void TearDown() override {
        // Windows keeps the current directory of a process open, so it must be left before it can
        // be removed.
        SetCurrentDirectoryW(previous_);
        WIN32_FIND_DATAW entry;
        const HANDLE search = FindFirstFileW((dir_ + L"\\*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring path = dir_ + L"\\" + entry.cFileName;
                // A read-only file cannot be deleted, so the attributes are reset first. The entry
                // keeps the attributes as they were found, so the choice between directory and
                // file below is not disturbed.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                // RemoveDirectoryW takes only empty directories and nothing here goes a level
                // down. A test that puts files in a subdirectory must delete them itself.
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveDirectoryW(path.c_str());
                else
                    DeleteFileW(path.c_str());
            } while (FindNextFileW(search, &entry));
            // An open search holds the directory and would hold up its removal, so it is closed
            // first.
            FindClose(search);
        }
        RemoveDirectoryW(dir_.c_str());
    }

    // CREATE_ALWAYS empties a file that exists. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    static void write_file(const wchar_t* name, std::string_view bytes) {
        const HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(h);
    }

    // The file's bytes, read with its sharing open so that it works while
    // the layer holds the file for writing.
    static std::string contents(const wchar_t* name) {
        const HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        // A text no test writes to a file, so that a missing file is told from an empty one, which
        // gives "".
        if (h == INVALID_HANDLE_VALUE) return "<missing>";
        // Only the first 4096 bytes are read, so a test that compares longer contents needs a
        // larger buffer.
        std::string bytes(4096, '\0');
        DWORD got = 0;
        ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
        CloseHandle(h);
        // Cut to what was read. A failed read leaves got at 0 and gives an empty string.
        bytes.resize(got);
        return bytes;
    }

    std::wstring dir_;
    wchar_t previous_[MAX_PATH] = {};
};

TEST_F(FileAccess, ExistsSeesOnlyPlainFilesAndHonoursWildcards) {
    EXPECT_FALSE(file_exists("air-voltage.log"));
    EXPECT_EQ(file_last_error(), static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));

    // A directory under the log's own name: an answer based on the name alone would be true here.
    ASSERT_TRUE(CreateDirectoryW(L"air-voltage.log", nullptr));
    EXPECT_FALSE(file_exists("air-voltage.log")) << "a directory is no log";

    write_file(L"hidden.log", "x");
    // The attribute is set after the writing, because Windows refuses to recreate a hidden or
    // system file through CREATE_ALWAYS with normal attributes.
    ASSERT_TRUE(SetFileAttributesW(L"hidden.log", FILE_ATTRIBUTE_HIDDEN));
    write_file(L"system.log", "x");
    ASSERT_TRUE(SetFileAttributesW(L"system.log", FILE_ATTRIBUTE_SYSTEM));
    EXPECT_FALSE(file_exists("hidden.log"));
    EXPECT_FALSE(file_exists("system.log"));
    // The pattern now matches the directory and two files, none of which count. The search has to
    // go through all three before it may answer false.
    EXPECT_FALSE(file_exists("*.log")) << "every match passed over";

    write_file(L"plain.log", "x");
    EXPECT_TRUE(file_exists("plain.log"));
    // Success sets the error back to 0, so the ERROR_FILE_NOT_FOUND of an earlier call does not
    // linger.
    EXPECT_EQ(file_last_error(), 0u);
    EXPECT_TRUE(file_exists("*.log"));
    // Each question mark stands for one character and case is ignored: "pl?in" fits the five
    // letters of "plain", while "pl?n" below has only four places.
    EXPECT_TRUE(file_exists("pl?in.LOG"));
    EXPECT_FALSE(file_exists("pl?n.log"));
}

TEST_F(FileAccess, NamesAreCodePage437) {
    // Byte 130 is e acute.
    const FileHandle h = file_create("caf\x82.log", 0);
    ASSERT_NE(h, kNoFile);
    EXPECT_TRUE(file_close(h));
    EXPECT_EQ(GetFileAttributesW(L"caf\u00E9.log") != INVALID_FILE_ATTRIBUTES, true);
    EXPECT_TRUE(file_exists("caf\x82.log"));
    // A NUL would cut the name short and name another file.
    EXPECT_FALSE(file_exists(std::string("caf\x82.log\0x", 10)));
    // The length 10 is given because a plain literal would end at the NUL: eight bytes of name,
    // the NUL and the x.
    EXPECT_EQ(file_create(std::string("caf\x82.log\0x", 10), 0), kNoFile);
    // An empty string, not "<missing>": the file stands under the e acute name with nothing in it.
    EXPECT_EQ(contents(L"caf\u00E9.log"), "");
}

TEST_F(FileAccess, CreateEmptiesAnExistingFileAndHoldsItUnshared) {
    write_file(L"air-voltage.log", "old records\r\n");
    const FileHandle h = file_create("air-voltage.log", 0);
    ASSERT_NE(h, kNoFile);
    // 0, 1 and 2 are the numbers of standard input, output and error.
    EXPECT_GE(h, 3) << "never a standard stream";
    EXPECT_EQ(file_last_error(), 0u);
    EXPECT_EQ(file_open("air-voltage.log", 1), kNoFile) << "no sharing while created";
    EXPECT_EQ(file_last_error(), static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(file_close(h));
    EXPECT_EQ(contents(L"air-voltage.log"), "");
}

TEST_F(FileAccess, OpenSeekEndAndWriteAppendsAfterOtherProgramsBytes) {
    EXPECT_EQ(file_open("air-voltage.log", 1), kNoFile) << "a missing file is not created";
    EXPECT_EQ(file_last_error(), static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    // Looks at the directory itself: the failed open has left no file behind.
    EXPECT_EQ(contents(L"air-voltage.log"), "<missing>");

    const FileHandle first = file_open("air-voltage.log", 1, true);
    ASSERT_NE(first, kNoFile) << "created when asked to";
    // The last argument is the origin: 0 counts from the start, 1 from the current position, 2
    // from the end. The file is new, so its end is 0.
    EXPECT_EQ(file_seek(first, 0, 2), 0);
    EXPECT_EQ(file_write(first, "2024-05-17 14:03:22 , 6.8583\r\n"), 30);
    EXPECT_TRUE(file_close(first));

    // Another program appends while the log is closed, and reads while open.
    const HANDLE other = CreateFileW(L"air-voltage.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(other, "note\r\n", 6, &written, nullptr);
    CloseHandle(other);

    const FileHandle second = file_open("air-voltage.log", 1);
    ASSERT_NE(second, kNoFile);
    // Opening does not move to the end. Without the seek that follows, the write would go over the
    // first record.
    EXPECT_EQ(file_seek(second, 0, 1), 0) << "the position starts at 0";
    // The first record has 30 bytes and the other program's note 6, so the end is at 36.
    EXPECT_EQ(file_seek(second, 0, 2), 36);
    EXPECT_EQ(file_write(second, "2024-05-17 14:09:22 , -0.0006\r\n"), 31);
    // Read while second is still open, which also shows that file_open lets other programs read
    // the log.
    EXPECT_EQ(contents(L"air-voltage.log"),
              "2024-05-17 14:03:22 , 6.8583\r\nnote\r\n2024-05-17 14:09:22 , -0.0006\r\n");
    EXPECT_TRUE(file_close(second));
}

TEST_F(FileAccess, SeekRulesAndCuttingOff) {
    write_file(L"data.bin", "0123456789");
    const FileHandle h = file_open("data.bin", 2);
    ASSERT_NE(h, kNoFile);
    // In a file of 10 bytes: 4 from the start is 4, 2 further is 6, and 3 back from the end is 7.
    // The two failing seeks below must leave the position at that 7.
    EXPECT_EQ(file_seek(h, 4, 0), 4);
    EXPECT_EQ(file_seek(h, 2, 1), 6);
    EXPECT_EQ(file_seek(h, -3, 2), 7);
    EXPECT_EQ(file_seek(h, -1, 0), 7) << "a negative offset from the start stays put";
    EXPECT_EQ(file_last_error(), 25u);
    // 7 - 100 would be -93, so the move is refused.
    EXPECT_EQ(file_seek(h, -100, 1), 7) << "before the start fails, and the position is given";
    EXPECT_EQ(file_last_error(), static_cast<std::uint32_t>(ERROR_NEGATIVE_SEEK));
    // 2 to the power of 32 has a low half of 0, so an offset cut to 32 bits would give 0. The
    // position may lie beyond the 10 bytes, and seeking there does not lengthen the file.
    EXPECT_EQ(file_seek(h, 0x100000000LL, 0), 0x100000000LL) << "the high part is passed";
    EXPECT_EQ(file_seek(h, 3, 0), 3);
    // An empty write cuts the file off at the current position, here 3, which leaves "012". A
    // caller with nothing to write must not pass it on to file_write.
    EXPECT_EQ(file_write(h, ""), 0);
    EXPECT_EQ(file_last_error(), 0u);
    EXPECT_TRUE(file_close(h));
    EXPECT_EQ(contents(L"data.bin"), "012");
}

TEST_F(FileAccess, NoFileHandleFailsEveryCall) {
    // 0 and 2 are standard streams, 3 is a number a file could have, and 999 is far out of the
    // way. 3 is refused only because no file is open, so a test that leaves one open can make this
    // one fail.
    for (FileHandle h : {kNoFile, FileHandle{0}, FileHandle{2}, FileHandle{3}, FileHandle{999}}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(file_seek(h, 0, 2), 0);
        // A failed seek gives 0, which is also a real position, so only the error tells the two
        // apart.
        EXPECT_EQ(file_last_error(), static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(file_write(h, "x"), 0);
        EXPECT_FALSE(file_close(h));
    }
    const FileHandle h = file_create("once.log", 0);
    ASSERT_NE(h, kNoFile);
    EXPECT_TRUE(file_close(h));
    EXPECT_FALSE(file_close(h)) << "a closed handle names nothing";
    EXPECT_EQ(file_write(h, "x"), 0);
}

TEST_F(FileAccess, AHiddenLogIsAppendedTo) {
    write_file(L"hidden.log", "kept");
    ASSERT_TRUE(SetFileAttributesW(L"hidden.log", FILE_ATTRIBUTE_HIDDEN));
    // Opening takes a hidden file as it is. It is file_create that is refused for one.
    const FileHandle h = file_open("hidden.log", 1);
    ASSERT_NE(h, kNoFile);
    file_seek(h, 0, 2);
    EXPECT_EQ(file_write(h, "+"), 1);
    EXPECT_TRUE(file_close(h));
    EXPECT_EQ(contents(L"hidden.log"), "kept+");
}

TEST_F(FileAccess, ReadOnlyAndHiddenLogsAreNeverReplaced) {
    if (testing::running_under_wine())
        GTEST_SKIP() << "Wine replaces hidden files, and as root read-only ones too";
    write_file(L"ro.log", "kept");
    ASSERT_TRUE(SetFileAttributesW(L"ro.log", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(file_create("ro.log", 0), kNoFile);
    EXPECT_EQ(file_last_error(), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
    // Read-only stops the opening for writing as well, whereas a hidden file can still be opened.
    EXPECT_EQ(file_open("ro.log", 1), kNoFile);
    EXPECT_EQ(file_last_error(), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(contents(L"ro.log"), "kept");

    write_file(L"hidden.log", "kept");
    ASSERT_TRUE(SetFileAttributesW(L"hidden.log", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(file_create("hidden.log", 0), kNoFile);
    EXPECT_EQ(file_last_error(), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(contents(L"hidden.log"), "kept");
}

TEST_F(FileAccess, SyncPutsAFileOnTheDiskAndPassesOverWhatHasNothingToFlush) {
    const FileHandle log = file_create("air-voltage.log", 0);
    ASSERT_NE(log, kNoFile);
    ASSERT_EQ(file_write(log, "2024-05-17 14:03:22 , 6.8583\r\n"), 30);
    EXPECT_TRUE(file_sync(log));
    EXPECT_EQ(file_last_error(), 0u);
    EXPECT_TRUE(file_close(log));

    // Devices of that kind: the system refuses to flush them.
    for (const char* device : {"NUL", "CONOUT$"}) {
        SCOPED_TRACE(device);
        const FileHandle h = file_open(device, 2);
        if (h == kNoFile) continue;  // no console: the tests run without a terminal
        EXPECT_TRUE(file_sync(h));
        EXPECT_EQ(file_last_error(), 0u);
        EXPECT_TRUE(file_close(h));
    }
    // A handle that names nothing is still an error, unlike a device with nothing to flush.
    EXPECT_FALSE(file_sync(kNoFile));
    EXPECT_EQ(file_last_error(), static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));
}

TEST_F(FileAccess, AnAppendLandsAtTheEndAsItIsThenAndCanBeCutBack) {
    bool created = false;
    const FileHandle log = file_open_append("air-voltage.log", created);
    ASSERT_NE(log, kNoFile);
    EXPECT_TRUE(created);
    EXPECT_EQ(file_write(log, "first\r\n"), 7);
    {
        // Another program cuts the file.
        const HANDLE other = CreateFileW(L"air-voltage.log", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        // SetEndOfFile cuts at the file pointer, so it is moved to 2 first and "fi" remains.
        SetFilePointer(other, 2, nullptr, FILE_BEGIN);
        SetEndOfFile(other);
        CloseHandle(other);
    }
    // The log's own writing had reached 7. A write there would leave five NUL bytes after "fi",
    // but an append goes to the end of that moment, 2, and the file becomes 8 bytes long.
    EXPECT_EQ(file_write(log, "next\r\n"), 6);
    EXPECT_EQ(contents(L"air-voltage.log"), "finext\r\n") << "no hole of NUL bytes";
    char last = 0;
    // Offset 7 is the last of the 8 bytes. Offset 8 is the end, where a read gives a count of 0.
    EXPECT_EQ(file_read_at(log, 7, &last, 1), 1);
    EXPECT_EQ(last, '\n');
    EXPECT_EQ(file_read_at(log, 8, &last, 1), 0);
    EXPECT_TRUE(file_truncate(log, 2)) << file_last_error();
    EXPECT_TRUE(file_sync(log));
    EXPECT_TRUE(file_close(log));
    EXPECT_EQ(contents(L"air-voltage.log"), "fi");

    // created is still true from the first opening, so the false below shows that the call sets it
    // both ways.
    const FileHandle again = file_open_append("air-voltage.log", created);
    ASSERT_NE(again, kNoFile);
    EXPECT_FALSE(created) << "it was there";
    EXPECT_EQ(file_last_error(), 0u);
    EXPECT_TRUE(file_close(again));
}

// Two claims of one directory, whoever makes them, never both hold. The
// test program itself, started again with AIRLOG_CLAIM_CHILD set, is the
// other process: it takes the claim of its working directory and ends with
// 10 plus the outcome as its status (0 would also be a test run that
// skipped).
TEST(DirectoryClaimChild, TakesTheClaimAndEndsWithTheOutcome) {
    if (std::getenv("AIRLOG_CLAIM_CHILD") == nullptr) GTEST_SKIP() << "run by the claim tests";
    DirectoryClaim claim;
    // _Exit leaves at once, without destructors and without the test framework's own exit status.
    // The claim is therefore still held when the process ends, and the system has to free it.
    std::_Exit(10 + static_cast<int>(claim.take()));
}

class DirectoryClaims : public FileAccess {
protected:
    // The outcome of a claim taken by another process in the working
    // directory, while this one holds what it holds.
    static DirectoryClaim::Outcome taken_by_another_process() {
        wchar_t program[MAX_PATH];
        EXPECT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
        // CreateProcessW may write into the command line, so it needs a buffer of its own. The
        // quotes keep a program path with spaces in one piece.
        std::wstring command = L"\"" + std::wstring(program) +
                               L"\" --gtest_filter=DirectoryClaimChild.TakesTheClaimAndEndsWithTheOutcome";
        // The child gets a copy of this environment when it starts. The variable is taken out
        // again right after, so that no later process inherits it.
        SetEnvironmentVariableW(L"AIRLOG_CLAIM_CHILD", L"1");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // With no directory given the child starts in this process's current one. A test chooses
        // the directory to be claimed by calling SetCurrentDirectoryW beforehand.
        const BOOL started = CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                            &startup, &process);
        SetEnvironmentVariableW(L"AIRLOG_CLAIM_CHILD", nullptr);
        EXPECT_TRUE(started) << GetLastError();
        if (!started) return DirectoryClaim::Outcome::unavailable;
        DWORD status = 99;
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0) << "the child did not end";
        TerminateProcess(process.hProcess, 98);  // only if it is still there
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        // Only 10 to 12 come from the claim itself. A skipped or failed run ends with 0 or 1, and
        // a child that was stopped with 98.
        EXPECT_TRUE(status >= 10 && status <= 12) << "the child's status: " << status;
        // Status 11, for example, becomes 1, which is held_elsewhere.
        return static_cast<DirectoryClaim::Outcome>(status - 10);
    }

    std::wstring make_directory(const wchar_t* name) {
        // Built from dir_, so it does not matter which directory is current. The name must be new,
        // as an existing directory fails the check.
        const std::wstring path = dir_ + L"\\" + name;
        EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        return path;
    }
};

TEST_F(DirectoryClaims, OneHolderADirectoryAtATimeUntilReleased) {
    using Outcome = DirectoryClaim::Outcome;
    // On the heap so that reset() can release it in the middle of the test, while the other claims
    // live to the end.
    auto first = std::make_unique<DirectoryClaim>();
    ASSERT_EQ(first->take(), Outcome::held);
    EXPECT_EQ(first->take(), Outcome::held) << "taking it again keeps it";

    DirectoryClaim second;
    EXPECT_EQ(second.take(), Outcome::held_elsewhere) << "refused in the same process";
    EXPECT_EQ(taken_by_another_process(), Outcome::held_elsewhere);

    // The same directory by another spelling of its name.
    std::wstring upper = dir_;
    // Only the letters' case and the trailing "\.\" differ, so a claim that compared the names as
    // written would take this for another directory.
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    ASSERT_TRUE(SetCurrentDirectoryW((upper + L"\\.\\").c_str()));
    DirectoryClaim respelled;
    EXPECT_EQ(respelled.take(), Outcome::held_elsewhere);

    // Another directory, even one inside it, is another claim.
    ASSERT_TRUE(SetCurrentDirectoryW(make_directory(L"other").c_str()));
    DirectoryClaim other;
    EXPECT_EQ(other.take(), Outcome::held);
    // The child starts in the inner directory and so meets the claim of other, not that of first.
    EXPECT_EQ(taken_by_another_process(), Outcome::held_elsewhere);
    ASSERT_TRUE(SetCurrentDirectoryW(dir_.c_str()));

    // second and respelled still exist here. They were refused and must hold nothing, or the child
    // below could not get the claim.
    first.reset();
    EXPECT_EQ(taken_by_another_process(), Outcome::held) << "released with the claim";
    DirectoryClaim again;
    // The child held the claim and has ended without releasing it, so this also shows that a claim
    // goes with its process.
    EXPECT_EQ(again.take(), Outcome::held);
    // The directory made above is still here, but file_exists does not count directories.
    EXPECT_EQ(file_exists("*"), false) << "no file was written";
}

TEST_F(DirectoryClaims, TheClaimCoversTheLogToo) {
    using Outcome = DirectoryClaim::Outcome;
    write_file(L"air-voltage.log", "kept\r\n");
    DirectoryClaim first;
    ASSERT_EQ(first.take("air-voltage.log"), Outcome::held);
    // From another folder the folder's claim is free: the log's stops it.
    ASSERT_TRUE(SetCurrentDirectoryW(make_directory(L"other").c_str()));
    // The same file as seen from the inner directory. The claim has to recognise the file, not the
    // spelling of its name.
    const std::string log_there = "..\\air-voltage.log";
    {
        // The block ends this attempt before the next one, so that nothing it took can stand in
        // the way of the later claims.
        DirectoryClaim second;
        EXPECT_EQ(second.take(log_there), Outcome::held_elsewhere);
    }
    first.uncover();
    {
        DirectoryClaim second;
        EXPECT_EQ(second.take(log_there), Outcome::held) << "let go";
    }
    ASSERT_TRUE(SetCurrentDirectoryW(dir_.c_str()));
    // The name is relative, so the log's directory has to be current again before it is covered.
    first.cover("air-voltage.log");
    EXPECT_EQ(contents(L"air-voltage.log"), "kept\r\n") << "readable while covered";
    bool created = true;
    const FileHandle log = file_open_append("air-voltage.log", created);
    ASSERT_NE(log, kNoFile) << "the claim does not stand in the log's way";
    EXPECT_EQ(file_write(log, "more\r\n"), 6);
    EXPECT_TRUE(file_close(log));
    // The directory was made earlier in this test, so it is entered by its path: make_directory
    // would fail on it.
    ASSERT_TRUE(SetCurrentDirectoryW((dir_ + L"\\other").c_str()));
    DirectoryClaim third;
    EXPECT_EQ(third.take(log_there), Outcome::held_elsewhere) << "covered again";
    ASSERT_TRUE(SetCurrentDirectoryW(dir_.c_str()));
}

// A write that the disk cannot hold, on a small file system of its own.
TEST(FileFullDisk, AWriteCutShortGivesTheCountWrittenWithTheDiskFullError) {
    const char* disk = std::getenv("AIRLOG_SMALL_DISK");
    if (disk == nullptr || *disk == '\0') GTEST_SKIP() << "AIRLOG_SMALL_DISK names no small disk";
    // A full path, so this test needs neither the fixture's directory nor a change of the current
    // one.
    const std::string name = std::string(disk) + "\\air-voltage.log";
    const std::string kept = "2024-05-17 14:03:22 , 6.8583\r\n";
    const FileHandle log = file_create(name, 0);
    ASSERT_NE(log, kNoFile) << file_last_error();
    ASSERT_EQ(file_write(log, kept), static_cast<std::int64_t>(kept.size()));

    // More than the disk holds: the system takes a part, then refuses.
    const std::string big(4 << 20, 'x');
    const std::int64_t written = file_write(log, big);
    // Taken before any other call of the file layer, because each one sets the error anew.
    const std::uint32_t error = file_last_error();
    EXPECT_LT(written, static_cast<std::int64_t>(big.size()));
    EXPECT_GT(written, 0) << "the part the disk took is counted";
    EXPECT_EQ(error, static_cast<std::uint32_t>(ERROR_DISK_FULL)) << file_error_text(error);
    // The end must lie at 30 plus the count given. A caller relies on that count to know where the
    // broken part begins.
    EXPECT_EQ(file_seek(log, 0, 2), static_cast<std::int64_t>(kept.size()) + written) << "the count is the truth";
    EXPECT_EQ(file_write(log, "more\r\n"), 0) << "still full";
    EXPECT_NE(file_last_error(), 0u);

    // Cut back to the whole lines, the file takes records again.
    EXPECT_EQ(file_seek(log, static_cast<std::int64_t>(kept.size()), 0), static_cast<std::int64_t>(kept.size()));
    // The empty write cuts the file at 30, where the seek has put it, and so gives the disk its
    // space back. Seeking alone would free nothing.
    EXPECT_EQ(file_write(log, ""), 0);
    EXPECT_EQ(file_last_error(), 0u);
    EXPECT_EQ(file_write(log, kept), static_cast<std::int64_t>(kept.size()));
    EXPECT_TRUE(file_sync(log));
    EXPECT_EQ(file_seek(log, 0, 2), static_cast<std::int64_t>(2 * kept.size()));
    EXPECT_TRUE(file_close(log));
    // Each byte becomes one wide character, which is right for ASCII only, so AIRLOG_SMALL_DISK
    // has to be a plain ASCII path.
    std::vector<wchar_t> wide(name.begin(), name.end());
    wide.push_back(L'\0');
    DeleteFileW(wide.data());
}

TEST(FileErrorText, IsTheSystemsTextWithoutTheLineEnd) {
    // The wording depends on the system and its language, so only the ending is checked. Windows
    // ends its messages with a carriage return and line feed, which would break a line the text is
    // put into.
    const std::string text = file_error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
}

}  // namespace
}  // namespace airlog::link
