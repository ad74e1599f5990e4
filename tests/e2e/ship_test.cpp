// airlog-ship against a real mosquitto on 127.0.0.1: what arrives, in which
// order, after a broker outage, after kills, after a log emptied or made
// anew, over TLS with a password, and what a bad line or a bad credential
// gives.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "e2e/ship_fixture.hpp"

namespace airlog::testing {
namespace {

// Each run started here keeps its state in the same `state` folder, so a later run in one test
// goes on from where the earlier one stopped. Process opens ship.out and ship.err for appending,
// so they gather the text of all such runs. The default zone fixes the stamps at +01:00 in
// December whatever the machine's own zone is; a caller that passes an environment replaces that
// default.
std::unique_ptr<Process> start_ship(ScratchFolder& folder, int port, const std::vector<std::string>& args,
                                    std::map<std::string, std::string> environment = kZone) {
    std::vector<std::string> argv{kShip, "--broker", "127.0.0.1:" + std::to_string(port), "--state",
                                  folder / "state"};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Process>(argv, folder / "ship.out", folder / "ship.err", environment);
}

/// The seqs of the records on a topic, duplicates (which QoS 1 allows) left
/// out; false when a duplicate differs from the first copy.
std::vector<long> distinct_seqs(const std::vector<Received>& messages, bool& consistent) {
    // `first` keeps the first payload of each seq and `order` the seqs as they first came, so a
    // repeat neither counts twice nor looks out of order: 1, 2, 1, 3 gives 1, 2, 3.
    std::map<long, std::string> first;
    std::vector<long> order;
    consistent = true;
    for (const Received& r : messages) {
        // emplace leaves an entry that is already there untouched, so for a repeat `at` still
        // points to the first copy, which the comparison below needs.
        const auto [at, fresh] = first.emplace(r.seq, r.payload);
        if (fresh)
            order.push_back(r.seq);
        else if (at->second != r.payload)
            consistent = false;
    }
    return order;
}

/// What differs between the seqs that came and 1 to n: the first missing,
/// the first out of order. Empty when they are the same.
std::string seq_faults(const std::vector<long>& seqs, long n) {
    // With n = 4 and the seqs 1, 2, 4 the answer is "first missing 3; after 2 came 4; 3 of 4".
    // Each loop stops at its first finding, which keeps the message short even when thousands are
    // wrong.
    std::string faults;
    std::set<long> seen(seqs.begin(), seqs.end());
    for (long i = 1; i <= n; ++i)
        if (seen.count(i) == 0) {
            faults += "first missing " + std::to_string(i) + "; ";
            break;
        }
    // Starting at the second element lets an empty or one-element list through; a list that does
    // not begin at 1 is caught by the search for missing seqs above.
    for (std::size_t i = 1; i < seqs.size(); ++i)
        if (seqs[i] != seqs[i - 1] + 1) {
            faults += "after " + std::to_string(seqs[i - 1]) + " came " + std::to_string(seqs[i]) + "; ";
            break;
        }
    // The count catches what the two loops let pass, such as 1 to 4 when n is 3, reported as "4 of
    // 3".
    if (seqs.size() != static_cast<std::size_t>(n)) faults += std::to_string(seqs.size()) + " of " + std::to_string(n);
    return faults;
}

/// A broker, a subscriber and a log folder `lab` (air-voltage.log not made).
class ShipTest : public ::testing::Test {
protected:
    std::unique_ptr<Process> ship(const std::vector<std::string>& args) {
        return start_ship(folder, broker.port(), args);
    }

