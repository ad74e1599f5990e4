#include "acquisition/main_routine.hpp"

#include <string>

#include "acquisition/evaluate.hpp"
#include "acquisition/line_reader.hpp"
#include "acquisition/log_store.hpp"
#include "acquisition/number_text.hpp"
#include "acquisition/record.hpp"
#include "common/row_fit.hpp"
#include "link/file_access.hpp"

namespace airlog::acquisition {
namespace {

namespace statement {
constexpr int kClear = 9;
constexpr int kBanner = 11;  // 11 to 14, one per line
constexpr int kDateFormat = 17;
constexpr int kCentury = 18;
constexpr int kDecimals = 19;
constexpr int kPortQuestion = 21;
constexpr int kLogQuestion = 22;
constexpr int kLogTest = 24;
constexpr int kLogCreate = 25;
constexpr int kLogCreateClose = 26;
constexpr int kSumReset = 33;
constexpr int kCount = 34;
constexpr int kReading = 35;
constexpr int kAdd = 36;
constexpr int kPause = 37;
constexpr int kDivide = 39;
constexpr int kFormRecord = 57;
constexpr int kPrintRecord = 58;
constexpr int kLogOpen = 59;  // 59 to 62: the store's steps, which raise no error
constexpr int kLogClose = 62;
}  // namespace statement

constexpr const char* kBanner[] = {
    "Acquisizione da seriale 9600,N,8,1 1800 dati positivi/negativi in 6 minuti",
    "  ",
    "Esegue la media a 4 decimali e accoda il dato sul file air-voltage.log",
    "  ",
};
constexpr const char* kPortPrompt = "Inserire il numero della porta seriale: ";
constexpr const char* kLogPrompt = "Inserire 0 per accodare al vecchio Log, 1 per crearne uno nuovo: ";

/// Records that could not be stored wait for the log at most this many; past
/// it the oldest goes.
constexpr std::size_t kMaxWaiting = 10000;

/// The log answer compared with the whole number 1 for equality.
bool equals_one(const Value& answer, console::Reports& reports) {
    if (std::holds_alternative<Nil>(answer)) return false;
    if (const auto* whole = std::get_if<std::int64_t>(&answer)) return *whole == 1;
    if (const auto* floating = std::get_if<Floating>(&answer)) return floating->value == 1.0;
    reports.report_error(console::make_runtime_error(1070, "=="));
    return false;
}

/// "1 dato", "2 dati".
std::string records_text(std::size_t count) { return std::to_string(count) + (count == 1 ? " dato" : " dati"); }

void announce_saved(console::Screen& screen, std::size_t count) {
    screen.print_line(std::string("Salvati su ") + kLogName + " " + records_text(count) + " in attesa");
}

double to_double(const Value& number) {
    if (const auto* whole = std::get_if<std::int64_t>(&number)) return static_cast<double>(*whole);
    return std::get<Floating>(number).value;
}

class Main {
public:
    Main(Services& s, LogStore& store)
        : s_(s), screen_(s.console.screen()), routines_(s.console.routines()), store_(store) {}

    [[noreturn]] void run() {
        console::RoutineStack::Entered routine(routines_, "MAIN", console::kProgramModule);
        start_up();
        claim_directory();
        // The log is emptied only once the port works: a port that cannot be
        // opened leaves the log as it was.
        const bool fresh_log = wants_fresh_log();
        const std::int64_t port = open_port();
        if (fresh_log) create_log();
        acquire(port);
    }

private:
    void start_up() {
        routines_.statement(statement::kClear);
        screen_.clear();
        screen_.cursor_move(0, 0);
        for (int i = 0; i < 4; ++i) {
            routines_.statement(statement::kBanner + i);
            screen_.print_line(kBanner[i]);
        }
        routines_.statement(statement::kDateFormat);
        settings_.set_date_format("yyyy-mm-dd");
        routines_.statement(statement::kCentury);
        settings_.set_century(true);
        routines_.statement(statement::kDecimals);
        settings_.decimals = kDecimalsSetting;

        routines_.statement(statement::kPortQuestion);
        port_answer_ = ask(kPortPrompt, s_.given.port, port_text_);
        routines_.statement(statement::kLogQuestion);
        std::string log_text;
        log_answer_ = ask(kLogPrompt, s_.given.log, log_text);
    }

