// The serial link on a real pseudo-terminal: the port's device is the slave,
// the instrument writes into the master.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "link/serial_link.hpp"
#include "link/serial_platform.hpp"
#include "support/posix/pty_pair.hpp"

namespace airlog::link {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Without a variable this port would be /dev/ttyS4; the fixture points it at the pseudo-terminal.
constexpr int kPort = 5;

// The steady clock does not jump when the system time is set, so the limits in the tests hold.
long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

// Joins a pseudo-terminal, the name that leads the port to it, the real platform and the link
// under test. The order of the members matters: each uses those before it, and destruction runs
// backwards, so the link goes before the platform it refers to and before the terminal.
class SerialTest : public ::testing::Test {
protected:
    // Terminal settings belong to the device and not to a descriptor, so what the link sets
    // through its own descriptor can be read here through the pair's.
    termios device_settings() const {
        termios t{};
        EXPECT_EQ(tcgetattr(pair.slave_fd(), &t), 0);
        return t;
    }
    // A failed ASSERT returns from this helper only; the test that called it goes on.
    void open_and_configure() {
        ASSERT_TRUE(link.open(kPort)) << link.last_error_text(kPort);
        ASSERT_TRUE(link.configure(kPort, 9600, "N", 8, 1)) << link.last_error_text(kPort);
    }
    // Checks both halves of the port's record: the link's own kind of error and the system's
    // number, which is 0 when the link refused the call itself.
    void expect_record(SerialError kind, std::uint32_t platform_error) {
        EXPECT_EQ(link.last_error(kPort), kind);
        EXPECT_EQ(link.last_platform_error(kPort), platform_error) << link.last_error_text(kPort);
    }

    testing::PtyPair pair;
    testing::ScopedPortDevice device{kPort, pair.slave_path()};
    std::unique_ptr<SerialPlatform> platform = make_serial_platform();
    SerialLink link{*platform};
};

TEST_F(SerialTest, ConfigureMakesTheLineRawWithReadsThatReturnAtOnce) {
    open_and_configure();
    expect_record(SerialError::none, 0);
    const termios t = device_settings();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // Any of these would swallow, change or add input bytes, or take some of them as flow control.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | BRKINT), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // CREAD switches the receiver on, and CLOCAL makes the line independent of the modem signals,
    // which an instrument may not drive.
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), CREAD | CLOCAL);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    // With both at 0 a read returns at once with what is there, even nothing; waiting starts only
    // when receive sets a timeout.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    EXPECT_TRUE(link.flush(kPort));
    EXPECT_TRUE(link.close(kPort));
    expect_record(SerialError::none, 0);
}

TEST_F(SerialTest, BytesArriveUntranslated) {
    open_and_configure();
    // NUL, line ends, XON/XOFF, interrupt and a high byte, all as data.
    const std::string line("\0\r\n\x11\x13\x03\xff-12\r\n", 12);
    pair.send(line);
    // The buffer has room for 20, but receive returns with the 12 bytes that are there and does
    // not wait for more.
    std::string buffer(20, '.');
    ASSERT_EQ(link.receive(kPort, buffer, 20, 1000), 12);
    EXPECT_EQ(buffer.substr(0, 12), line);
}

