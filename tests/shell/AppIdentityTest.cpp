/*
 * Checks how the shell settles the app name, package path, user id, role, launch type, release
 * flag and page query from the arguments and the shared configuration file. Each case calls SetUp
 * again to clear the state, builds a CommandLine from its arguments, and calls resolveAppName and
 * then parseLaunchLink. A link is an argument holding ":app=", matched regardless of case, or
 * failing that the TarnUrl value of the shared configuration. Its items after the scheme colon are
 * split at "&", and its app name replaces the one from -app. The last test only reads and sets the
 * lock and sleep flags.
 */
#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "common/GlobalData.h"
#include "common/SessionInfo.h"
#include "support/PrivatePublicRoot.h"
#include "support/CommandLine.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The public root, in a private folder unless something already chose one.
QString privatePublicRoot()
{
    usePrivatePublicRoot();
    return publicRoot();
}

class AppIdentityTest : public testing::Test {
protected:
    void SetUp() override
    {
        privatePublicRoot();
        sharedConfig_ = appPath(SharedConfigFile);
        // Removing the file gives every case a start with neither IsTest nor TarnUrl;
        // writeSharedConfig adds one only when a case asks for it.
        QFile::remove(sharedConfig_);
        // These are cleared because the tests call SetUp again for every case, and resolveAppName
        // keeps a name that is already set, as the end of the package path test shows.
        setAppName("");
        setRccPath("");
        SessionInfo::setUserId("");
        SessionInfo::setImRole("");
    }

    // Removed again so that a file written by the last case does not outlive the test.
    void TearDown() override { QFile::remove(sharedConfig_); }

    // nullptr leaves the shared configuration file absent.
    void writeSharedConfig(const char* lines)
    {
        if (!lines) {
            return;
        }
        QFile file(sharedConfig_);
        // An ASSERT here returns only from this helper, not from the test, so the case goes on
        // without the file.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The QFile closes and flushes when it leaves scope, before the case's calls read the
        // configuration.
        file.write(lines);
    }

    QString sharedConfig_;
    QTemporaryDir folder_;
};

std::string str(const QString& text)
{
    return text.toStdString();
}

} // namespace

