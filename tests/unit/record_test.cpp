// The record line: date, time and mean as the log and the console show them.
#include <gtest/gtest.h>

#include "acquisition/record.hpp"

namespace airlog::acquisition {
namespace {

TEST(DateFormat, LettersAnyCaseOtherCharactersCopied) {
    // Day and month are single digits, so the expected texts also prove the zero padding. The
    // century flag matters for a two-letter year alone: dd/mm/yy gives 24 without it and 2024 with
    // it.
    const LocalDate date{2024, 5, 7};
    struct Case {
        const char* format;
        bool century;
        const char* expected;
    } cases[] = {
        {"yyyy-mm-dd", true, "2024-05-07"},
        {"yyyy-mm-dd", false, "2024-05-07"},  // four year letters already mean four digits
        {"YYYY-MM-DD", true, "2024-05-07"},
        {"dd/mm/yy", false, "07/05/24"},
        {"dd/mm/yy", true, "07/05/2024"},
        {"mm.dd.yyyy", true, "05.07.2024"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_date(date, c.format, c.century), c.expected) << c.format;
}

TEST(DateFormat, OnlyTheFirstTenCharactersOfAFormatCount) {
    DisplaySettings settings;
    // The first ten characters are exactly yyyy-mm-dd, and the rest is dropped as the setting is
    // stored, not later when a date is formatted.
    settings.set_date_format("yyyy-mm-dd and more");
    EXPECT_EQ(settings.date_format, "yyyy-mm-dd");
}

TEST(RecordLine, DateBlankTimeCommaMean) {
    DisplaySettings settings;
    settings.set_date_format("yyyy-mm-dd");
    settings.set_century(true);
    settings.decimals = 4;
    // 12345/1800 is 6.85833..., shown as 6.8583, and -1/1800 is -0.00055..., rounded to -0.0006
    // with its sign kept. The comma has a blank on both sides.
    struct Case {
        double mean;
        const char* expected;
    } cases[] = {
        {12345.0 / 1800, "2024-05-17 14:03:22 , 6.8583"},
        {0.0, "2024-05-17 14:03:22 , 0.0000"},
        {-1.0 / 1800, "2024-05-17 14:03:22 , -0.0006"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(record_line({2024, 5, 17}, {14, 3, 22}, settings, Floating{c.mean, 4}), c.expected);
}

TEST(RecordLine, TimeIsTwoDigitsEach) {
    EXPECT_EQ(format_time({0, 0, 5}), "00:00:05");
    EXPECT_EQ(format_time({23, 59, 59}), "23:59:59");
}

TEST(NoticeWithReason, ALongReasonIsCutAndTheNoticeKeptWhole) {
    // This text has 49 characters and the closing bracket one more, so 30 of 80 are left for the
    // reason. A longer reason keeps at most 27 plus three dots, cut back to a word end where there
    // is one.
    const std::string before = "Attenzione: dato non salvato su air-voltage.log (";
    struct Case {
        const char* reason;
        const char* shown;
    };
    const Case cases[] = {
        {"No space left on device", "No space left on device"},
        {"Inappropriate ioctl for device", "Inappropriate ioctl for device"},  // exactly 80
        {"There is not enough space on the disk.", "There is not enough space..."},
        {"Cannot send after transport endpoint shutdown", "Cannot send after transport..."},
        {"Averyveryveryveryverylongwordwithoutanyblanks", "Averyveryveryveryverylongwo..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::string notice = notice_with_reason(before, c.reason, ")");
        EXPECT_EQ(notice, before + c.shown + ")");
        EXPECT_LE(notice.size(), kNoticeWidth);
    }
}

TEST(WaitingRecords, KeepTheirOrderAndMakeRoomByDroppingTheOldest) {
    // Room for three records. add() returns true when it had to drop the oldest: d pushes out a, e
    // pushes out b. After clear() there is room again, so f returns false.
    WaitingRecords waiting(3);
    EXPECT_EQ(waiting.joined(), "");
    for (const char* record : {"a\r\n", "b\r\n", "c\r\n"}) EXPECT_FALSE(waiting.add(record));
    EXPECT_EQ(waiting.joined(), "a\r\nb\r\nc\r\n");
    EXPECT_TRUE(waiting.add("d\r\n"));
    EXPECT_TRUE(waiting.add("e\r\n"));
    EXPECT_EQ(waiting.size(), 3u);
    EXPECT_EQ(waiting.joined(), "c\r\nd\r\ne\r\n");
    waiting.clear();
    EXPECT_FALSE(waiting.add("f\r\n"));
    EXPECT_EQ(waiting.joined(), "f\r\n");
}

}  // namespace
}  // namespace airlog::acquisition
