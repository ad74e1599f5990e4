// The Windows serial layer against a real pseudo-terminal pair: COM5 is the
// port under test and COM15 the instrument's end, joined by a relay that
// tests/wine/run-unit-tests.sh starts; COM7 is the relay's line that echoes
// and hangs up on request. Without them those tests are skipped; the
// missing-port tests run everywhere.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "common/console_wake_win32.hpp"
#include "link/serial_link.hpp"
#include "link/serial_platform.hpp"
#include "support/wine.hpp"
#include "support/win32/com_peer.hpp"

namespace airlog::link {
namespace {

using Clock = std::chrono::steady_clock;
using testing::running_under_wine;

constexpr int kPort = 5;
constexpr int kPeerPort = 15;

long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

using Peer = testing::ComPeer;

class SerialPair : public ::testing::Test {
protected:
    void SetUp() override {
        if (!peer_.open())
            GTEST_SKIP() << "COM15 is not there: run tests/wine/run-unit-tests.sh, which joins COM5 and COM15 "
                            "with a pseudo-terminal pair";
        ASSERT_TRUE(link_.open(kPort)) << "COM5: " << link_.last_error_text(kPort);
        ASSERT_TRUE(link_.configure(kPort, 9600, "N", 8, 1));
        ASSERT_TRUE(link_.flush(kPort));
    }

    // Waits until the relay has carried the peer's bytes over.
    void settle() { Sleep(200); }