TEST_F(AppIdentityTest, LaunchLinkSettlesNameSessionEnvironmentAndPageQuery)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* sharedConfig; // nullptr: no file
        const char* appName;
        const char* userId;
        const char* role;
        const char* type; // nullptr: unchanged
        bool release;
        const char* query;
    };
    // In the first case, "tarnapp:app=math&userId=42&role=1&type=eagle" gives name math, user 42,
    // role 1 and type eagle, and with no IsTest the query ends in isProduction=1. Stored values
    // lose characters such as "/", "?", "^" and "*", so "/u/1?" becomes u1. A value also stops at
    // the next "=", and a later key wins, so appId placed after app sets the name. The query keeps
    // the raw items unchanged.
    const Case cases[] = {
        {"full link, IsTest missing", {"tarn", "tarnapp:app=math&userId=42&role=1&type=eagle"}, nullptr, "math", "42",
         "1", "eagle", true, "?app=math&userId=42&role=1&type=eagle&isProduction=1"},
        {"IsTest 1 means the test environment", {"tarn", "x:app=math&type=t2"}, "[Config]\nIsTest=1\n", "math", "", "",
         "t2", false, "?app=math&type=t2&isProduction=0"},
        {"IsTest other than 1 means production", {"tarn", "x:app=math"}, "[Config]\nIsTest=0\n", "math", "", "",
         nullptr, true, "?app=math&isProduction=1"},
        {"the link wins over the option", {"tarn", "-app:physics", "tarn:app=math"}, nullptr, "math", "", "", nullptr,
         true, "?app=math&isProduction=1"},
        {"appId counts as app", {"tarn", "-app:physics", "l:app=math&appId=7"}, nullptr, "7", "", "", nullptr, true,
         "?app=math&appId=7&isProduction=1"},
        {"only a link holding \":app=\" is taken", {"tarn", "-app:physics", "l:appId=7"}, "[Config]\nTarnUrl=t:role=5\n",
         "physics", "", "5", nullptr, true, "?role=5&isProduction=1"},
        {"slashes leave the values but stay in the query", {"tarn", "l:app=a/b&userId=/u/1?&role=^2*"}, nullptr,
         "ab", "u1", "2", nullptr, true, "?app=a/b&userId=/u/1?&role=^2*&isProduction=1"},
        {"the link may stand anywhere", {"tarn", "-module:home", "-app:physics", "l:app=chem&userId=5", "m:app=x"},
         nullptr, "chem", "5", "", nullptr, true, "?app=chem&userId=5&isProduction=1"},
        {"TarnUrl without quotes", {"tarn"}, "[Config]\nTarnUrl=tarn:app=math&role=2\n", "math", "", "2", nullptr,
         true, "?app=math&role=2&isProduction=1"},
        {"TarnUrl in double quotes", {"tarn"}, "[Config]\nTarnUrl=\"tarn:app=math&role=2\"\nIsTest=1\n", "math", "",
         "2", nullptr, false, "?app=math&role=2&isProduction=0"},
        {"capitals are found but match no key", {"tarn", "-app:physics", "TARN:APP=MATH&USERID=9"}, nullptr,
         "physics", "", "", nullptr, true, "?APP=MATH&USERID=9&isProduction=1"},
        {"isProduction in the link decides", {"tarn", "l:app=math&isProduction=0"}, "[Config]\nIsTest=0\n", "math",
         "", "", nullptr, false, "?app=math&isProduction=0"},
        {"isProduction 1 in the link", {"tarn", "l:app=math&isProduction=1"}, "[Config]\nIsTest=1\n", "math", "", "",
         nullptr, true, "?app=math&isProduction=1"},
        {"a later item wins", {"tarn", "l:app=a&app=b&role=1&role=3"}, nullptr, "b", "", "3", nullptr, true,
         "?app=a&app=b&role=1&role=3&isProduction=1"},
        {"the value ends at the next equals sign", {"tarn", "l:app=math=x&userId=1=2"}, nullptr, "math", "1", "",
         nullptr, true, "?app=math=x&userId=1=2&isProduction=1"},
        {"an item without a value is skipped", {"tarn", "-app:physics"}, "[Config]\nTarnUrl=l:app&userId&role=4\n",
         "physics", "", "4", nullptr, true, "?app&userId&role=4&isProduction=1"},
        {"no link anywhere", {"tarn", "-app:physics"}, nullptr, "physics", "", "", nullptr, true,
         "?&isProduction=1"},
        {"a link without a scheme colon", {"tarn"}, "[Config]\nTarnUrl=app=math\n", "math", "", "", nullptr, true,
         "?app=math&isProduction=1"},
        {"printf directives are only text", {"tarn", "l:app=math&type=%s%n%s"}, nullptr, "math", "", "", "%s%n%s",
         true, "?app=math&type=%s%n%s&isProduction=1"},
        {"../x loses its slash and stays a plain name", {"tarn", "l:app=../x"}, nullptr, "..x", "", "", nullptr, true,
         "?app=../x&isProduction=1"},
    };
    for (const Case& c : cases) {
        // This resets what the previous case left, since the fixture's own SetUp ran only once,
        // before the loop.
        SetUp();
        writeSharedConfig(c.sharedConfig);
        // Read before parsing because a case without a type expects launchType to stay as the
        // earlier cases left it.
        const std::string typeBefore = launchType();
        CommandLine line(c.args);
        resolveAppName();
        // Runs after resolveAppName, so a name in the link replaces the -app option, as the "link
        // wins" case expects.
        parseLaunchLink();
        EXPECT_EQ(str(appName()), c.appName) << c.what;
        EXPECT_EQ(SessionInfo::userId(), c.userId) << c.what;
        EXPECT_EQ(SessionInfo::imRole(), c.role) << c.what;
        EXPECT_EQ(launchType(), c.type ? c.type : typeBefore) << c.what;
        // The launch type also reaches GlobalData as the SDK name, and the release flag reaches it
        // as isRelease, so both copies are compared.
        EXPECT_EQ(GlobalData::instance().getSdkName(), launchType()) << c.what;
        EXPECT_EQ(releaseFlag(), c.release) << c.what;
        EXPECT_EQ(GlobalData::instance().isRelease(), c.release) << c.what;
        EXPECT_EQ(str(launchUrlSuffix()), c.query) << c.what;
    }
    // Reading the link never creates the shared configuration file.
    EXPECT_FALSE(QFile::exists(sharedConfig_));
}