    // The order of these members matters. The broker writes its configuration into the folder and
    // keeps a reference to it, and the subscriber needs a broker that already accepts connections.
    // They are destroyed in reverse, so both processes have ended before the folder is removed.
    ScratchFolder folder;
    TestBroker broker{folder};
    Subscriber subscriber{folder, broker.port()};
    // The folder has to exist because append() can create a file but not its parent folder.
    const std::string log = [this] {
        fs::create_directories(folder / "lab");
        return folder / "lab/air-voltage.log";
    }();
};

TEST_F(ShipTest, RecordsOfTwoLogsArriveInOrderAsJsonWithTheLastRetained) {
    fs::create_directories(folder / "lab-a");
    fs::create_directories(folder / "lab-b");
    append(folder / "lab-a/air-voltage.log", "2026-12-20 14:03:22 , 6.8583\r\n2026-12-20 14:09:22 , -0.0006\r\n");
    // One log is named by its folder and the other by its file; either way the topic takes the
    // name of the folder that holds the log.
    auto shipper = ship({folder / "lab-a", folder / "lab-b/air-voltage.log"});

    ASSERT_TRUE(subscriber.wait_for_seq("airlog/lab-a", 2, 10s)) << read_file(folder / "ship.err");
    // Appended while it runs, and a log that did not exist at the start.
    append(folder / "lab-a/air-voltage.log", "2026-12-20 14:15:22 , ***************\r\n");
    append(folder / "lab-b/air-voltage.log", "2026-07-01 09:00:00 , 0.0000\r\n");
    ASSERT_TRUE(subscriber.wait_for_seq("airlog/lab-a", 3, 10s));
    ASSERT_TRUE(subscriber.wait_for_seq("airlog/lab-b", 1, 10s));
    // The `/last` copies are messages of their own, so the arrival of a record does not show that
    // its copy has come too. on() compares whole topics, which keeps the two apart.
    ASSERT_TRUE(wait_until([&] { return subscriber.on("airlog/lab-a/last").size() >= 1 &&
                                        subscriber.on("airlog/lab-b/last").size() >= 1; }, 10s));

    std::vector<std::string> a;
    for (const Received& r : subscriber.on("airlog/lab-a")) a.push_back(r.payload);
    // A mean that is not a number becomes null with the original text beside it, and still takes a
    // seq.
    EXPECT_EQ(a, (std::vector<std::string>{
                     R"({"instrument":"lab-a","time":"2026-12-20T14:03:22+01:00","mean":6.8583,"seq":1})",
                     R"({"instrument":"lab-a","time":"2026-12-20T14:09:22+01:00","mean":-0.0006,"seq":2})",
                     R"({"instrument":"lab-a","time":"2026-12-20T14:15:22+01:00","mean":null,"text":"***************","seq":3})"}));
    ASSERT_EQ(subscriber.on("airlog/lab-b").size(), 1u);
    // Summer time in July.
    EXPECT_EQ(subscriber.on("airlog/lab-b")[0].payload,
              R"({"instrument":"lab-b","time":"2026-07-01T09:00:00+02:00","mean":0,"seq":1})");

    // A new subscriber gets the latest record of each instrument at once.
    Subscriber late(folder, broker.port(), "late");
    // The name "late" gives this subscriber its own client id and output file, so it does not take
    // over the first one's session. It joins after everything was published, so only retained
    // messages can reach it, and the record topics must stay empty.
    ASSERT_TRUE(wait_until([&] { return late.on("airlog/lab-a/last").size() == 1; }, 10s));
    EXPECT_EQ(late.on("airlog/lab-a/last")[0].payload, a.back());
    ASSERT_TRUE(wait_until([&] { return late.on("airlog/lab-b/last").size() == 1; }, 10s));
    EXPECT_EQ(late.on("airlog/lab-b/last")[0].seq, 1);
    EXPECT_TRUE(late.on("airlog/lab-a").empty());

    shipper->signal(SIGTERM);
    // Process::wait would give 143 (128 + 15) if SIGTERM had simply killed it; 0 shows that it
    // handled the signal and ended by itself.
    EXPECT_EQ(shipper->wait(10s), 0);
    EXPECT_EQ(read_file(folder / "ship.err"), "");
}

TEST_F(ShipTest, ALogWhoseFolderComesLaterIsFoundByTheSlowLook) {
    // No folder to watch at the start: only the slow look finds the log.
    const std::string later = folder / "later";
    auto shipper = ship({later + "/air-voltage.log"});
    // The pause gives the program time to start and find the folder missing; without it the folder
    // could be there at the first look.
    std::this_thread::sleep_for(300ms);
    fs::create_directories(later);
    append(later + "/air-voltage.log", record_line(1));
    ASSERT_TRUE(subscriber.wait_for_seq("airlog/later", 1, 10s)) << read_file(folder / "ship.err");
    // Watched from then on.
    append(later + "/air-voltage.log", record_line(2));
    ASSERT_TRUE(subscriber.wait_for_seq("airlog/later", 2, 10s));
    shipper->signal(SIGTERM);
    EXPECT_EQ(shipper->wait(10s), 0);
}

TEST_F(ShipTest, JunkAndTornLinesAreSkippedAndCounted) {
    // Four lines count as skipped: "garbage", the torn stamp with record 2 run into it, the one
    // with month 13, and the 3000 x's. record_line(2) already ends in CR LF, so the CR LF after it
    // makes an empty line, which the expected count leaves out. Record 3 becomes seq 2, as only
    // records sent are numbered.
    append(log, record_line(1) + "garbage\r\n2026-12-20 08:1" + record_line(2) + "\r\n" +
                    "2026-13-01 00:00:00 , 1.0\r\n" + std::string(3000, 'x') + "\r\n" + record_line(3) +
                    "2026-12-20 09:00:00 , 4.");  // the last line is still being written
    auto shipper = ship({"--once", folder / "lab"});
    ASSERT_EQ(shipper->wait(20s), 0) << read_file(folder / "ship.err");
    // The exit shows that the program is done, not that mosquitto_sub has written its file yet,
    // hence the wait before reading.
    ASSERT_TRUE(subscriber.wait_for_seq("airlog/lab", 2, 10s));
    std::vector<std::string> payloads;
    for (const Received& r : subscriber.on("airlog/lab")) payloads.push_back(r.payload);
    EXPECT_EQ(payloads, (std::vector<std::string>{
                            R"({"instrument":"lab","time":"2026-12-20T08:06:00+01:00","mean":1.5,"seq":1})",
                            R"({"instrument":"lab","time":"2026-12-20T08:18:00+01:00","mean":3.5,"seq":2})"}));
    // This compares the whole file, so it has to come before the second run appends its own
    // summary.
    EXPECT_EQ(read_file(folder / "ship.out"), log + ": 2 records sent, 4 lines skipped\n");
    EXPECT_NE(read_file(folder / "ship.err").find("4 lines that are not records skipped"), std::string::npos);

    // The torn line completed: it is sent, and nothing before it again.
    append(log, "5000\r\n");
    // The unfinished "4." and the added "5000" make 4.5000. Starting over would bring the total to
    // 5 messages instead of 3, and seq 3 shows that the numbering is carried from run to run.
    auto again = ship({"--once", folder / "lab"});
    ASSERT_EQ(again->wait(20s), 0);
    ASSERT_TRUE(subscriber.wait_for_seq("airlog/lab", 3, 10s));
    EXPECT_EQ(subscriber.on("airlog/lab").size(), 3u);
    EXPECT_EQ(subscriber.on("airlog/lab").back().payload,
              R"({"instrument":"lab","time":"2026-12-20T09:00:00+01:00","mean":4.5,"seq":3})");
}

TEST_F(ShipTest, AnEmptiedLogAndOneMadeAgainSendTheNewRecordsOnly) {
    append(log, record_line(1) + record_line(2) + record_line(3));
    auto shipper = ship({folder / "lab"});
    ASSERT_TRUE(subscriber.wait_for_seq("airlog/lab", 3, 10s)) << read_file(folder / "ship.err");

    // Answer 1: the same file emptied, then written again, further than
    // before at once.
    { std::ofstream emptied(log, std::ios::binary | std::ios::trunc); }
    // Four records are longer than the three that were there, so the size of the file alone does
    // not show that it was emptied.
    append(log, record_line(10) + record_line(11) + record_line(12) + record_line(13));
    // The seqs begin at 1 again, so wait_for_seq would be satisfied by the old records at once.
    // The total is awaited instead: 3 + 4 = 7 here, then 8, then 9.
    ASSERT_TRUE(wait_until([&] { return subscriber.on("airlog/lab").size() >= 7; }, 10s))
        << read_file(folder / "ship.err");

    // Removed and made again.
    fs::remove(log);
    append(log, record_line(20));
    ASSERT_TRUE(wait_until([&] { return subscriber.on("airlog/lab").size() >= 8; }, 10s))
        << read_file(folder / "ship.err");
    shipper->signal(SIGTERM);
    ASSERT_EQ(shipper->wait(10s), 0);

    // A restart sends nothing again; one more record goes as the second.
    append(log, record_line(21));
    auto again = ship({"--once", folder / "lab"});
    ASSERT_EQ(again->wait(20s), 0);
    ASSERT_TRUE(wait_until([&] { return subscriber.on("airlog/lab").size() >= 9; }, 10s));

    std::vector<std::pair<long, std::string>> got;
    // The offset 8 is the length of `"time":"`, and 19 characters take the stamp without its zone.
    // Record 10, for example, is 60 minutes after 08:00, so 09:00:00. Repeats are not filtered out
    // here, so a record sent twice fails the comparison too.
    for (const Received& r : subscriber.on("airlog/lab"))
        got.emplace_back(r.seq, r.payload.substr(r.payload.find("\"time\":\"") + 8, 19));
    const std::vector<std::pair<long, std::string>> expected{
        {1, "2026-12-20T08:06:00"}, {2, "2026-12-20T08:12:00"}, {3, "2026-12-20T08:18:00"},
        {1, "2026-12-20T09:00:00"}, {2, "2026-12-20T09:06:00"}, {3, "2026-12-20T09:12:00"},
        {4, "2026-12-20T09:18:00"}, {1, "2026-12-20T10:00:00"}, {2, "2026-12-20T10:06:00"}};
    EXPECT_EQ(got, expected);
    const std::string said = read_file(folder / "ship.err");
    EXPECT_NE(said.find("was emptied"), std::string::npos) << said;
    // Removed and made again between two looks, or seen in between.
    EXPECT_TRUE(said.find("was removed") != std::string::npos || said.find("was replaced") != std::string::npos)
        << said;
}

TEST_F(ShipTest, EveryRecordArrivesAfterTheBrokerIsAwayForThirtySeconds) {
    auto shipper = ship({folder / "lab"});

    // The log starts empty and each line written is a valid record, so this counter is at once the
    // record's index and the seq it must arrive with.
    int written = 0;
    auto write_for = [&](std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            append(log, record_line(++written));
            std::this_thread::sleep_for(100ms);
        }
    };
    write_for(2s);
    // The connection has to be working before the broker goes, or the single "lost the broker"
    // message expected below would not be certain.
    ASSERT_TRUE(subscriber.wait_for_seq("airlog/lab", written, 10s)) << read_file(folder / "ship.err");
    broker.stop();
    write_for(30s);
    // The broker comes back on the same port with its saved sessions, so the subscriber's session
    // outlives the outage. Writing goes on afterwards to mix new records with the backlog.
    broker.start();
    write_for(2s);
    ASSERT_TRUE(subscriber.wait_for_seq("airlog/lab", written, 60s)) << read_file(folder / "ship.err");