    Peer peer_;
    std::unique_ptr<SerialPlatform> platform_ = make_serial_platform();
    SerialLink link_{*platform_};
};

TEST_F(SerialPair, SilentInstrumentTimesOutAfterTheTimeoutWithTheBufferUnchanged) {
    std::string buffer = "x";
    const auto start = Clock::now();
    EXPECT_EQ(link_.receive(kPort, buffer, 1, 1000), -1);
    const long long waited = elapsed_ms(start);
    EXPECT_GE(waited, 900);
    EXPECT_LT(waited, 3000);
    EXPECT_EQ(link_.last_error(kPort), SerialError::timeout);
    EXPECT_EQ(link_.last_platform_error(kPort), 0u);
    EXPECT_EQ(buffer, "x");
}

TEST_F(SerialPair, WaitingBytesComeAtOnceOldestFirstAndNeverWaitForTheCount) {
    ASSERT_TRUE(peer_.send(std::string("\0" "12", 3)));
    settle();
    std::string one = " ";
    auto start = Clock::now();
    ASSERT_EQ(link_.receive(kPort, one, 1, 1000), 1);
    EXPECT_LT(elapsed_ms(start), 500);
    EXPECT_EQ(one, std::string(1, '\0')) << "NUL bytes are delivered";

    std::string ten(10, '.');
    start = Clock::now();
    ASSERT_EQ(link_.receive(kPort, ten, 10, 1000), 2);
    EXPECT_EQ(ten, "12........");
    // Wine waits out the whole timeout when fewer bytes wait than were asked
    // for; Windows returns at once.
    if (!running_under_wine()) {
        EXPECT_LT(elapsed_ms(start), 500);
    }
}

TEST_F(SerialPair, AByteArrivingDuringTheWaitEndsItAtOnce) {
    std::string buffer = " ";
    // The first receive sets the time-outs; the byte then arrives mid-wait.
    EXPECT_EQ(link_.receive(kPort, buffer, 1, 1000), -1);
    ASSERT_TRUE(peer_.send("\r"));
    const auto start = Clock::now();
    ASSERT_EQ(link_.receive(kPort, buffer, 1, 5000), 1);
    EXPECT_LT(elapsed_ms(start), 1000);
    EXPECT_EQ(buffer, "\r");
}

// The console's wake event, set from another thread as the break and close
// handler sets it, ends a silent wait early: nothing received and no error,
// which the reader takes as a wait cut short. Without it the next receive
// waits out its whole time again, and a byte ends it as ever.
TEST_F(SerialPair, TheConsolesWakeCutsASilentWaitShortAndOnlyThatWait) {
    const HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(wake, nullptr);
    common::set_console_wake(nullptr, wake);
    std::string buffer = "x";
    std::thread waker([] {
        Sleep(300);
        common::wake_program();
    });
    auto start = Clock::now();
    const int cut = link_.receive(kPort, buffer, 1, 1000);
    const long long cut_after = elapsed_ms(start);
    waker.join();
    EXPECT_EQ(cut, -1);
    EXPECT_GE(cut_after, 250);
    EXPECT_LT(cut_after, 700) << "the wait was not cut short";
    EXPECT_EQ(link_.last_error(kPort), SerialError::timeout);
    EXPECT_EQ(link_.last_platform_error(kPort), 0u);
    EXPECT_EQ(buffer, "x");

    start = Clock::now();
    EXPECT_EQ(link_.receive(kPort, buffer, 1, 1000), -1);
    EXPECT_GE(elapsed_ms(start), 900) << "a wake is taken once";

    ASSERT_TRUE(peer_.send("7"));
    start = Clock::now();
    ASSERT_EQ(link_.receive(kPort, buffer, 1, 5000), 1);
    EXPECT_LT(elapsed_ms(start), 1000);
    EXPECT_EQ(buffer, "7");
    common::set_console_wake(nullptr, nullptr);
    CloseHandle(wake);
}

TEST_F(SerialPair, ZeroTimeoutReturnsAtOnce) {
    std::string buffer = " ";
    const auto start = Clock::now();
    EXPECT_EQ(link_.receive(kPort, buffer, 1, 0), -1);
    EXPECT_LT(elapsed_ms(start), 500);
    EXPECT_EQ(link_.last_error(kPort), SerialError::timeout);
}

TEST_F(SerialPair, FlushDiscardsWhatArrived) {
    ASSERT_TRUE(peer_.send("-123\r\n"));
    settle();
    ASSERT_TRUE(link_.flush(kPort, 1));
    std::string buffer = " ";
    EXPECT_EQ(link_.receive(kPort, buffer, 1, 0), -1);
}

TEST_F(SerialPair, APortHeldIsBusyForEveryoneElse) {
    if (running_under_wine()) GTEST_SKIP() << "Wine lets a device opened without sharing be opened again";
    auto other_platform = make_serial_platform();
    std::uint32_t error = 0;
    EXPECT_EQ(other_platform->open(kPort, error), SerialPlatform::kInvalidHandle);
    EXPECT_EQ(other_platform->error_kind(error), static_cast<int>(SerialError::busy)) << error;
}

TEST_F(SerialPair, ClosingEveryDeviceNowLetsThePortBeOpenedAgain) {
    close_serial_devices_now();
    std::string buffer = " ";
    EXPECT_EQ(link_.receive(kPort, buffer, 1, 0), -1);
    EXPECT_EQ(link_.last_error(kPort), SerialError::other) << "the handle is gone";
    std::uint32_t error = 0;
    const auto handle = platform_->open(kPort, error);
    ASSERT_NE(handle, SerialPlatform::kInvalidHandle) << error;
    EXPECT_TRUE(platform_->close(handle, error));
}

// COM7 hangs up when it is sent "hang up": its pseudo-terminal is closed
// under the open port, as an unplugged adapter is, and a new one comes up
// under the same name shortly after.
TEST(SerialHangUp, AHungUpPortReadsAsLostWithoutSpinningAndComesBackWhenOpenedAgain) {
    constexpr int kHangingPort = 7;
    auto platform = make_serial_platform();
    std::uint32_t error = 0;
    // The layer's own calls, with plain writes to the device for sending.
    const auto open_port = [&] {
        const auto handle = platform->open(kHangingPort, error);
        if (handle == SerialPlatform::kInvalidHandle) return handle;
        EXPECT_TRUE(platform->apply_settings(handle, {9600, Parity::none, 8, 1}, error)) << error;
        EXPECT_TRUE(platform->purge(handle, true, true, error)) << error;
        return handle;
    };
    const auto send = [](SerialPlatform::Handle handle, std::string_view bytes) {
        DWORD written = 0;
        return WriteFile(reinterpret_cast<HANDLE>(handle), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                         nullptr) &&
               written == bytes.size();
    };
    // Up to `count` bytes that arrive within 2 s.
    const auto receive = [&](SerialPlatform::Handle handle, std::size_t count) {
        std::string got;
        std::uint8_t buffer[16];
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (got.size() < count && Clock::now() < deadline) {
            const long n = platform->read(handle, buffer, error);
            if (n < 0) break;
            got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        }
        return got;
    };

    auto handle = open_port();
    if (handle == SerialPlatform::kInvalidHandle)
        GTEST_SKIP() << "COM7 is not there: run tests/wine/run-unit-tests.sh, whose relay makes it";
    ASSERT_TRUE(platform->set_read_timeout(handle, 300, error));
    ASSERT_TRUE(send(handle, "ping\n"));
    EXPECT_EQ(receive(handle, 5), "ping\n") << "the line echoes";
    std::uint8_t byte[1];
    EXPECT_EQ(platform->read(handle, byte, error), 0) << "silence is no loss: " << error;

    ASSERT_TRUE(send(handle, "hang up\n"));
    // Every read after the hang-up fails as lost, and each first waits out
    // its timeout, so that a caller that reads again at once does not spin.
    ASSERT_TRUE(platform->set_read_timeout(handle, 500, error));
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto start = Clock::now();
        EXPECT_EQ(platform->read(handle, byte, error), -1);
        EXPECT_GE(elapsed_ms(start), 400);
        EXPECT_TRUE(platform->device_lost(error)) << error << ": " << platform->error_text(error);
        EXPECT_FALSE(platform->loss_explained(error)) << "its text says no more than that it is gone";
        EXPECT_FALSE(platform->held_elsewhere(error));
    }
    EXPECT_TRUE(platform->close(handle, error));

