// The port table's logic against a scripted platform: what reaches the
// device, in which order, and what each outcome leaves in the port's record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "link/serial_link.hpp"

namespace airlog::link {
namespace {

// Each device call writes itself into calls before it looks at its script, so a failed attempt
// shows in the log just as a successful one does. The const queries for names, texts and kinds
// leave no trace there. A scripted error stays in force until the test resets it, so it fails
// every later call of that kind, not just the next one.
class FakePlatform : public SerialPlatform {
public:
    // Scripted outcomes: an error number to fail with, or nullopt to succeed.
    std::optional<std::uint32_t> open_fails, read_settings_fails, apply_fails, timeout_fails, purge_fails,
        read_fails, close_fails;
    std::string incoming;  ///< the bytes a read hands out, as many as fit
    std::size_t per_read = SIZE_MAX;  ///< the most bytes one read hands out
    // Goes up by one with each successful open, so the first port opened gets 40 and the next open
    // gets 41, even for the same port. The expected call lists rely on this to tell handles apart.
    Handle next_handle = 40;

    std::vector<std::string> calls;
    LineSettings applied{};
    std::vector<std::int64_t> timeouts;

    // A failed open gives kInvalidHandle and uses up no handle number.
    Handle open(int port, std::uint32_t& error) override {
        calls.push_back("open " + std::to_string(port));
        return fails(open_fails, error) ? kInvalidHandle : next_handle++;
    }
    bool keep_settings(Handle h, std::uint32_t&) override {
        calls.push_back("keep " + std::to_string(h));
        return true;
    }
    bool restore_settings(Handle h, std::uint32_t&) override {
        calls.push_back("restore " + std::to_string(h));
        return true;
    }
    bool read_settings(Handle h, std::uint32_t& error) override {
        calls.push_back("read_settings " + std::to_string(h));
        return !fails(read_settings_fails, error);
    }
    // The settings are stored after the failure check, so applied tells what a successful call
    // last set and keeps its old value when a call fails.
    bool apply_settings(Handle h, const LineSettings& s, std::uint32_t& error) override {
        calls.push_back("apply " + std::to_string(h));
        if (fails(apply_fails, error)) return false;
        applied = s;
        return true;
    }
    bool set_read_timeout(Handle h, std::int64_t ms, std::uint32_t& error) override {
        calls.push_back("timeout " + std::to_string(h) + " " + std::to_string(ms));
        if (fails(timeout_fails, error)) return false;
        timeouts.push_back(ms);
        return true;
    }
    // Logs the request but leaves incoming as it is. Bytes the link has already read ahead are the
    // link's own to drop, and a test that wants the device empty has to set incoming itself.
    bool purge(Handle h, bool input, bool output, std::uint32_t& error) override {
        calls.push_back("purge " + std::to_string(h) + (input ? " in" : "") + (output ? " out" : ""));
        return !fails(purge_fails, error);
    }
    // Hands out the least of what the buffer holds, what has come in and per_read, and takes it
    // off the front of incoming. With "xyz" waiting and per_read at 1 it returns 1 and leaves
    // "yz". With nothing waiting it returns 0, which is no failure here; the link turns it into a
    // time-out.
    long read(Handle h, std::span<std::uint8_t> buffer, std::uint32_t& error) override {
        calls.push_back("read " + std::to_string(h) + " " + std::to_string(buffer.size()));
        // A failing device may still have scribbled over the buffer.
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{'#'});
        if (fails(read_fails, error)) return -1;
        const std::size_t n = std::min({buffer.size(), incoming.size(), per_read});
        std::copy_n(incoming.begin(), n, buffer.begin());
        incoming.erase(0, n);
        return static_cast<long>(n);
    }
    bool close(Handle h, std::uint32_t& error) override {
        calls.push_back("close " + std::to_string(h));
        return !fails(close_fails, error);
    }
    std::string device_name(int port) const override { return "dev" + std::to_string(port); }
    // Error 0 maps to other here, so where a test expects the kind none for a failure without a
    // number, the link itself has to decide that.
    int error_kind(std::uint32_t error) const override {
        if (error == 2) return static_cast<int>(SerialError::no_such_port);
        if (error == 5) return static_cast<int>(SerialError::busy);
        return static_cast<int>(SerialError::other);
    }
    std::string error_text(std::uint32_t error) const override { return "text " + std::to_string(error); }
    // 90 to 99: the device has gone; 95 and up with a telling text.
    bool device_lost(std::uint32_t error) const override { return error >= 90 && error <= 99; }
    bool loss_explained(std::uint32_t error) const override { return error >= 95; }
    bool held_elsewhere(std::uint32_t error) const override { return error == 32; }

private:
    // Tests whether a number is scripted, not whether it is nonzero, so a script holding 0 is a
    // failure too. Without a script the caller's error variable is left untouched.
    static bool fails(const std::optional<std::uint32_t>& script, std::uint32_t& error) {
        if (!script) return false;
        error = *script;
        return true;
    }
};

/// What the link asks of the device when it reads: all that is waiting.
const std::string kRead = "read 40 " + std::to_string(SerialLink::kReadAhead);

class SerialLinkTest : public ::testing::Test {
protected:
    // The log is emptied at the end, so a test's expected calls start with its own actions.
    // Configuring has set the read time-out to 0, which decides whether the first receive needs a
    // time-out call.
    void open_and_configure(std::int64_t port = 3) {
        ASSERT_TRUE(link.open(port));
        ASSERT_TRUE(link.configure(port, 9600, "N", 8, 1));
        fake.calls.clear();
    }
    // Checks both halves of the record. Errors the link finds by itself, such as a bad parameter,
    // go with platform number 0, so a number left from an earlier failure would show up here.
    void expect_record(std::int64_t port, SerialError kind, std::uint32_t platform_error) {
        EXPECT_EQ(link.last_error(port), kind);
        EXPECT_EQ(link.last_platform_error(port), platform_error);
    }