    bool consistent = false;
    // Repeats are allowed, since with QoS 1 a message whose acknowledgement was lost is sent
    // again; gaps, changes of order and differing copies are not.
    EXPECT_EQ(seq_faults(distinct_seqs(subscriber.on("airlog/lab"), consistent), written), "");
    EXPECT_TRUE(consistent);
    // Said once when lost and once when back.
    const std::string said = read_file(folder / "ship.err");
    std::size_t lost = 0;
    std::size_t back = 0;
    // Moving `at` one past each match lets the search go on to the next one, so this counts
    // occurrences rather than only finding one.
    for (std::size_t at = 0; (at = said.find("lost the broker", at)) != std::string::npos; ++at) ++lost;
    for (std::size_t at = 0; (at = said.find("is back", at)) != std::string::npos; ++at) ++back;
    EXPECT_EQ(lost, 1u) << said;
    EXPECT_EQ(back, 1u) << said;
    shipper->signal(SIGTERM);
    EXPECT_EQ(shipper->wait(10s), 0);
}

TEST_F(ShipTest, EveryRecordArrivesThoughItIsKilledTwentyTimes) {
    std::string backlog;
    int written = 0;
    while (written < 60000) backlog += record_line(++written);
    // The stamps repeat after 8 days, or 1920 records, but the mean carries the index. Each
    // payload is therefore distinct, and a record sent again under another record's seq shows up
    // as an inconsistent copy.
    append(log, backlog);

    // The fixed seed gives the same pauses on each run of the test with the same library. They
    // range from 0 to 300 ms, so the kills fall at different stages of start-up and sending.
    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> pause(0, 300);
    for (int round = 0; round < 20; ++round) {
        auto shipper = ship({folder / "lab"});
        for (int i = 0; i < 3; ++i) append(log, record_line(++written));
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        // SIGKILL cannot be caught, so nothing can be saved on the way out and the next run has
        // only what was already in the state folder.
        shipper->signal(SIGKILL);
        // Waiting makes sure the killed process is gone before the next one opens the same state
        // folder. The check asks only whether there is a status, not which.
        ASSERT_TRUE(shipper->wait(10s));
    }
    auto last = ship({"--once", folder / "lab"});
    ASSERT_EQ(last->wait(60s), 0) << read_file(folder / "ship.err");
    // `written` is now 60060: the backlog of 60000 and three more in each of the 20 rounds.
    ASSERT_TRUE(subscriber.wait_for_seq("airlog/lab", written, 30s));
    bool consistent = false;
    EXPECT_EQ(seq_faults(distinct_seqs(subscriber.on("airlog/lab"), consistent), written), "");
    EXPECT_TRUE(consistent);
}

/// A CA, a server certificate for localhost and 127.0.0.1 signed by it, and
/// a second CA that signed nothing, made by openssl.
void make_certificates(const ScratchFolder& folder) {
    // The script works inside the scratch folder with relative names, and `set -e` ends it at the
    // first command that fails, which gives the status checked below.
    const std::string script = "set -e; cd '" + folder.path().string() + "'\n" +
                               R"SH(
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $ec -keyout ca.key -out ca.crt -days 2 -subj /CN=airlog-test-ca
openssl req -x509 $ec -keyout other.key -out other.crt -days 2 -subj /CN=airlog-other-ca
openssl req $ec -keyout server.key -out server.csr -subj /CN=localhost
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > san.ext
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 -extfile san.ext
mosquitto_passwd -b -c passwords shipper 'right horse battery'
chmod 0600 passwords server.key
printf 'right horse battery\n' > password
printf 'wrong\n' > wrong-password
)SH";
    // The quoted 'EOF' keeps the outer shell from expanding `$ec`; the inner bash does that and
    // splits it into separate options. The redirection covers the whole script, so openssl.log has
    // the output of whichever step failed.
    ASSERT_EQ(std::system(("bash -c \"$(cat <<'EOF'\n" + script + "\nEOF\n)\" >" + folder / "openssl.log" + " 2>&1").c_str()), 0)
        << read_file(folder / "openssl.log");
}

