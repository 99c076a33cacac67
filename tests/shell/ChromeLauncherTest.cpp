/*
 * Checks how the browser is found and started. installLocation reads uninstall entries from INI
 * files, one per hive and bitness, under the folder named by TARN_REGISTRY_DIR. chromeProgram
 * turns the location found into a program path, or falls back to names on a PATH limited to this
 * test's bin folder. The table test empties both folders for every row, so each answer comes from
 * that row's entries alone. chromeArguments is checked separately against the -webUrl option.
 */
#include "platform/ChromeProgram.h"
#include "shell/AppPaths.h"
#include "shell/ChromeLauncher.h"
#include "support/CommandLine.h"
#include "support/PrivatePublicRoot.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Prefix of every section name written below: a subkey "A" yields a section header made of this
// prefix followed by A.
const char* const UninstallGroup = "SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/";

// One uninstall entry. file picks which hive-and-bitness file under registry/ it lands in; the
// other three become the section name and its DisplayName and InstallLocation keys.
struct Entry {
    const char* file;
    const char* subkey;
    const char* displayName;
    const char* location;
};

class ChromeLookupTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Set before the folders exist; they are created below, and again for each table row after
        // being wiped.
        qputenv("TARN_REGISTRY_DIR", QFile::encodeName(folder.filePath("registry")));
        // Kept so TearDown can put PATH back, since qputenv changes the whole process's
        // environment and later tests in this binary would inherit it.
        savedPath = qgetenv("PATH");
        // Only this folder: a Chrome of the machine running the tests must not answer.
        qputenv("PATH", QFile::encodeName(folder.filePath("bin")));
        QDir(folder.path()).mkpath("registry");
        QDir(folder.path()).mkpath("bin");
    }
    void TearDown() override
    {
        qputenv("PATH", savedPath);
        qunsetenv("TARN_REGISTRY_DIR");
    }

    // Appends one section per entry, so entries naming the same file pile up there in list order,
    // which is the order the later-subkey rule is judged by. ASSERT_TRUE here returns only from
    // this helper when the open fails.
    void write(const QList<Entry>& entries)
    {
        for (const Entry& entry : entries) {
            QFile file(folder.filePath(QStringLiteral("registry/%1").arg(entry.file)));
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write(QStringLiteral("[%1%2]\nDisplayName=%3\nInstallLocation=%4\n")
                           .arg(UninstallGroup, entry.subkey, entry.displayName, entry.location)
                           .toUtf8());
        }
    }

    // Places a script under bin/ and returns its full path; only its presence on PATH matters to
    // these tests.
    QString makeProgram(const QString& name)
    {
        const QString path = folder.filePath("bin/" + name);
        writeTextFile(path, "#!/bin/sh\n", true);
        return path;
    }

    // Removed with its contents when the fixture is destroyed after each test.
    QTemporaryDir folder;
    QByteArray savedPath;
};

} // namespace