    // Declared before the link, so it is destroyed after it: the link's destructor still closes
    // open ports through this platform.
    FakePlatform fake;
    SerialLink link{fake};
};

TEST_F(SerialLinkTest, PortsOutsideTheTableFailWithoutTouchingAnyRecord) {
    ASSERT_TRUE(link.open(1));
    ASSERT_FALSE(link.open(1));  // leaves port 1 with "already open" to be kept
    fake.calls.clear();
    // The last number is 2 to the power of 32, plus 1. Cut down to 32 bits it would be port 1,
    // which is open, and the calls would reach the device. 0 and 257 lie just outside the valid
    // range of 1 to 256.
    for (const std::int64_t port : {std::int64_t{0}, std::int64_t{257}, std::int64_t{-1},
                                    std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max(), std::int64_t{4294967297}}) {
        SCOPED_TRACE(port);
        std::string buffer = "x";
        EXPECT_FALSE(link.open(port));
        EXPECT_FALSE(link.configure(port, 9600, "N", 8, 1));
        EXPECT_FALSE(link.flush(port));
        EXPECT_EQ(link.receive(port, buffer, 1, 1000), -1);
        EXPECT_FALSE(link.close(port));
        EXPECT_EQ(buffer, "x");
        expect_record(port, SerialError::wrong_port, 0);
    }
    EXPECT_TRUE(fake.calls.empty());
    // The failures above are reported for the bad number alone: port 1 keeps its earlier error,
    // and the loop below finds the other 255 records still without one.
    expect_record(1, SerialError::already_open, 0);
    for (std::int64_t port = 2; port <= 256; ++port) ASSERT_EQ(link.last_error(port), SerialError::none);
}

TEST_F(SerialLinkTest, OperationsOnAClosedPortFailAtOnceWithNotOpen) {
    // A failed open leaves a record with a platform number in it, so the checks that follow show
    // that not_open replaces the kind and clears the 2.
    fake.open_fails = 2;
    EXPECT_FALSE(link.open(7));
    expect_record(7, SerialError::no_such_port, 2);
    fake.calls.clear();

    std::string buffer = "keep";
    EXPECT_FALSE(link.configure(7, 9600, "N", 8, 1));
    expect_record(7, SerialError::not_open, 0);
    EXPECT_FALSE(link.flush(7));
    expect_record(7, SerialError::not_open, 0);
    EXPECT_EQ(link.receive(7, buffer, 1, 1000), -1);
    expect_record(7, SerialError::not_open, 0);
    EXPECT_FALSE(link.close(7));
    expect_record(7, SerialError::not_open, 0);
    EXPECT_EQ(buffer, "keep");
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(SerialLinkTest, SecondOpenFailsAndTheFirstHandleStaysInUse) {
    ASSERT_TRUE(link.open(3));
    expect_record(3, SerialError::none, 0);
    // The refusal comes from the link's own table: the expected log holds a single "open 3". The
    // flush then goes to handle 40, and its success shows that a failed second open does not
    // disturb the port.
    EXPECT_FALSE(link.open(3));
    expect_record(3, SerialError::already_open, 0);
    EXPECT_TRUE(link.flush(3));
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"open 3", "keep 40", "purge 40 in out"}));
}

