#include "app/StartModes.h"
#include "support/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Arguments, ArgumentValueTakesTheFirstExactPrefix)
{
    CommandLine line({"/opt/tarn/tarn", "-module:setting", "-app:math", "-application:x", "-module:launcher",
                      "tarn://open?:app=math&role=1", "-webUrl:https://a.example/p?x=-webUrl:1", "-serve:",
                      "-App:caps", "-name:中文"});
    struct Case {
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"module", "setting"},      // the first argument with the key counts
        {"app", "math"},            // -application:x does not match the prefix -app:
        {"webUrl", "https://a.example/p?x=1"}, // every occurrence of the prefix is removed
        {"serve", ""},
        {"missing", ""},
        {"App", "caps"},            // keys are case-sensitive
        {"name", "中文"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(argumentValue(c.key).toStdString(), c.expected) << c.key;

    EXPECT_EQ(arguments().size(), 10);
    EXPECT_EQ(arguments().first(), "/opt/tarn/tarn");
    EXPECT_EQ(argumentCount(), 10);
    EXPECT_STREQ(argumentVector()[1], "-module:setting");
}

TEST(StartModes, ModuleValueChoosesTheModeExactlyElseHome)
{
    struct Case {
        const char* value;
        const char* mode;
    };
    const Case cases[] = {
        {"", "home"},
        {"home", "home"},
        {"launcher", "launcher"},
        {"setting", "setting"},
        {"Setting", "home"},
        {"openChromeUrl", "openChromeUrl"},
        {"openchromeurl", "home"},
        {"testRun", "testRun"},
        {"getSystemInfo", "getSystemInfo"},
        {"htmToPdfViewer", "htmToPdfViewer"},
        {"unknown", "home"},
        {" setting", "home"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(startModeFor(QString::fromUtf8(c.value)).name, c.mode) << c.value;
}

TEST(StartModes, RunModuleDispatchesOnTheFirstModuleOption)
{
    // Modes not built yet answer 1 and say so on standard error.
    CommandLine line({"tarn", "-module:launcher", "-module:setting"});
    testing::internal::CaptureStderr();
    const int code = runModule();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_NE(said.find("\"launcher\""), std::string::npos) << said;
}
