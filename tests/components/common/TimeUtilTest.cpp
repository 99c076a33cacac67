/*
 * Tests the TimeUtil helpers for local time and stamp formatting, and UuidUtil's id generator.
 * TimeZone sets TZ for one test and restores the earlier value on destruction, so zone-dependent
 * results are fixed and other tests keep the process's zone. The stamp test compares against
 * strftime on the same clock, and the UUID test checks the layout and uniqueness of 200 ids.
 */
#include "common/TimeUtil.h"
#include "common/UuidUtil.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <set>

namespace {

// Pins the process's time zone for one test.
class TimeZone {
public:
    // Records whether TZ was set, and its text, before replacing it; tzset makes the C time
    // functions reread the variable.
    explicit TimeZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_)
            old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone()
    {
        // Restores TZ exactly as it was found: the old text, or no variable at all.
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadOld_ = false;
    std::string old_;
};

bool allDigits(const std::string& text)
{
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

} // namespace

TEST(TimeUtil, LocalTimeFollowsTheTimeZone)
{
    TimeZone zone("Asia/Shanghai");
    struct tm local = {};
    // 2026-03-04 20:30:00 UTC is already 5 March in Shanghai.
    ASSERT_EQ(TimeUtil::localTime(1772656200, &local), 0);
    EXPECT_EQ(local.tm_year + 1900, 2026);
    EXPECT_EQ(local.tm_mon + 1, 3);
    EXPECT_EQ(local.tm_mday, 5);
    // Shanghai is eight hours ahead of UTC, so 20:30 becomes 04:30 on the next day.
    EXPECT_EQ(local.tm_hour, 4);
    // A null output struct is reported as a non-zero result.
    EXPECT_NE(TimeUtil::localTime(0, nullptr), 0);
}

TEST(TimeUtil, StampsAreDigitsOfTheLocalDateAndTime)
{
    const int64_t before = TimeUtil::now();
    const std::string date = TimeUtil::dateString();
    const std::string dateTime = TimeUtil::dateTimeString();
    const int64_t after = TimeUtil::now();

    // The eight date digits match strftime's %Y%m%d, that is 4+2+2.
    EXPECT_EQ(date.size(), 8u);
    EXPECT_EQ(dateTime.size(), 14u);
    EXPECT_TRUE(allDigits(date) && allDigits(dateTime));

    struct tm local = {};
    TimeUtil::localTime(before, &local);
    char expected[TimeUtil::FormatBufferSize] = {};
    std::strftime(expected, sizeof expected, "%Y%m%d", &local);
    // The date is compared only when both readings fall in the same 86400-second block, so a run
    // that crosses a day boundary does not fail.
    if (before / 86400 == after / 86400) {
        EXPECT_EQ(date, expected);
    }
    EXPECT_GE(after, before);
    EXPECT_GT(before, 1700000000);
}

TEST(TimeUtil, FormatCutsToTheBuffer)
{
    char buffer[TimeUtil::FormatBufferSize];
    EXPECT_EQ(TimeUtil::format(buffer, "%d%02d", 2026, 3), 6);
    EXPECT_STREQ(buffer, "202603");
    const std::string tooLong(400, 'y');
    // Both the returned count and the text stop at 255 characters, although 400 were given.
    EXPECT_EQ(TimeUtil::format(buffer, "%s", tooLong.c_str()), 255);
    EXPECT_EQ(std::string(buffer), tooLong.substr(0, 255));
}

TEST(UuidUtil, NewUuidIsUpperCaseGuidTextAndUnique)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = UuidUtil::newUuid();
        ASSERT_EQ(id.size(), 36u);
        for (size_t p = 0; p < id.size(); ++p) {
            // Hyphens at 8, 13, 18 and 23 split the 36 characters into groups of 8, 4, 4, 4 and
            // 12, and every other character must be a digit or an upper-case A to F.
            if (p == 8 || p == 13 || p == 18 || p == 23) {
                EXPECT_EQ(id[p], '-');
                continue;
            }
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[p])) || (id[p] >= 'A' && id[p] <= 'F')) << id;
        }
        seen.insert(id);
    }
    // 200 distinct entries in the set means no id repeated in this run.
    EXPECT_EQ(seen.size(), 200u);
}