// Every platform call's failure is recorded with its number and that number's
// kind; a failure without a number leaves the kind none though the
// operation still fails.
TEST_F(SerialLinkTest, PlatformFailuresAreRecordedWithTheirKind) {
    using Script = std::optional<std::uint32_t> FakePlatform::*;
    // Each case names the outcome to script, as a pointer to a member of the fake, and the
    // operation that runs into it. The lambdas capture nothing, so they fit a plain function
    // pointer and take the link as their argument.
    struct Case {
        const char* name;
        Script script;
        bool (*run)(SerialLink&);
    };
    const Case cases[] = {
        {"open", &FakePlatform::open_fails, [](SerialLink& l) { return l.open(5); }},
        {"read settings", &FakePlatform::read_settings_fails,
         [](SerialLink& l) { return l.configure(5, 9600, "N", 8, 1); }},
        {"apply", &FakePlatform::apply_fails, [](SerialLink& l) { return l.configure(5, 9600, "N", 8, 1); }},
        {"time-outs after apply", &FakePlatform::timeout_fails,
         [](SerialLink& l) { return l.configure(5, 9600, "N", 8, 1); }},
        {"purge", &FakePlatform::purge_fails, [](SerialLink& l) { return l.flush(5, 3); }},
        {"time-outs before read", &FakePlatform::timeout_fails,
         [](SerialLink& l) {
             // One byte of room is needed, since with an empty buffer the link returns before it
             // touches the device and the scripted failure would not be met.
             std::string b = "b";
             return l.receive(5, b, 1, 1000) > 0;
         }},
        {"read", &FakePlatform::read_fails,
         [](SerialLink& l) {
             std::string b = "b";
             return l.receive(5, b, 1, 0) > 0;
         }},
        {"close", &FakePlatform::close_fails, [](SerialLink& l) { return l.close(5); }},
    };
    for (const Case& c : cases) {
        // 5 has a kind of its own, 0 stands for a failure that came without a number, and 1460
        // falls to other.
        for (const auto& [error, kind] : {std::pair{5u, SerialError::busy}, std::pair{0u, SerialError::none},
                                          std::pair{1460u, SerialError::other}}) {
            SCOPED_TRACE(std::string(c.name) + " error " + std::to_string(error));
            // A new platform and link for each combination keep handles, time-outs and records of
            // one run out of the next.
            FakePlatform platform;
            // A byte is waiting, so a receive that overlooked the failure would succeed. With
            // nothing waiting it would return -1 anyway, as a time-out.
            platform.incoming = "z";
            SerialLink l(platform);
            // The other operations need an open port. The script is set after this, so the opening
            // itself cannot fail by it.
            if (c.script != &FakePlatform::open_fails) {
                ASSERT_TRUE(l.open(5));
            }
            platform.*c.script = error;
            EXPECT_FALSE(c.run(l));
            EXPECT_EQ(l.last_error(5), kind);
            EXPECT_EQ(l.last_platform_error(5), error);
            // The text is looked up by number even for 0, where the kind is none.
            EXPECT_EQ(l.last_error_text(5), "text " + std::to_string(error));
        }
    }
}

TEST_F(SerialLinkTest, ConfigureReadsTheSettingsBeforeCheckingArguments) {
    ASSERT_TRUE(link.open(3));
    fake.read_settings_fails = 31;
    // All three arguments are bad, yet the platform's 31 is recorded and not bad_parameter. That
    // can happen just when the settings are read before the arguments are checked.
    EXPECT_FALSE(link.configure(3, 9600, "x", 9, 3));
    expect_record(3, SerialError::other, 31);
    EXPECT_EQ(fake.calls.back(), "read_settings 40");
}

