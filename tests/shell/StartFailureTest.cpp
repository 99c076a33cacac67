#include "Log/log_helper.h"
#include "shell/StartFailure.h"

#include <gtest/gtest.h>

#include <string>

// The start-up's line quotes paths and a lock's owner: outside text, kept to one line, escaped as
// the log escapes it, over every control character, DEL, the C1 range and the line separators.
TEST(StartFailure, ReportIsOneLineWithItsOutsideTextEscaped)
{
    std::string text = "cannot start: \x1b]0;owned\a\x1b[2K\r\nE20991231 00:00:00.000000 4242 Uploads.cpp:1] forged|";
    for (int c = 1; c < 0x20; ++c)
        text += char(c);
    text += '\x7f';
    for (unsigned c = 0x80; c < 0xa0; ++c)
        text += std::string("\xc2") + char(c);
    text += "\xe2\x80\xa8\xe2\x80\xa9 中文";

    testing::internal::CaptureStderr();
    reportStartFailure(QString::fromStdString(text));
    const std::string written = testing::internal::GetCapturedStderr();

    EXPECT_EQ(written, "tarn: " + escapedForLog(text) + "\n");
    EXPECT_EQ(written.find('\n'), written.size() - 1);
    EXPECT_NE(written.find("\\u009B"), std::string::npos);
    EXPECT_NE(written.find(" 中文\n"), std::string::npos);
}