TEST(Ship, TlsWithAPasswordConnectsAndBadCredentialsNeverFallBackToTheClear) {
    ScratchFolder folder;
    make_certificates(folder);
    const int tls_port = free_port();
    // TestBroker moves the first line, per_listener_settings, ahead of its own plain listener and
    // puts the rest after it. The result is one broker with two listeners: an anonymous one for
    // the subscriber and one with TLS and a password for airlog-ship.
    TestBroker broker(folder, "per_listener_settings true\nlistener " + std::to_string(tls_port) +
                                  " 127.0.0.1\nallow_anonymous false\npassword_file " + folder / "passwords" +
                                  "\ncafile " + folder / "ca.crt" + "\ncertfile " + folder / "server.crt" +
                                  "\nkeyfile " + folder / "server.key" + "\n");
    Subscriber subscriber(folder, broker.port());
    fs::create_directories(folder / "lab");
    append(folder / "lab/air-voltage.log", record_line(1) + record_line(2));
    auto tls_ship = [&](const std::vector<std::string>& extra, std::map<std::string, std::string> env = kZone) {
        std::vector<std::string> argv{kShip, "--broker", "localhost:" + std::to_string(tls_port), "--state",
                                      folder / "state", "--once", "--user", "shipper"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(folder / "lab");
        // Process appends to ship.err, so the file is removed first and each case reads only its
        // own messages.
        std::remove((folder / "ship.err").c_str());
        return std::make_unique<Process>(argv, folder / "ship.out", folder / "ship.err", env);
    };

    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* said;
    };
    const Case bad[] = {
        {"wrong password", {"--cafile", folder / "ca.crt", "--password-file", folder / "wrong-password"},
         "refused the connection"},
        {"unknown CA", {"--cafile", folder / "other.crt", "--password-file", folder / "password"},
         "certificate verify failed"},
        {"missing CA file", {"--cafile", folder / "absent.crt", "--password-file", folder / "password"},
         "cannot use the TLS files"},
    };
    // The exit status, the reason given and the secrecy of the password are checked together;
    // "battery" is a word of the right password, which two of these cases supply.
    for (const Case& c : bad) {
        auto ship = tls_ship(c.args);
        EXPECT_EQ(ship->wait(20s), 1) << c.what;
        const std::string said = read_file(folder / "ship.err");
        EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ": " << said;
        EXPECT_EQ(said.find("battery"), std::string::npos) << c.what;
    }
    // An absence cannot be waited for, so this gives a stray message time to arrive. Both
    // listeners belong to one broker, so the subscriber would see a record sent over either.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(subscriber.on("airlog/lab").empty());

    // The right password, from the environment this time.
    auto ship = tls_ship({"--cafile", folder / "ca.crt"},
                         {{"TZ", kZone.at("TZ")}, {"AIRLOG_SHIP_PASSWORD", "right horse battery"}});
    ASSERT_EQ(ship->wait(20s), 0) << read_file(folder / "ship.err");
    ASSERT_TRUE(subscriber.wait_for_seq("airlog/lab", 2, 10s));
    // Exactly two messages, so the failed runs neither sent a record nor marked one as sent in the
    // state folder they share with this run.
    EXPECT_EQ(subscriber.on("airlog/lab").size(), 2u);
}