TEST_F(SerialLinkTest, ConfigureMapsItsArgumentsOntoLineSettings) {
    // The first three fields are what the caller passes, the rest what must reach the device. An
    // empty parity counts as none, 0 data bits as 8 and 0 stop bits as 1. Otherwise the first
    // character decides, in either case, so "S" and "space" give the same.
    struct Case {
        std::string_view parity;
        std::int64_t data_bits, stop_bits;
        Parity want_parity;
        int want_data_bits, want_stop_bits;
    };
    const Case cases[] = {
        {"N", 8, 1, Parity::none, 8, 1},   {"", 0, 0, Parity::none, 8, 1},    {"n", 5, 2, Parity::none, 5, 2},
        {"Odd", 6, 1, Parity::odd, 6, 1},  {"o", 7, 1, Parity::odd, 7, 1},    {"E", 7, 2, Parity::even, 7, 2},
        {"e", 8, 1, Parity::even, 8, 1},   {"M", 8, 1, Parity::mark, 8, 1},   {"m", 8, 1, Parity::mark, 8, 1},
        {"S", 8, 1, Parity::space, 8, 1},  {"space", 8, 1, Parity::space, 8, 1},
        {std::string_view("\0x", 2), 8, 1, Parity::none, 8, 1},  // only the first character counts
    };
    ASSERT_TRUE(link.open(3));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parity) + " " + std::to_string(c.data_bits) + " " + std::to_string(c.stop_bits));
        fake.calls.clear();
        EXPECT_TRUE(link.configure(3, 19200, c.parity, c.data_bits, c.stop_bits));
        expect_record(3, SerialError::none, 0);
        EXPECT_EQ(fake.applied.baud, 19200u);
        EXPECT_EQ(fake.applied.parity, c.want_parity);
        EXPECT_EQ(fake.applied.data_bits, c.want_data_bits);
        EXPECT_EQ(fake.applied.stop_bits, c.want_stop_bits);
        // The order matters: the present settings are read first, then the changed ones applied,
        // and the time-out is set to 0 last.
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"read_settings 40", "apply 40", "timeout 40 0"}));
    }
}

TEST_F(SerialLinkTest, BadArgumentsLeaveTheDeviceAlone) {
    struct Case {
        std::string_view parity;
        std::int64_t data_bits, stop_bits;
    };
    // 4 and 9 lie on either side of the 5 to 8 data bits allowed. " N" shows that leading blanks
    // are not skipped, and the last case that several bad arguments give the same single error.
    const Case cases[] = {
        {"x", 8, 1}, {"1", 8, 1}, {" N", 8, 1}, {"N", 9, 1}, {"N", 4, 1},
        {"N", -8, 1}, {"N", 8, 3}, {"N", 8, -1}, {"x", 9, 3},
    };
    ASSERT_TRUE(link.open(3));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parity) + " " + std::to_string(c.data_bits) + " " + std::to_string(c.stop_bits));
        fake.calls.clear();
        EXPECT_FALSE(link.configure(3, 9600, c.parity, c.data_bits, c.stop_bits));
        expect_record(3, SerialError::bad_parameter, 0);
        // The settings have been read by the time the arguments are refused, but neither apply nor
        // the time-out call follows.
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"read_settings 40"}));
    }
}

TEST_F(SerialLinkTest, BaudRatesGoToTheDeviceAsGiven) {
    ASSERT_TRUE(link.open(3));
    // Rates that do not fit 32 unsigned bits, negative ones included, become the largest value and
    // are not wrapped. 4294967296 cut to 32 bits would turn into 0, a rate that is passed on as
    // given when the caller asks for it.
    for (const auto& [baud, given] :
         {std::pair<std::int64_t, std::uint32_t>{0, 0}, {9600, 9600}, {12345, 12345}, {4000000000, 4000000000u},
          {-1, 0xFFFFFFFFu}, {-4294967296, 0xFFFFFFFFu}, {4294967296, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(baud);
        ASSERT_TRUE(link.configure(3, baud, "N", 8, 1));
        EXPECT_EQ(fake.applied.baud, given);
    }
}

TEST_F(SerialLinkTest, ConfigureFailingOnTimeoutsKeepsTheLineSettingsApplied) {
    ASSERT_TRUE(link.open(3));
    fake.timeout_fails = 87;
    // The time-out call comes after apply, so its failure makes configure fail although the device
    // already has the new rate. The time-out being the last call shows that nothing is rolled
    // back.
    EXPECT_FALSE(link.configure(3, 4800, "E", 7, 1));
    EXPECT_EQ(fake.applied.baud, 4800u);
    EXPECT_EQ(fake.calls.back(), "timeout 40 0");
}

TEST_F(SerialLinkTest, FlushSelectsTheQueues) {
    open_and_configure();
    EXPECT_TRUE(link.flush(3, 1));
    EXPECT_TRUE(link.flush(3, 2));
    EXPECT_TRUE(link.flush(3, 3));
    EXPECT_TRUE(link.flush(3));
    // 1 selects the input, 2 the output, and 3, the default, both. The values refused here include
    // 7, which has both of those bits set: the selector is compared as a whole, not masked.
    for (const std::int64_t selector : {0, 4, -1, 7}) {
        EXPECT_FALSE(link.flush(3, selector));
        expect_record(3, SerialError::bad_parameter, 0);
    }
    // Four calls for eight flushes: the refused selectors did not reach the device.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"purge 40 in", "purge 40 out", "purge 40 in out",
                                                    "purge 40 in out"}));
}