TEST_F(AppIdentityTest, NamesThatAreNotPlainFileNameWordsAreRefusedWithAWarning)
{
    struct Case {
        std::vector<std::string> args;
        const char* appName;
        const char* refused; // nullptr: nothing refused
    };
    // A refused link name falls back to the -app value ($(id) leaves math), while a refused option
    // name leaves the name empty. Names of letters in any script, digits, "_", "." and "-" pass,
    // but "." or ".." alone is refused.
    const Case cases[] = {
        {{"tarn", "l:app=.."}, "", ".."},
        {{"tarn", "l:app=."}, "", "."},
        {{"tarn", "l:app=a b"}, "", "a b"},
        {{"tarn", "l:app=x;y"}, "", "x;y"},
        {{"tarn", "l:app=x\\y"}, "", "x\\y"},
        {{"tarn", "l:app="}, "", ""},
        {{"tarn", "-app:math", "l:app=$(id)"}, "math", "$(id)"},
        {{"tarn", "-app:../x"}, "", "../x"},
        {{"tarn", "-app:a/b"}, "", "a/b"},
        {{"tarn", "-app:.."}, "", ".."},
        {{"tarn", "-app:数学_1.v-2"}, "数学_1.v-2", nullptr},
        {{"tarn", "-app:Math.Test"}, "Math.Test", nullptr},
    };
    for (const Case& c : cases) {
        SetUp();
        CommandLine line(c.args);
        // The warning is printed to standard output, so output is captured around both calls; it
        // carries the refused text, even when that text is empty.
        testing::internal::CaptureStdout();
        resolveAppName();
        parseLaunchLink();
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(str(appName()), c.appName) << c.args.back();
        const std::string warning = std::string("忽略无效的App名称：") + (c.refused ? c.refused : "");
        // Only the warning's presence is checked, and for an empty refused value the expected text
        // is the prefix alone.
        EXPECT_EQ(said.find(warning) != std::string::npos, c.refused != nullptr) << said;
    }
}

TEST_F(AppIdentityTest, PackagePathAsThirdArgumentNamesTheApp)
{
    const QString base = folder_.path() + "/";
    // The files are created so that the existence check passes. "bad name.rcc" exists but its name
    // is refused, and the backslash entry is a single file name.
    for (const char* name : {"math.rcc", "bad name.rcc", "x.rcc.rcc", "win\\dir\\eng.rcc"}) {
        QFile file(base + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct Case {
        std::vector<std::string> args;
        const char* appName;
        QString rccPath;
    };
    const std::string b = str(base);
    // The path counts only as the third argument, after -module:home. The name is the file name up
    // to its first ".rcc", so "x.rcc.rcc" gives x, with backslashes taken as separators. A missing
    // file, a folder or a refused name leaves both name and path empty, and a path given as the
    // second argument is ignored.
    const Case cases[] = {
        {{"tarn", "-module:home", b + "math.rcc"}, "math", base + "math.rcc"},
        {{"tarn", "-module:home", b + "x.rcc.rcc"}, "x", base + "x.rcc.rcc"},
        {{"tarn", "-module:home", b + "win\\dir\\eng.rcc"}, "eng", base + "win\\dir\\eng.rcc"},
        // The option wins; the package path is not even looked at.
        {{"tarn", "-app:physics", b + "math.rcc"}, "physics", ""},
        {{"tarn", "-module:home", b + "missing.rcc"}, "", ""},
        {{"tarn", "-module:home", b}, "", ""},
        {{"tarn", "-module:home", b + "bad name.rcc"}, "", ""},
        {{"tarn", b + "math.rcc"}, "", ""},
    };
    for (const Case& c : cases) {
        SetUp();
        CommandLine line(c.args);
        // The returned name must equal what appName reports afterwards.
        const QString answered = resolveAppName();
        EXPECT_EQ(str(appName()), c.appName) << c.args.back();
        EXPECT_EQ(str(answered), c.appName) << c.args.back();
        EXPECT_EQ(str(rccPath()), str(c.rccPath)) << c.args.back();
    }

    // A name settled earlier stays.
    SetUp();
    // With a name set before resolving, that name is kept and no package path is recorded.
    setAppName("earlier");
    CommandLine line({"tarn", "-module:home", b + "math.rcc"});
    resolveAppName();
    EXPECT_EQ(str(appName()), "earlier");
    EXPECT_EQ(str(rccPath()), "");
}

TEST(AppIdentity, ShellStateFlagsStartClearedAndFollowTheirSetters)
{
    // These are read before any setter in this test, so the test relies on no earlier test in the
    // process leaving them set.
    EXPECT_FALSE(isSystemLocked());
    EXPECT_FALSE(isSystemSlept());
    EXPECT_FALSE(isAppLocked());
    setSystemLocked(true);
    setAppLocked(true);
    EXPECT_TRUE(isSystemLocked());
    EXPECT_FALSE(isSystemSlept());
    EXPECT_TRUE(isAppLocked());
    // Cleared again so later tests in the same process start from cleared flags. The sleep flag is
    // never set here and stays false while the other two change.
    setSystemLocked(false);
    setAppLocked(false);
}