TEST(Ship, CommandLineAndStateFolderFaults) {
    ScratchFolder folder;
    fs::create_directories(folder / "lab");
    // Both logs sit in a folder called `lab`, so they would get the same instrument name, which
    // one of the cases below relies on.
    fs::create_directories(folder / "a/lab");
    // A plain file where a parent folder is needed makes creating the state folder fail even for
    // root, which missing permissions would not.
    append(folder / "not-a-folder", "x");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* said;
    };
    // Status 2 stands for a fault in the command line and 1 for one met while setting up. No
    // broker is running yet, so these faults must be reported without one. Port 99999 is above the
    // highest possible, 65535.
    const Case cases[] = {
        {{"--state", folder / "s"}, 2, "name at least one log"},
        {{"--state", folder / "s", "--password", "secret", folder / "lab"}, 2, "never given on the command line"},
        {{"--state", folder / "s", "--broker", "host:99999", folder / "lab"}, 2, "--broker needs"},
        {{"--state", folder / "s", "--cert", "c.pem", folder / "lab"}, 2, "--cert and --key go together"},
        {{"--state", folder / "s", folder / "lab", folder / "a/lab"}, 2, "give each a --name"},
        {{"--state", folder / "not-a-folder/s", folder / "lab"}, 1, "cannot make the state folder"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{kShip};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::remove((folder / "err").c_str());
        Process ship(argv, folder / "out", folder / "err");
        EXPECT_EQ(ship.wait(10s), c.status) << c.said;
        const std::string said = read_file(folder / "err");
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        // One case passes "secret" as a password argument; the refusal must not repeat it.
        EXPECT_EQ(said.find("secret"), std::string::npos);
    }

    // A second copy on the same log and state folder.
    TestBroker broker(folder);
    auto first = start_ship(folder, broker.port(), {folder / "lab"});
    // The first copy needs time to take hold of the state folder, or the second could get there
    // before it and the wrong one be refused.
    std::this_thread::sleep_for(500ms);
    // The second copy writes to err2, a file of its own, so neither the first copy's messages nor
    // those of the cases above can satisfy the check.
    Process second({kShip, "--state", folder / "state", "--broker", "127.0.0.1:" + std::to_string(broker.port()),
                    folder / "lab"},
                   folder / "out", folder / "err2");
    EXPECT_EQ(second.wait(10s), 1);
    EXPECT_NE(read_file(folder / "err2").find("another airlog-ship"), std::string::npos) << read_file(folder / "err2");
    // SIGINT has to end it as SIGTERM does, with status 0; had the signal killed it, wait would
    // give 130.
    first->signal(SIGINT);
    EXPECT_EQ(first->wait(10s), 0);
}

}  // namespace
}  // namespace airlog::testing