TEST_F(SerialLinkTest, TimeoutsAreSetOnlyWhenTheyChange) {
    open_and_configure();
    fake.incoming = std::string(10, 'a');
    // With one byte per read the link has nothing left over, so each receive has to go back to the
    // device and the order of time-out calls and reads becomes visible. At full size the first
    // read would take all ten bytes.
    fake.per_read = 1;
    std::string buffer = "-";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(link.receive(3, buffer, 1, 1000), 1);
    EXPECT_EQ(link.receive(3, buffer, 1, 250), 1);
    EXPECT_EQ(link.receive(3, buffer, 1, -5), 1);  // negative counts as 0
    EXPECT_EQ(link.receive(3, buffer, 1, 0), 1);
    // The three receives at 1000 share one time-out call and 250 needs another. -5 is turned into
    // 0 before the comparison, so the 0 after it counts as unchanged.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"timeout 40 1000", kRead, kRead, kRead, "timeout 40 250", kRead,
                                                    "timeout 40 0", kRead, kRead}));

    // After configure the applied timeout is 0 again, so 0 needs no call.
    ASSERT_TRUE(link.configure(3, 9600, "N", 8, 1));
    fake.calls.clear();
    EXPECT_EQ(link.receive(3, buffer, 1, 0), 1);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{kRead}));
}

TEST_F(SerialLinkTest, FailedTimeoutChangeIsTriedAgainNextTime) {
    open_and_configure();
    fake.incoming = "ab";
    std::string buffer = "-";
    fake.timeout_fails = 22;
    // The time-out that failed must not be remembered as applied, or the second receive would skip
    // the call and read with the old one.
    EXPECT_EQ(link.receive(3, buffer, 1, 1000), -1);
    fake.timeout_fails.reset();
    EXPECT_EQ(link.receive(3, buffer, 1, 1000), 1);
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"timeout 40 1000", "timeout 40 1000", kRead}));
    // The first attempt stopped before the read, so it took no byte and "a" is still the first to
    // arrive.
    EXPECT_EQ(buffer, "a");
}