    /// A question, answered from the keyboard or with the answer given.
    Value ask(const char* prompt, const std::optional<std::string>& given, std::string& text) {
        auto& keyboard = s_.console.keyboard();
        text = given ? keyboard.ask_line(prompt, *given) : keyboard.ask_line(prompt);
        if (keyboard.end_requested()) throw console::OrderlyEnd{};
        if (is_blank(text)) return Nil{};
        return evaluate_answer(text, [this](const console::RuntimeError& e) { return s_.reports.report_error(e); });
    }

    /// Ends the program with a line that says why it cannot go on.
    [[noreturn]] void refuse(const std::string& why) {
        screen_.print_line(why);
        s_.reports.set_exit_status(1);
        s_.console.keyboard().request_end();
        throw console::OrderlyEnd{};
    }

    /// One airlog per working directory: a second one would interleave its
    /// records with the first's, or empty its log. Where no claim can be had
    /// the program goes on, and says so once.
    void claim_directory() {
        const auto outcome = claim_.take(kLogName);
        if (outcome == link::DirectoryClaim::Outcome::held_elsewhere)
            refuse(std::string("Un altro airlog registra gi\x85 su ") + kLogName + " in questa cartella");
        if (outcome == link::DirectoryClaim::Outcome::unavailable) {
            // Two rows, so that each fits the narrowest screen.
            screen_.print_line("Attenzione: impossibile riservare questa cartella,");
            screen_.print_line("un secondo airlog non sarebbe fermato");
        }
    }

    /// Whether the log is to be started afresh: no log yet, or the answer 1.
    bool wants_fresh_log() {
        routines_.statement(statement::kLogTest);
        return !link::file_exists(kLogName) || equals_one(log_answer_, s_.reports);
    }

    void create_log() {
        routines_.statement(statement::kLogCreate);
        // The claim's own hold on the log would keep it from being made
        // afresh on some systems: let go for the moment it takes.
        claim_.uncover();
        store_.create();
        routines_.statement(statement::kLogCreateClose);
        claim_.cover(kLogName);
    }

    /// Opens and sets up the port. A port that cannot be opened or set up
    /// ends the program with a line that says why: without a port the cycle
    /// could never complete a reading.
    std::int64_t open_port() {
        const std::int64_t port = whole_argument(port_answer_);
        if (set_up_port(s_.link, port, &routines_)) return port;
        if (is_blank(port_text_)) refuse("Impossibile aprire la porta seriale: numero di porta mancante");
        constexpr const char* kLead = "Impossibile aprire la porta seriale";
        const bool numbered = is_number(port_answer_) && port >= 1 && port <= link::SerialLink::kPorts;
        if (!numbered)
            refuse(fit_row({{std::string(kLead) + " "},
                            {port_text_, RowPart::Cut::keep_start},
                            {": numero di porta non valido"}}));
        if (s_.link.held_elsewhere(port))
            refuse(port_line(s_.link, kLead, port, ": porta gi\x85 in uso da un altro programma"));
        refuse(port_line(s_.link, kLead, port, ": ", s_.link.last_error_text(port)));
    }

    [[noreturn]] void acquire(std::int64_t port) {
        LineReader reader(s_.link, s_.console, s_.clock);
        for (;;) {
            routines_.statement(statement::kSumReset);
            Value sum = std::int64_t{0};
            routines_.statement(statement::kCount);
            for (int i = 1; i <= kReadingsPerRecord; ++i) {
                routines_.statement(statement::kReading);
                const Value reading = reader.read(port);
                routines_.statement(statement::kAdd);
                sum = add_numbers(sum, reading);
                routines_.statement(statement::kPause);
                pause_ms(s_.clock, s_.console.keyboard(), kPauseMs);
                routines_.statement(statement::kCount);
            }
            routines_.statement(statement::kDivide);
            const Value mean = Floating{to_double(sum) / kReadingsPerRecord, settings_.decimals};
            routines_.statement(statement::kFormRecord);
            const LocalStamp now = s_.clock.local_now();
            const std::string line = record_line(now.date, now.time, settings_, mean);
            routines_.statement(statement::kPrintRecord);
            screen_.print_line(line + kRecordSuffix);
            store(line);
        }
    }

