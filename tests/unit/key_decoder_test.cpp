/*
 * Checks how KeyDecoder turns terminal bytes into key, mouse and focus records. Bytes enter
 * through feed with a time, and expire settles an escape or a character left unfinished when its
 * wait runs out; the tests pass the times themselves, so no real clock is involved. Most tests put
 * all bytes through decode and compare the records as short texts. The tests of the escape wait
 * and of double clicks drive feed directly, because there the times decide the result.
 */
#include "console/key_decoder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/keyboard.hpp"

namespace airlog::console {
namespace {

namespace k = key;

// Records as short texts, so that tables can list them: "5" for a key,
// "mouse X,Y bB fF" (hex) for a mouse record, "focus".
std::string describe(const InputRecord& r) {
    // With 32-bit fields the longest mouse text is 49 characters, so nothing is cut off.
    char buf[64];
    switch (r.kind) {
        case InputRecord::Kind::key:
            return std::to_string(r.key);
        case InputRecord::Kind::mouse:
            std::snprintf(buf, sizeof buf, "mouse %d,%d b%x f%x", r.x, r.y, r.buttons, r.flags);
            return buf;
        case InputRecord::Kind::focus:
            return "focus";
        case InputRecord::Kind::nothing:
            break;
    }
    return "nothing";
}

std::vector<std::string> describe(const std::vector<InputRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(describe(r));
    return out;
}

// Writes the expected codes in the same form describe gives to key records, so that both sides
// compare as texts.
std::vector<std::string> keys(std::initializer_list<int> codes) {
    std::vector<std::string> out;
    for (int c : codes) out.push_back(std::to_string(c));
    return out;
}

/// All bytes arriving together, then the escape wait running out.
std::vector<std::string> decode(KeyDecoder& decoder, std::string_view bytes) {
    std::vector<InputRecord> out;
    // The cast matters because char may be signed: the byte 0xc3 would otherwise turn negative
    // before any widening.
    for (char c : bytes) decoder.feed(static_cast<std::uint8_t>(c), 0, out);
    // Time 1000 lies far beyond the wait of bytes fed at time 0, so a lone ESC becomes a key and
    // unfinished sequences are dropped. A deadline of -1 then means that nothing is pending.
    decoder.expire(1000, out);
    EXPECT_EQ(decoder.deadline(), -1);
    return describe(out);
}

struct Case {
    const char* what;
    // A std::string can hold NUL bytes, provided that the case builds it with an explicit length.
    std::string bytes;
    std::vector<std::string> expected;
};

TEST(KeyDecoder, SequencesGiveTheirKeyCodes) {
    // Forty digits overrun what the decoder accepts as a parameter. It must still swallow
    // everything up to the final ~, or the remaining digits would show up as typed keys; only the
    // x after it may come through.
    const std::string overlong = "\x1b[" + std::string(40, '1') + ";5~x";
    // Literals such as "\x1b" "c" are split because c is a hex digit and would be read as part of
    // the escape. ESC O also begins the SS3 sequences, so Alt+Shift+O is known only once the wait
    // ends. When a control byte breaks a sequence, the partial sequence is lost but the control
    // byte still counts.
    const std::vector<Case> cases = {
        {"arrows, CSI", "\x1b[A\x1b[B\x1b[C\x1b[D", keys({k::kUp, k::kDown, k::kRight, k::kLeft})},
        {"arrows, SS3", "\x1bOA\x1bOB\x1bOC\x1bOD", keys({k::kUp, k::kDown, k::kRight, k::kLeft})},
        {"Home", "\x1b[1~\x1b[H\x1bOH\x1b[7~", keys({k::kHome, k::kHome, k::kHome, k::kHome})},
        {"End", "\x1b[4~\x1b[F\x1bOF\x1b[8~", keys({k::kEnd, k::kEnd, k::kEnd, k::kEnd})},
        {"editing keypad", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", keys({k::kInsert, k::kDelete, k::kPageUp, k::kPageDown})},
        {"F1-F4, SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", keys({28, -1, -2, -3})},
        {"F1-F5, rxvt", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", keys({28, -1, -2, -3, -4})},
        {"F1-F5, Linux console", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", keys({28, -1, -2, -3, -4})},
        {"F6-F12", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~", keys({-5, -6, -7, -8, -9, -40, -41})},
        {"Shift+Tab", "\x1b[Z", keys({k::kShiftTab})},
        {"keypad Enter, application mode", "\x1bOM", keys({k::kEnter})},
        // Modified keys: the key table has no code for the combination, so
        // the key itself.
        {"xterm Ctrl+Up, Alt+Left", "\x1b[1;5A\x1b[1;3D", keys({k::kUp, k::kLeft})},
        {"xterm Ctrl+PgUp, Shift+Delete", "\x1b[5;5~\x1b[3;2~", keys({k::kPageUp, k::kDelete})},
        {"xterm Shift+F1, Ctrl+F5", "\x1b[1;2P\x1b[15;5~", keys({28, -4})},
        {"SS3 with modifier", "\x1bO5A", keys({k::kUp})},
        {"rxvt Shift and Ctrl", "\x1b[2$\x1b[5^\x1b[a\x1bOd", keys({k::kInsert, k::kPageUp, k::kUp, k::kLeft})},
        {"focus reports", "\x1b[I\x1b[O", {"focus", "focus"}},
        // Plain bytes.
        {"printable", "aZ ~", keys({'a', 'Z', ' ', '~'})},
        {"Enter, Ctrl+Enter", "\r\n", keys({k::kEnter, k::kCtrlEnter})},
        {"DEL and BS are Backspace", "\x7f\x08", keys({k::kBackspace, k::kBackspace})},
        {"Ctrl+letters", "\x01\x03\x09\x1a", keys({1, 3, k::kTab, 26})},
        {"NUL and Ctrl+\\ give nothing", std::string("\0\x1c\x1f", 3), {}},
        // ESC with another byte: left Alt.
        {"Alt+C either case is the cancel key", "\x1b" "c\x1b" "C", keys({k::kAltC, k::kAltC})},
        {"Alt+A, Alt+D, Alt+1, Alt+0", "\x1b" "a\x1b" "d\x1b" "1\x1b" "0", keys({k::kAltA, k::kAltD, 258, 267})},
        {"Alt+Enter", "\x1b\r", keys({k::kAltEnter})},
        {"Alt with punctuation or Backspace", "\x1b-\x1b\x7f", {}},
        {"Alt with a non-ASCII character", "\x1b\xc3\xa9x", keys({'x'})},
        {"Esc twice then a key", "\x1b\x1b\x1b[A", keys({k::kEsc, k::kEsc, k::kUp})},
        {"Alt+Shift+O alone", "\x1bO", keys({256 + 0x18})},
        // Unknown, broken and over-long sequences go whole.
        {"unknown CSI", "\x1b[99~x\x1b[?1;2cy\x1b[1;2;3Az", keys({'x', 'y', 'z'})},
        {"unknown SS3", "\x1bOzx", keys({'x'})},
        {"broken by a control byte", "\x1b[1\x03", keys({3})},
        {"broken by a new sequence", "\x1b[1;\x1b[B", keys({k::kDown})},
        {"unfinished at the wait's end", "\x1b[1;5", {}},
        {"over-long", overlong, keys({'x'})},
    };
    for (const auto& c : cases) {
        KeyDecoder decoder;
        EXPECT_EQ(decode(decoder, c.bytes), c.expected) << c.what;
    }
}

TEST(KeyDecoder, EraseCharacterIsBackspace) {
    // The constructor argument is the terminal's erase character. With 8, byte 0x08 is Backspace
    // and 0x7f moves to Ctrl+Backspace.
    KeyDecoder caret_h(8);
    EXPECT_EQ(decode(caret_h, "\x08\x7f"), keys({k::kBackspace, k::kCtrlBackspace}));
    KeyDecoder disabled(0);  // no erase character set: DEL stays Backspace
    // The NUL must give no key, even though 0 is the value passed as the erase character; hence
    // the explicit length of 2.
    EXPECT_EQ(decode(disabled, std::string("\x7f\0", 2)), keys({k::kBackspace}));
}

TEST(KeyDecoder, EscapeWait) {
    KeyDecoder d;
    std::vector<InputRecord> out;

    d.feed(0x1b, 100, out);
    // The wait is 50: an ESC at 100 is due at 150. At 149 nothing comes out, and at exactly 150 it
    // is the Esc key.
    EXPECT_EQ(d.deadline(), 150);
    d.expire(149, out);
    EXPECT_TRUE(out.empty());
    d.expire(150, out);
    EXPECT_EQ(describe(out), keys({k::kEsc}));
    EXPECT_EQ(d.deadline(), -1);

    out.clear();
    d.feed(0x1b, 200, out);
    d.feed('c', 249, out);  // within the wait: Alt+C
    d.feed(0x1b, 300, out);
    // 300 + 50 = 350, so this byte arrives exactly at the deadline. feed settles the overdue ESC
    // itself, without a call to expire.
    d.feed('c', 350, out);  // after it: Esc, then c
    EXPECT_EQ(describe(out), keys({k::kAltC, k::kEsc, 'c'}));

    // The wait counts from the latest byte of a sequence.
    out.clear();
    // The ESC alone would be due at 450, but the [ at 440 moves the deadline to 490, so the A at
    // 480 still completes the arrow.
    d.feed(0x1b, 400, out);
    d.feed('[', 440, out);
    d.feed('A', 480, out);
    EXPECT_EQ(describe(out), keys({k::kUp}));

    // An unfinished CSI that times out is dropped; what follows is plain.
    out.clear();
    // The [ at 510 sets the deadline to 560, and the A at 600 comes too late.
    d.feed(0x1b, 500, out);
    d.feed('[', 510, out);
    d.feed('A', 600, out);
    EXPECT_EQ(describe(out), keys({'A'}));
}

TEST(KeyDecoder, Utf8) {
    // The bytes c3 a9 combine to U+00E9, which code page 437 holds at 130. Characters outside that
    // page are reported as kUnicodeKeyBase plus their code point. Malformed input gives no key,
    // and the decoder picks up again at the next byte that can start something: in e2 c3 a9 the c3
    // begins a new character.
    const std::vector<Case> cases = {
        {"e acute is code page 437 byte 130", "\xc3\xa9", keys({130})},
        {"box drawing and Greek", "\xe2\x94\x80\xcf\x80", keys({0xC4, 0xE3})},
        {"euro sign, not in the code page", "\xe2\x82\xac", keys({KeyDecoder::kUnicodeKeyBase + 0x20AC})},
        {"four-byte character", "\xf0\x9f\x98\x80", keys({KeyDecoder::kUnicodeKeyBase + 0x1F600})},
        {"stray continuation bytes", "\x80\xbfx", keys({'x'})},
        {"never valid bytes", "\xc0\xc1\xf5\xffx", keys({'x'})},
        {"lead byte cut by ASCII", "\xc3x", keys({'x'})},
        {"lead byte cut by a lead byte", "\xe2\xc3\xa9", keys({130})},
        {"overlong form", "\xe0\x80\x80x", keys({'x'})},
        {"surrogate", "\xed\xa0\x80x", keys({'x'})},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80x", keys({'x'})},
        {"unfinished at the wait's end", "\xe2\x82", {}},
        {"cut by ESC", "\xe2\x1b[A", keys({k::kUp})},
    };
    for (const auto& c : cases) {
        KeyDecoder decoder;
        EXPECT_EQ(decode(decoder, c.bytes), c.expected) << c.what;
    }
}

TEST(KeyDecoder, MouseReports) {
    // Reports count cells from 1 and records from 0, so 10;5 becomes 9,4. Buttons held add up as
    // bits, left 1, right 2, middle 4: with right held, middle makes 6, and releasing right leaves
    // 4. Adding 32 to the code marks movement, flag 1. The wheel puts 120 or -120 in the upper 16
    // bits, giving 780000 or ff880000. In the X10 form each value is offset by 32, and code 3,
    // sent as 35, is a release that names no button.
    const std::vector<Case> cases = {
        {"left press and release, zero-based", "\x1b[<0;10;5M\x1b[<0;10;5m", {"mouse 9,4 b1 f0", "mouse 9,4 b0 f0"}},
        {"right, then middle with right held", "\x1b[<2;1;1M\x1b[<1;1;1M\x1b[<2;1;1m",
         {"mouse 0,0 b2 f0", "mouse 0,0 b6 f0", "mouse 0,0 b4 f0"}},
        {"drag, then a move with no button", "\x1b[<0;1;1M\x1b[<32;2;1M\x1b[<0;2;1m\x1b[<35;3;1M",
         {"mouse 0,0 b1 f0", "mouse 1,0 b1 f1", "mouse 1,0 b0 f0", "mouse 2,0 b0 f1"}},
        {"wheel away, toward, sideways", "\x1b[<64;5;5M\x1b[<65;5;5M\x1b[<66;5;5M",
         {"mouse 4,4 b780000 f4", "mouse 4,4 bff880000 f4", "mouse 4,4 b780000 f8"}},
        {"modifier bits kept out of the button", "\x1b[<16;3;3M", {"mouse 2,2 b1 f0"}},
        {"X10 report", std::string("\x1b[M") + char(32) + char(33 + 9) + char(33 + 4) + "\x1b[M" + char(35) +
                           char(33 + 9) + char(33 + 4),
         {"mouse 9,4 b1 f0", "mouse 9,4 b0 f0"}},
        {"malformed reports dropped", "\x1b[<0;0;5M\x1b[<0;1M\x1b[<0;1;1;1M\x1b[<0;1;1x\x1b[<128;1;1M\x1b[<0;123456;1Mz",
         keys({'z'})},
    };
    for (const auto& c : cases) {
        KeyDecoder decoder;
        EXPECT_EQ(decode(decoder, c.bytes), c.expected) << c.what;
    }
}

TEST(KeyDecoder, SecondQuickPressOnTheSameCellIsADoubleClick) {
    KeyDecoder d;
    std::vector<InputRecord> out;
    // Sends a press and a release at the same time. The cell text is the column;row part of the
    // report, and the final M or m tells press from release.
    const auto click = [&](std::int64_t at, const char* cell) {
        for (const char* p : {"\x1b[<0;", cell, "M", "\x1b[<0;", cell, "m"})
            for (const char* c = p; *c != '\0'; ++c) d.feed(static_cast<std::uint8_t>(*c), at, out);
    };
    click(0, "4;4");
    click(300, "4;4");   // double
    click(400, "4;4");   // a third press starts anew
    click(1000, "4;4");  // too late for a double
    click(1100, "5;4");  // another cell
    std::vector<std::uint32_t> press_flags;
    // Each click leaves two records, press then release, so the even positions are the presses.
    // The press at 400 is only 100 after the one before, yet it is plain because that one already
    // completed a pair. The press at 1000 is 600 later and so too late.
    for (std::size_t i = 0; i < out.size(); i += 2) press_flags.push_back(out[i].flags);
    EXPECT_EQ(press_flags, (std::vector<std::uint32_t>{0, mouse::kDoubleClick, 0, 0, 0}));
}

}  // namespace
}  // namespace airlog::console