TEST_F(SerialLinkTest, ReceiveWritesOnlyTheBytesItGot) {
    open_and_configure();
    struct Case {
        std::string buffer;
        std::int64_t count;
        std::string incoming;
        int want_result;
        std::string want_buffer;
        bool asked;  // whether the device was read
    };
    const Case cases[] = {
        {"....", 1, "xyz", 1, "x...", true},
        {"....", 10, "xyz", 3, "xyz.", true},     // never more than the buffer holds
        {"....", -1, "xyzuvw", 4, "xyzu", true},  // negative: the buffer's length
        {"....", 2, "", -1, "....", true},        // nothing arrived
        {"", 1, "xyz", -1, "", false},            // no room: nothing to read for
        {std::string(100, '.'), 80, std::string(90, 'q'), 80, std::string(80, 'q') + std::string(20, '.'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffer + " " + std::to_string(c.count) + " " + c.incoming);
        // The case before may have left bytes in the link: after the first one the device has
        // handed over "xyz" and the caller has taken "x". The flush drops "yz", and it comes
        // before the log is cleared so as not to count as a call of this case.
        ASSERT_TRUE(link.flush(3, 1));  // nothing left over from the case before
        fake.calls.clear();
        fake.incoming = c.incoming;
        std::string buffer = c.buffer;
        EXPECT_EQ(link.receive(3, buffer, c.count, 0), c.want_result);
        EXPECT_EQ(buffer, c.want_buffer);
        EXPECT_EQ(fake.calls, c.asked ? std::vector<std::string>{kRead} : std::vector<std::string>{});
        // Getting nothing at all is recorded as a time-out, also when the buffer had no room.
        // Getting fewer bytes than asked for, 3 instead of 10, is a success.
        if (c.want_result < 0)
            expect_record(3, SerialError::timeout, 0);
        else
            expect_record(3, SerialError::none, 0);
    }
}

// One read takes all that is waiting; the receives after it hand that out
// byte by byte without a call, until a flush of the input or a close.
TEST_F(SerialLinkTest, WhatOneReadTookIsHandedOutUntilAFlushOrAClose) {
    open_and_configure();
    fake.incoming = "abcdef";
    std::string buffer = "-";
    std::string got;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(link.receive(3, buffer, 1, 1000), 1);
        got += buffer;
    }
    EXPECT_EQ(got, "abc");
    // The first receive took all six bytes in one read; "b" and "c" came from what the link held.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"timeout 40 1000", kRead}));
    ASSERT_TRUE(link.flush(3, 2));  // the output queue only
    ASSERT_EQ(link.receive(3, buffer, 1, 1000), 1);
    EXPECT_EQ(buffer, "d");
    // Drops the "ef" still held, so the next receive has to ask the device, which has nothing
    // more. The time-out is still 1000, so the read goes out alone.
    ASSERT_TRUE(link.flush(3, 1));
    fake.calls.clear();
    EXPECT_EQ(link.receive(3, buffer, 1, 1000), -1);
    EXPECT_EQ(buffer, "d");
    EXPECT_EQ(fake.calls, (std::vector<std::string>{kRead}));
    expect_record(3, SerialError::timeout, 0);

    // The receive hands out "x" and the link holds "y" when the port is closed. If that survived,
    // the reopened port would deliver it.
    fake.incoming = "xy";
    ASSERT_EQ(link.receive(3, buffer, 1, 1000), 1);
    ASSERT_TRUE(link.close(3));
    ASSERT_TRUE(link.open(3));
    fake.calls.clear();
    EXPECT_EQ(link.receive(3, buffer, 1, 1000), -1) << "what the closed port had read is gone";
    // The new handle is 41, so kRead does not fit. With the time-out unchanged at 1000, no
    // time-out call is expected here either.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"read 41 " + std::to_string(SerialLink::kReadAhead)}));
}

TEST_F(SerialLinkTest, FailedReadLeavesTheBufferAsItWas) {
    open_and_configure();
    fake.read_fails = 5;
    std::string buffer = "abc";
    // The fake fills the buffer it is given with '#' before it fails. "abc" can survive that just
    // when the link reads into storage of its own and copies after a success.
    EXPECT_EQ(link.receive(3, buffer, 3, 1000), -1);
    EXPECT_EQ(buffer, "abc");
    expect_record(3, SerialError::busy, 5);
}

TEST_F(SerialLinkTest, CloseGivesUpThePortWhateverTheOutcome) {
    open_and_configure();
    fake.close_fails = 9;
    EXPECT_FALSE(link.close(3));
    expect_record(3, SerialError::other, 9);
    // The port is already given up after the failed close, so this one finds it not open and adds
    // nothing to the log. The open that follows goes through to the platform and gets handle 41.
    EXPECT_FALSE(link.close(3));
    expect_record(3, SerialError::not_open, 0);
    EXPECT_TRUE(link.open(3));
    // The device's own settings go back before it is let go.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"restore 40", "close 40", "open 3", "keep 41"}));
}

TEST_F(SerialLinkTest, CloseAllClosesOpenPortsInAscendingOrder) {
    // Opened out of order, so port 200 has handle 40, 9 has 41, 256 has 42 and 1 has 43. Closing
    // by port number therefore gives 43, 41, 40, 42, which neither the order of opening nor the
    // order of handles would.
    for (const std::int64_t port : {200, 9, 256, 1}) ASSERT_TRUE(link.open(port));
    fake.close_fails = 4;  // failures do not stop the others from closing
    link.close_all();
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"open 200", "keep 40", "open 9", "keep 41", "open 256", "keep 42", "open 1",
                                        "keep 43", "restore 43", "close 43", "restore 41", "close 41", "restore 40",
                                        "close 40", "restore 42", "close 42"}));
    // Each port counts as closed although its close failed.
    for (const std::int64_t port : {1, 9, 200, 256}) EXPECT_FALSE(link.close(port));
}

TEST_F(SerialLinkTest, DestroyingTheTableClosesWhatIsStillOpen) {
    // Lives outside the inner block, so its log can still be read once the link is gone.
    FakePlatform platform;
    {
        SerialLink l(platform);
        ASSERT_TRUE(l.open(2));
    }
    EXPECT_EQ(platform.calls.back(), "close 40");
}

}  // namespace
}  // namespace airlog::link