    /// Appends the record to the log, after the records still waiting for
    /// it. A record that cannot be stored is announced and waits for the
    /// next one, so nothing shown is lost while the program runs.
    void store(const std::string& line) {
        routines_.statement(statement::kLogOpen);
        const StoreOutcome outcome = store_.append(line);
        routines_.statement(statement::kLogClose);
        if (outcome.created) claim_.cover(kLogName);
        if (outcome.stored) {
            overflow_shown_ = false;
            if (outcome.records > 1) announce_saved(screen_, outcome.records - 1);
            return;
        }
        screen_.print_line(notice_with_reason(std::string("Attenzione: dato non salvato su ") + kLogName + " (",
                                       link::file_error_text(outcome.error), ")"));
        if (outcome.dropped && !overflow_shown_) {
            overflow_shown_ = true;
            screen_.print_line("Attenzione: oltre " + std::to_string(kMaxWaiting) +
                               " dati in attesa, i pi\x97 vecchi vanno persi");
        }
    }

    Services& s_;
    console::Screen& screen_;
    console::RoutineStack& routines_;
    LogStore& store_;
    DisplaySettings settings_;
    link::DirectoryClaim claim_;
    bool overflow_shown_ = false;
    Value port_answer_ = Nil{};
    Value log_answer_ = Nil{};
    std::string port_text_;
};

}  // namespace

void pause_ms(Clock& clock, const console::Keyboard& keyboard, int ms) {
    constexpr int kIdleStepMs = 20;
    std::uint32_t last = clock.tick_ms();
    std::uint64_t passed = 0;
    do {
        clock.sleep_ms(kIdleStepMs);
        const std::uint32_t now = clock.tick_ms();
        passed += static_cast<std::uint32_t>(now - last);  // unsigned difference spans the wrap-around
        last = now;
    } while (passed < static_cast<std::uint64_t>(ms) && !keyboard.end_requested());
}

void run_main(Services& services, LogStore& store) {
    Main main(services, store);
    main.run();
}

bool store_at_end(Services& services, LogStore& store) {
    if (store.waiting().size() == 0) return false;
    console::Screen& screen = services.console.screen();
    const StoreOutcome outcome = store.store_waiting();
    if (outcome.stored) {
        announce_saved(screen, outcome.records);
        return false;
    }
    const auto& records = store.waiting().records();
    const std::string headline = "Attenzione: " + std::to_string(records.size()) +
                                 (records.size() == 1 ? " dato non salvato" : " dati non salvati") + " su " +
                                 store.name() + ":";
    // The error stream keeps them where the screen does not: the terminal's
    // scroll-back, or the file it was sent to. When it is the console itself
    // they are on the screen already.
    if (services.console.keyboard().end_cause() == console::EndCause::key &&
        !services.console.platform().stderr_is_console()) {
        screen.print_line(headline);
        for (const std::string& record : records)
            screen.print_line(std::string_view(record).substr(0, record.size() - 2));  // without its CR LF
    }
    std::string listing = "\r\n" + headline + "\r\n";
    for (const std::string& record : records) listing += record;
    services.console.error_write(listing);
    return true;
}

int run_program(Services& services) {
    SystemLogFiles files;
    LogStore store(files, kLogName, kMaxWaiting);
    try {
        {
            console::RoutineStack::Entered routine(services.console.routines(), "MAIN", console::kProgramModule);
            services.console.keyboard().poll();
        }
        if (!services.console.keyboard().end_requested()) run_main(services, store);
    } catch (const console::OrderlyEnd&) {
    }
    // A failure reported as success would hide the loss; a status of the
    // end's own (a signal's) says enough already.
    if (store_at_end(services, store) && services.reports.exit_status() == 0) services.reports.set_exit_status(1);
    services.link.close_all();
    services.console.end();
    return services.reports.exit_status();
}

}  // namespace airlog::acquisition
