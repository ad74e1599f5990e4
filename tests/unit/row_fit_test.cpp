// Lines fitted to one row: what comes from elsewhere is cut, the program's
// own texts never are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/row_fit.hpp"

namespace airlog {
namespace {

using Cut = RowPart::Cut;

TEST(RowFit, TheReasonIsCutFirstThenThePathNeverTheText) {
    // 60 characters are more than any case has room for beside its own text, so the reason is
    // always cut. keep_start leaves its beginning and puts the dots after it.
    const std::string reason(60, 'r');
    const std::string path = "/dev/serial/by-id/usb-Example_USB_Serial_0001-if00-port0";
    // The row holds 80. In the second case the fixed text and the bracketed path take 47, leaving
    // 33 for the reason: 30 characters and three dots. In the fifth the text alone takes 39 + 40 =
    // 79, so the path is dropped with its brackets. In the fourth the reason vanishes without even
    // its dots, and the path keeps 42 characters.
    struct Case {
        const char* name;
        std::vector<RowPart> parts;
        std::string want;
    } cases[] = {
        {"what fits is left alone",
         {{"Porta seriale 9"}, {"/dev/ttyS8", Cut::keep_end, " (", ")", 8}, {" non risponde: "}, {"Input/output error", Cut::keep_start}},
         "Porta seriale 9 (/dev/ttyS8) non risponde: Input/output error"},
        {"a long reason is cut at its end",
         {{"Porta seriale 256"}, {"/dev/ttyS255", Cut::keep_end, " (", ")", 8}, {" non risponde: "}, {reason, Cut::keep_start}},
         "Porta seriale 256 (/dev/ttyS255) non risponde: " + std::string(30, 'r') + "..."},
        {"a long path is cut at its start once the reason is gone",
         {{"Porta seriale 256"}, {path, Cut::keep_end, " (", ")", 8}, {": dati senza fine riga CR LF da 10 secondi"}},
         "Porta seriale 256 (..." + path.substr(path.size() - 15) + "): dati senza fine riga CR LF da 10 secondi"},
        {"both, the reason to nothing when the text needs the room",
         {{"Porta seriale 256"}, {path, Cut::keep_end, " (", ")", 8}, {" non risponde: "}, {reason, Cut::keep_start}},
         "Porta seriale 256 (..." + path.substr(path.size() - 42) + ") non risponde: "},
        {"a path cut to less than it needs goes with its brackets",
         {{"Impossibile aprire la porta seriale 256"}, {"/dev/pts/12", Cut::keep_end, " (", ")", 8},
          {": porta gi\x85 in uso da un altro programma"}},
         "Impossibile aprire la porta seriale 256: porta gi\x85 in uso da un altro programma"},
        {"an answer the operator typed",
         {{"Impossibile aprire la porta seriale "}, {std::string(200, 'a'), Cut::keep_start},
          {": numero di porta non valido"}},
         "Impossibile aprire la porta seriale " + std::string(13, 'a') + "...: numero di porta non valido"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = fit_row(c.parts);
        EXPECT_EQ(line, c.want);
        // The size counts bytes, which equals columns here because the accented letter is the
        // single byte 0x85.
        EXPECT_LE(line.size(), kRowWidth);
    }
}

}  // namespace
}  // namespace airlog