TEST_F(SerialTest, OpenFailuresGiveTheirKinds) {
    struct Case {
        const char* device;
        SerialError kind;
        int error;
    };
    // A path that runs through an ordinary file fails with ENOTDIR; it still counts as a port that
    // does not exist.
    const Case cases[] = {
        {"/nonexistent/ttyUSB0", SerialError::no_such_port, ENOENT},
        {"/etc/passwd/ttyUSB0", SerialError::no_such_port, ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // Replaces the fixture's device name while this case runs.
        testing::ScopedPortDevice named(kPort, c.device);
        EXPECT_FALSE(link.open(kPort));
        expect_record(c.kind, static_cast<std::uint32_t>(c.error));
    }
    // The record survives the loop, so this is the text for the second case.
    EXPECT_EQ(link.last_error_text(kPort), "Not a directory");

    // Without a variable, port n is /dev/ttyS<n-1>.
    if (access("/dev/ttyS249", F_OK) != 0) {
        // Port 250 has no variable here, so it leads to /dev/ttyS249, which the condition has
        // found missing.
        EXPECT_FALSE(link.open(250));
        EXPECT_EQ(link.last_error(250), SerialError::no_such_port);
        EXPECT_EQ(link.last_platform_error(250), static_cast<std::uint32_t>(ENOENT));
    }
}

TEST_F(SerialTest, ADeviceThatIsNoTerminalFailsAtConfigure) {
    testing::ScopedPortDevice named(kPort, "/dev/null");
    // /dev/null can be opened like any device; only the first terminal call, made by configure,
    // finds out what it is.
    ASSERT_TRUE(link.open(kPort));
    EXPECT_FALSE(link.configure(kPort, 9600, "N", 8, 1));
    expect_record(SerialError::other, ENOTTY);
}

TEST_F(SerialTest, APortHeldElsewhereIsBusy) {
    ASSERT_TRUE(link.open(kPort));
    // A second platform and link stand for another user of the port, so the refusal must come from
    // the system and not from the first link's table.
    auto other_platform = make_serial_platform();
    SerialLink other(*other_platform);
    EXPECT_FALSE(other.open(kPort));
    EXPECT_EQ(other.last_error(kPort), SerialError::busy);
    // The exclusive mode refuses the open itself, except to the superuser,
    // whom the lock refuses.
    const std::uint32_t refused = other.last_platform_error(kPort);
    EXPECT_TRUE(refused == static_cast<std::uint32_t>(EBUSY) || refused == static_cast<std::uint32_t>(EWOULDBLOCK))
        << other.last_error_text(kPort);

    EXPECT_FALSE(link.open(kPort));
    // The same link refuses a second open from its own record, without a system error.
    expect_record(SerialError::already_open, 0);
    ASSERT_TRUE(link.close(kPort));
    EXPECT_TRUE(other.open(kPort));
}

TEST_F(SerialTest, APortLockedByAnotherProcessIsBusy) {
    // The pipes and the child go at the end of the test however it ends:
    // the child lets the lock go when told, when its pipe closes or after
    // 10 s, and is reaped.
    struct Pipe {
        // The value -1 marks an end that is already closed, which the destructor passes over.
        int fd[2] = {-1, -1};
        ~Pipe() {
            for (int f : fd)
                if (f >= 0) close(f);
        }
    } ready, release;
    ASSERT_EQ(pipe(ready.fd), 0);
    ASSERT_EQ(pipe(release.fd), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child drops its copies of the parent's ends. If it kept the write end of "release",
        // its poll could never see that pipe close when the parent goes away.
        close(ready.fd[0]);
        close(release.fd[1]);
        // The child opens the device itself, because a flock lock belongs to the open file;
        // O_NOCTTY keeps the terminal from becoming its controlling one.
        const int fd = ::open(pair.slave_path().c_str(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!write(ready.fd[1], &ok, 1);
        pollfd told{release.fd[0], POLLIN, 0};
        // Returns on a byte, on the closing of the pipe or after 10 s, so a failed test leaves no
        // child waiting for long.
        poll(&told, 1, 10000);
        // Leaves without running the test program's cleanup, copied by the fork; the end of the
        // process also releases the lock.
        _exit(0);
    }
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            // A value of -1 means the child has already been reaped. Signalling it then could hit
            // an unrelated process that got the same number.
            if (pid <= 0) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{child};
    // With the parent's write end closed, the read below ends when the child dies instead of
    // blocking for good. The exchange keeps the destructor from closing the same number twice.
    close(std::exchange(ready.fd[1], -1));
    char ok = 0;
    // Waiting for this byte makes sure the child has tried for the lock before the link opens the
    // port.
    ASSERT_EQ(read(ready.fd[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_FALSE(link.open(kPort));
    expect_record(SerialError::busy, EWOULDBLOCK);

    ASSERT_EQ(write(release.fd[1], "x", 1), 1);
    int status = 0;
    // The port may be opened only once the child is reaped, for its lock lasts as long as it
    // lives.
    ASSERT_EQ(waitpid(std::exchange(reaper.pid, -1), &status, 0), child);
    EXPECT_TRUE(link.open(kPort));
}

TEST_F(SerialTest, BadParametersLeaveTheDeviceUnchanged) {
    ASSERT_TRUE(link.open(kPort));
    // These settings differ from the ones tried below in rate, parity and stop bits, so a change
    // made before the bad value was noticed would show.
    ASSERT_TRUE(link.configure(kPort, 19200, "O", 8, 2));
    const termios before = device_settings();
    struct Case {
        const char* parity;
        int data_bits, stop_bits;
    };
    // Each case has a single bad value: the parity, the data bits or the stop bits.
    for (const Case& c : {Case{"x", 8, 1}, Case{"N", 9, 1}, Case{"N", 8, 3}}) {
        SCOPED_TRACE(c.parity);
        EXPECT_FALSE(link.configure(kPort, 9600, c.parity, c.data_bits, c.stop_bits));
        expect_record(SerialError::bad_parameter, 0);
        const termios after = device_settings();
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        EXPECT_EQ(0, memcmp(after.c_cc, before.c_cc, sizeof before.c_cc));
    }
}

#ifdef CMSPAR
constexpr tcflag_t kStickParity = CMSPAR;
#else
// Where the system has no stick parity, 0 takes the bit out of the comparison.
constexpr tcflag_t kStickParity = 0;
#endif

// A pseudo-terminal always reports 8 data bits without parity enabled, so
// only the bits it keeps are compared: rate, stop bits and the parity kind.
TEST_F(SerialTest, LineSettingsReachTheDevice) {
    struct Case {
        std::int64_t baud;
        const char* parity;
        int stop_bits;
        speed_t speed;
        tcflag_t set;
    };
    // The order matters. The second case keeps the 19200 of the first, and the last one must clear
    // the parity bits left by those before it. A stop bit count of 0 sets one stop bit, so CSTOPB
    // stays off.
    const Case cases[] = {
        {19200, "N", 2, B19200, CSTOPB},
        {0, "O", 1, B19200, PARODD},  // 0 keeps the rate
#ifdef CMSPAR
        {115200, "M", 0, B115200, CMSPAR | PARODD},
        {300, "S", 1, B300, CMSPAR},
#endif
        {9600, "E", 1, B9600, 0},
    };
    ASSERT_TRUE(link.open(kPort));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + c.parity);
        ASSERT_TRUE(link.configure(kPort, c.baud, c.parity, 8, c.stop_bits)) << link.last_error_text(kPort);
        const termios t = device_settings();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD | kStickParity), c.set);
    }
}

TEST_F(SerialTest, ARateTheSystemRefusesFails) {
    ASSERT_TRUE(link.open(kPort));
    // 12345 is not one of the standard rates. The refusal carries a system error and so differs
    // from a bad parity, which is recorded with none.
    EXPECT_FALSE(link.configure(kPort, 12345, "N", 8, 1));
    expect_record(SerialError::other, EINVAL);
}

TEST_F(SerialTest, SilentInstrumentTimesOutAfterTheTimeout) {
    open_and_configure();
    // The device's timer counts tenths of a second: 1000 ms is 10 of them, while 250 ms falls
    // between two and needs poll().
    for (const std::int64_t timeout : {1000, 250}) {  // by the device's timer and by poll()
        SCOPED_TRACE(timeout);
        std::string buffer = "?";
        const auto start = Clock::now();
        EXPECT_EQ(link.receive(kPort, buffer, 1, timeout), -1);
        const long took = elapsed_ms(start);
        // The wait may fall short by a tenth, so 900 and 225 ms pass; the upper limit leaves 2 s
        // for a loaded machine.
        EXPECT_GE(took, timeout * 9 / 10);
        EXPECT_LT(took, timeout + 2000);
        EXPECT_EQ(buffer, "?");
        expect_record(SerialError::timeout, 0);
    }
}

TEST_F(SerialTest, WaitingBytesAreReturnedAtOnce) {
    open_and_configure();
    pair.send("AB");
    std::string buffer = "?";
    auto start = Clock::now();
    // The buffer takes one byte, and the "B" that arrived with it must be kept for the next call.
    ASSERT_EQ(link.receive(kPort, buffer, 1, 1000), 1);
    EXPECT_EQ(buffer, "A");
    ASSERT_EQ(link.receive(kPort, buffer, 1, 1000), 1);
    EXPECT_EQ(buffer, "B");
    EXPECT_LT(elapsed_ms(start), 500);

    pair.send("xyz");
    buffer = std::string(10, '.');
    start = Clock::now();
    // Three bytes are there, so receive returns them without waiting for ten, and the seven places
    // behind them keep their dots.
    ASSERT_EQ(link.receive(kPort, buffer, 10, 1000), 3);
    EXPECT_LT(elapsed_ms(start), 500);
    EXPECT_EQ(buffer, "xyz.......");
}

TEST_F(SerialTest, AByteArrivingDuringTheWaitEndsItAtOnce) {
    open_and_configure();
    // 3050 ms is not a whole number of tenths, so it takes the other way of waiting.
    for (const std::int64_t timeout : {3000, 3050}) {  // by the device's timer and by poll()
        SCOPED_TRACE(timeout);
        std::thread instrument([this] {
            std::this_thread::sleep_for(milliseconds(200));
            pair.send("7", milliseconds(0));  // the link takes it as it comes
        });
        std::string buffer = "?";
        const auto start = Clock::now();
        const int got = link.receive(kPort, buffer, 1, timeout);
        const long took = elapsed_ms(start);
        // The checks follow the join, because a test that returned early with the thread still
        // running would end the whole program.
        instrument.join();
        EXPECT_EQ(got, 1);
        EXPECT_EQ(buffer, "7");
        // At least 150 ms shows that the call really waited for the byte sent after about 200;
        // less than 2000 shows that it did not sit out the timeout.
        EXPECT_GE(took, 150);
        EXPECT_LT(took, 2000);
    }
}

TEST_F(SerialTest, TimeoutIsOnlySentToTheDeviceWhenItChangesAndWaitingBytesComeInOneRead) {
    // Counts what the link asks of the real platform.
    struct Counting : SerialPlatform {
        // Every call goes on to the fixture's platform, so the device behaves as in the other
        // tests while two of the calls are counted.
        SerialPlatform& real;
        int timeouts = 0;
        int reads = 0;
        explicit Counting(SerialPlatform& r) : real(r) {}
        Handle open(int port, std::uint32_t& e) override { return real.open(port, e); }
        bool keep_settings(Handle h, std::uint32_t& e) override { return real.keep_settings(h, e); }
        bool restore_settings(Handle h, std::uint32_t& e) override { return real.restore_settings(h, e); }
        bool read_settings(Handle h, std::uint32_t& e) override { return real.read_settings(h, e); }
        bool apply_settings(Handle h, const LineSettings& s, std::uint32_t& e) override {
            return real.apply_settings(h, s, e);
        }
        bool set_read_timeout(Handle h, std::int64_t ms, std::uint32_t& e) override {
            ++timeouts;
            return real.set_read_timeout(h, ms, e);
        }
        bool purge(Handle h, bool i, bool o, std::uint32_t& e) override { return real.purge(h, i, o, e); }
        long read(Handle h, std::span<std::uint8_t> b, std::uint32_t& e) override {
            ++reads;
            return real.read(h, b, e);
        }
        bool close(Handle h, std::uint32_t& e) override { return real.close(h, e); }
        std::string device_name(int port) const override { return real.device_name(port); }
        int error_kind(std::uint32_t e) const override { return real.error_kind(e); }
        std::string error_text(std::uint32_t e) const override { return real.error_text(e); }
        bool device_lost(std::uint32_t e) const override { return real.device_lost(e); }
        bool loss_explained(std::uint32_t e) const override { return real.loss_explained(e); }
        bool held_elsewhere(std::uint32_t e) const override { return real.held_elsewhere(e); }
    } counting(*platform);
    SerialLink counted(counting);
    ASSERT_TRUE(counted.open(kPort));
    ASSERT_TRUE(counted.configure(kPort, 9600, "N", 8, 1));
    pair.send("-123\r\n");
    std::string buffer = "?";
    std::string line;
    // Six calls for one byte each take the line from a single read: the link keeps the rest and
    // hands it out byte by byte.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(counted.receive(kPort, buffer, 1, 1000), 1);
        line += buffer;
    }
    EXPECT_EQ(line, "-123\r\n");
    EXPECT_EQ(counting.timeouts, 2);  // configure's 0, then 1000 once
    EXPECT_EQ(counting.reads, 1);     // the line was waiting whole
    // 1000 ms are 10 tenths of a second, the unit of VTIME.
    EXPECT_EQ(device_settings().c_cc[VTIME], 10);
}

TEST_F(SerialTest, TheDeviceGetsItsSettingsBackWhenThePortIsClosed) {
    // Settings of another program's: canonical input, CR made LF, echo.
    termios before = device_settings();
    before.c_lflag |= ICANON | ECHO;
    before.c_iflag |= ICRNL;
    ASSERT_EQ(tcsetattr(pair.slave_fd(), TCSANOW, &before), 0);
    // Read back because tcsetattr may succeed without taking over every setting; the comparison at
    // the end is with what the device really kept.
    before = device_settings();
    open_and_configure();
    // Shows that configure did change the line; otherwise the checks after the close would pass
    // without anything being restored.
    ASSERT_EQ(device_settings().c_lflag & ICANON, 0u);
    ASSERT_TRUE(link.close(kPort));
    const termios after = device_settings();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
}

TEST_F(SerialTest, ConfiguringAgainUndoesWhatAnotherProgramChanged) {
    open_and_configure();
    // What `stty sane` does to a line: canonical input, CR made LF, echo.
    termios sane = device_settings();
    sane.c_lflag |= ICANON | ECHO | ISIG;
    sane.c_iflag |= ICRNL;
    sane.c_oflag |= OPOST;
    ASSERT_EQ(tcsetattr(pair.slave_fd(), TCSANOW, &sane), 0);
    // The values are the same as in the first call, so configure may not skip the device on the
    // ground that nothing has changed.
    ASSERT_TRUE(link.configure(kPort, 9600, "N", 8, 1));
    pair.send("-12\r\n");
    std::string line;
    std::string buffer = "?";
    while (link.receive(kPort, buffer, 1, 1000) == 1) line += buffer;
    // With ICRNL still on, the line would come as "-12\n\n". The loop above ends with the first
    // receive that times out.
    EXPECT_EQ(line, "-12\r\n") << "CR stays CR";
}

TEST_F(SerialTest, FlushDiscardsWhatHasArrived) {
    open_and_configure();
    pair.send("stale");
    // The 1 covers the waiting input. Of the values tried here, 4 is refused before the system is
    // asked.
    ASSERT_TRUE(link.flush(kPort, 1));
    std::string buffer = "?";
    // With a timeout of 0 receive only looks for what is there, so a byte left over by the flush
    // would show at once.
    EXPECT_EQ(link.receive(kPort, buffer, 1, 0), -1);
    EXPECT_EQ(buffer, "?");
    EXPECT_FALSE(link.flush(kPort, 4));
    expect_record(SerialError::bad_parameter, 0);
}

TEST_F(SerialTest, AHungUpLineNeitherBlocksNorTouchesTheBuffer) {
    open_and_configure();
    pair.hang_up();
    std::string buffer = "?";
    const auto start = Clock::now();
    // Result, duration and buffer are checked, but not the kind of error recorded.
    EXPECT_EQ(link.receive(kPort, buffer, 1, 1000), -1);
    EXPECT_LT(elapsed_ms(start), 3000);
    EXPECT_EQ(buffer, "?");
}

TEST_F(SerialTest, ClosingEverythingAtOnceReleasesThePorts) {
    ASSERT_TRUE(link.open(kPort));
    // Closes the devices behind the link's back: its table still lists the port as open.
    close_serial_devices_now();

    auto other_platform = make_serial_platform();
    SerialLink other(*other_platform);
    // The system gives out the lowest free descriptor, so this open may get the very number the
    // first link still remembers.
    EXPECT_TRUE(other.open(kPort)) << other.last_error_text(kPort);
    // The first table's handle is gone; its close fails and never touches
    // the descriptor the second one holds now.
    EXPECT_FALSE(link.close(kPort));
    expect_record(SerialError::other, EBADF);
    // Works only if the failed close above left the second link's descriptor open.
    EXPECT_TRUE(other.configure(kPort, 9600, "N", 8, 1)) << other.last_error_text(kPort);
}

}  // namespace
}  // namespace airlog::link