    // Back under the same name: opened again, it carries bytes again.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while ((handle = open_port()) == SerialPlatform::kInvalidHandle && Clock::now() < deadline) Sleep(100);
    ASSERT_NE(handle, SerialPlatform::kInvalidHandle) << error;
    ASSERT_TRUE(platform->set_read_timeout(handle, 300, error));
    ASSERT_TRUE(send(handle, "back\n"));
    EXPECT_EQ(receive(handle, 5), "back\n");
    EXPECT_TRUE(platform->close(handle, error));
}

// The control block as the device holds it after the settings are applied.
// A pseudo-terminal always keeps 8 data bits without parity, so those two
// cannot be seen changing here.
TEST(SerialSettings, AppliedControlBlockIsRawWithoutFlowControlAndDtrRtsRaised) {
    Peer peer;
    if (!peer.open()) GTEST_SKIP() << "COM15 is not there: run tests/wine/run-unit-tests.sh";
    auto platform = make_serial_platform();
    std::uint32_t error = 0;
    const auto handle = platform->open(kPort, error);
    ASSERT_NE(handle, SerialPlatform::kInvalidHandle) << error;
    const HANDLE device = reinterpret_cast<HANDLE>(handle);
    DCB control{};
    control.DCBlength = sizeof(DCB);

    // Flow control of both kinds on, as another program may have left it.
    ASSERT_TRUE(GetCommState(device, &control));
    control.fOutX = 1;
    control.fInX = 1;
    control.fOutxCtsFlow = 1;
    control.fRtsControl = RTS_CONTROL_HANDSHAKE;
    ASSERT_TRUE(SetCommState(device, &control));

    ASSERT_TRUE(platform->read_settings(handle, error));
    ASSERT_TRUE(platform->apply_settings(handle, {4800, Parity::none, 8, 2}, error));
    ASSERT_TRUE(GetCommState(device, &control));
    EXPECT_EQ(control.BaudRate, 4800u);
    EXPECT_EQ(control.StopBits, TWOSTOPBITS);
    EXPECT_EQ(control.fOutX, 0u);
    EXPECT_EQ(control.fInX, 0u);
    EXPECT_EQ(control.fOutxCtsFlow, 0u);
    EXPECT_EQ(control.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_EQ(control.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(control.fBinary, 1u);
    EXPECT_EQ(control.fParity, 0u);
    EXPECT_EQ(control.fNull, 0u);

    ASSERT_TRUE(platform->read_settings(handle, error));
    ASSERT_TRUE(platform->apply_settings(handle, {0, Parity::none, 8, 1}, error));
    ASSERT_TRUE(GetCommState(device, &control));
    EXPECT_EQ(control.BaudRate, 4800u) << "baud 0 keeps the rate";
    EXPECT_EQ(control.StopBits, ONESTOPBIT);
    EXPECT_EQ(control.ByteSize, 8);
    EXPECT_EQ(control.Parity, NOPARITY);

    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(platform->set_read_timeout(handle, 1000, error));
    ASSERT_TRUE(GetCommTimeouts(device, &timeouts));
    EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, MAXDWORD);
    // A longer wait is taken in slices, each at most 100 ms.
    EXPECT_GT(timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_LE(timeouts.ReadTotalTimeoutConstant, 100u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 1u);
    ASSERT_TRUE(platform->set_read_timeout(handle, 0, error));
    ASSERT_TRUE(GetCommTimeouts(device, &timeouts));
    EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);

    EXPECT_TRUE(platform->close(handle, error));
    EXPECT_FALSE(platform->close(handle, error)) << "closed once only";
}

TEST(SerialMissingPort, OpenFailsWithNoSuchPortAndTheSystemsError) {
    auto platform = make_serial_platform();
    SerialLink link(*platform);
    // COM3 has no device in a fresh prefix here; COM213 checks the names of
    // ports above 9.
    for (int port : {3, 213}) {
        SCOPED_TRACE(port);
        EXPECT_FALSE(link.open(port));
        EXPECT_EQ(link.last_error(port), SerialError::no_such_port);
        EXPECT_EQ(link.last_platform_error(port), static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
        const std::string text = link.last_error_text(port);
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text.back(), '\n');
        std::string buffer = "x";
        EXPECT_EQ(link.receive(port, buffer, 1, 1000), -1);
        EXPECT_EQ(link.last_error(port), SerialError::not_open);
        EXPECT_EQ(buffer, "x");
    }
}

TEST(SerialErrorKinds, SystemErrorsMapToTheirKindsLossesAndHolders) {
    auto platform = make_serial_platform();
    // lost: the device has gone; explained: its text says why; held: another
    // program has the port.
    const struct {
        std::uint32_t error;
        SerialError kind;
        bool lost, explained, held;
    } cases[] = {
        {0, SerialError::none, false, false, false},
        {ERROR_FILE_NOT_FOUND, SerialError::no_such_port, false, false, false},
        {ERROR_PATH_NOT_FOUND, SerialError::no_such_port, false, false, false},
        {ERROR_ACCESS_DENIED, SerialError::busy, true, false, true},
        {ERROR_SHARING_VIOLATION, SerialError::busy, false, false, true},
        {ERROR_TIMEOUT, SerialError::timeout, false, false, false},
        {ERROR_INVALID_HANDLE, SerialError::other, true, false, false},
        {ERROR_GEN_FAILURE, SerialError::other, true, true, false},
        {ERROR_BAD_COMMAND, SerialError::other, true, false, false},
        {ERROR_OPERATION_ABORTED, SerialError::other, true, false, false},
        {ERROR_DEVICE_NOT_CONNECTED, SerialError::other, true, false, false},
        {ERROR_NOT_READY, SerialError::other, true, false, false},
        {ERROR_IO_PENDING, SerialError::other, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(platform->error_kind(c.error), static_cast<int>(c.kind));
        EXPECT_EQ(platform->device_lost(c.error), c.lost);
        EXPECT_EQ(platform->device_lost(c.error) && platform->loss_explained(c.error), c.explained);
        EXPECT_EQ(platform->held_elsewhere(c.error), c.held);
    }
}

}  // namespace
}  // namespace airlog::link