TEST_F(ChromeLookupTest, RegistryLookupsInOrderThenTheSystemsChrome)
{
    // By the test name the last fallback is the system-wide install; with one present, the rows
    // expecting an empty program could not pass.
    if (QFileInfo("/opt/google/chrome/chrome").isExecutable())
        GTEST_SKIP() << "a system-wide Chrome is installed here";
    // location is what installLocation("chrome") should return, and program is the expected
    // chromeProgram() result, empty when nothing is found; a found location gives location +
    // "/chrome".
    struct Case {
        const char* name;
        QList<Entry> entries;
        const char* onPath; // a program put on PATH
        QString location;   // installLocation("chrome")
        QString program;    // chromeProgram(), "<bin>/" standing for the PATH folder
    };
    // The second row shows the 32-bit lookups come before the 64-bit machine one: /user32 wins
    // over /machine64 and /user64. Within one file the last matching section decides, and an empty
    // InstallLocation there empties that whole lookup instead of falling back to an earlier match,
    // so in row four /first is skipped and /user answers.
    const Case cases[] = {
        {"per-user install only",
         {{"HKEY_CURRENT_USER.32.ini", "Google Chrome", "Google Chrome", "/home/u/chrome"}},
         "",
         "/home/u/chrome",
         "/home/u/chrome/chrome"},
        {"machine before user, 32-bit before 64-bit",
         {{"HKEY_CURRENT_USER.64.ini", "Google Chrome", "Google Chrome", "/user64"},
          {"HKEY_LOCAL_MACHINE.64.ini", "Google Chrome", "Google Chrome", "/machine64"},
          {"HKEY_CURRENT_USER.32.ini", "Google Chrome", "Google Chrome", "/user32"}},
         "",
         "/user32",
         "/user32/chrome"},
        {"two matches: the later subkey wins",
         {{"HKEY_LOCAL_MACHINE.32.ini", "A Chrome", "Chrome Beta", "/beta"},
          {"HKEY_LOCAL_MACHINE.32.ini", "B Chrome", "GOOGLE CHROME", "/stable"},
          {"HKEY_LOCAL_MACHINE.32.ini", "C Other", "Firefox", "/firefox"}},
         "",
         "/stable",
         "/stable/chrome"},
        {"an empty last match empties that lookup, the next one answers",
         {{"HKEY_LOCAL_MACHINE.32.ini", "A", "Google Chrome", "/first"},
          {"HKEY_LOCAL_MACHINE.32.ini", "B", "Google Chrome", ""},
          {"HKEY_CURRENT_USER.32.ini", "C", "Google Chrome", "/user"}},
         "",
         "/user",
         "/user/chrome"},
        {"empty everywhere: PATH, the stable name first",
         {{"HKEY_LOCAL_MACHINE.32.ini", "B", "Google Chrome", ""}},
         "google-chrome-stable",
         "",
         "<bin>/google-chrome-stable"},
        {"PATH under the other name", {}, "google-chrome", "", "<bin>/google-chrome"},
        {"nothing", {{"HKEY_CURRENT_USER.32.ini", "Firefox", "Mozilla Firefox", "/ff"}}, "", "", ""},
    };
    for (const Case& c : cases) {
        // Wiping and recreating both folders keeps one row's files and programs from answering for
        // the next row.
        QDir(folder.filePath("registry")).removeRecursively();
        QDir(folder.filePath("bin")).removeRecursively();
        QDir(folder.path()).mkpath("registry");
        QDir(folder.path()).mkpath("bin");
        write(c.entries);
        // Only rows naming a program get one. google-chrome is always added as well, so the
        // stable-name row shows google-chrome-stable is preferred when both are on PATH.
        if (*c.onPath) {
            makeProgram(c.onPath);
            makeProgram("google-chrome");
        }
        EXPECT_EQ(installLocation("chrome"), c.location) << c.name;
        QString expected = c.program;
        // The temporary folder's path is known only at run time, so the placeholder is replaced
        // here.
        expected.replace("<bin>/", folder.filePath("bin") + "/");
        EXPECT_EQ(chromeProgram(), expected) << c.name;
    }
}

// Every row expects exactly three arguments: a leading entry, "--args", then the profile folder
// under publicRoot(). The leading entry is the -webUrl value only for an http or https address, in
// any case, that has a host. Dashed options, other schemes, a bare host and a missing option all
// leave it empty.
TEST(ChromeArguments, OnlyAWebAddressGoesFirstThenArgsAndTheProfile)
{
    usePrivatePublicRoot();
    const QString profile = "--user-data-dir=" + publicRoot() + "ChromeUserData";
    struct Case {
        const char* option;
        const char* first;
    };
    const Case cases[] = {
        {"-webUrl:https://class.example/room?id=7&x=1", "https://class.example/room?id=7&x=1"},
        {"-webUrl:HTTP://class.example:8080/", "HTTP://class.example:8080/"},
        {"", ""},
        {"-webUrl:--disable-web-security", ""},
        {"-webUrl:-incognito", ""},
        {"-webUrl:javascript:alert(1)", ""},
        {"-webUrl:file:///etc/passwd", ""},
        {"-webUrl:https://", ""},
        {"-webUrl:class.example/room", ""},
    };
    for (const Case& c : cases) {
        // A fresh command line for each row, kept alive through the chromeArguments call that
        // follows.
        CommandLine line({"tarn", "-module:openChromeUrl", c.option});
        EXPECT_EQ(chromeArguments(), QStringList({c.first, "--args", profile})) << c.option;
    }
}
