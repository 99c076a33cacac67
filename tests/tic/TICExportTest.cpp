/*
 * Checks the TIC shared library from the outside. The first test runs nm on the library's dynamic
 * symbol table. It requires the TICManager interface symbols to be present, names of the core's
 * internals to be absent, and no strong symbol of the tarn_core archive to be re-exported. The
 * second test runs a separate caller program with an SDK journal file. It checks the caller's
 * printed progress, then the last nine register/unregister calls in the journal, which show that
 * everything was unregistered before the TRTC instance was destroyed at exit.
 */
#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <set>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/SdkJournalReader.h"

namespace {

// Defined dynamic symbols of a library, or strong global symbols of an archive, one per line.
std::vector<std::string> symbols(const QStringList& arguments) {
    // Uses EXPECT, not ASSERT, so a failed nm still returns whatever lines it printed, and the
    // caller's checks then fail visibly.
    const ChildResult nm = runChild("nm", arguments);
    EXPECT_TRUE(nm.finished && nm.exitCode == 0) << nm.standardError.toStdString();
    std::vector<std::string> lines;
    for (const QByteArray& line : nm.standardOutput.split('\n')) {
        if (!line.trimmed().isEmpty()) {
            lines.push_back(line.toStdString());
        }
    }
    return lines;
}

// Takes the text after the last space. This is the symbol name only for the undemangled lists,
// whose mangled names contain no spaces.
std::string nameOf(const std::string& line) { return line.substr(line.rfind(' ') + 1); }

}  // namespace

TEST(TicLibraryTest, ExportsTheInterfaceAndNothingOfTheCoreBehindIt) {
    const std::vector<std::string> exported =
        symbols({"-D", "--defined-only", "--demangle", QString::fromUtf8(TIC_LIBRARY)});
    std::string all;
    for (const std::string& line : exported) {
        all += line + "\n";
    }
    for (const char* wanted : {"TICManager::GetInstance()", "TICManager::TICManager()",
                               "TICManager::TICManager(TICManager const&)", "TICManager::operator=(TICManager&&)",
                               "vtable for TICManager"}) {
        EXPECT_NE(all.find(wanted), std::string::npos) << wanted << " in\n" << all;
    }
    for (const char* hidden : {"TICManagerImpl", "TICCallbackHolder", "SyncTimer", "styledJson", "IncomingJson",
                               "jsonText"}) {
        EXPECT_EQ(all.find(hidden), std::string::npos) << hidden << " in\n" << all;
    }

    // No strong symbol of tarn_core is exported (weak template copies are everyone's).
    std::set<std::string> core;
    // "nm -g" lines read "<address> <type> <name>". The kept types are the global T, D, B and R
    // letters; weak W and V copies are left out, since every user has those.
    for (const std::string& line : symbols({"-g", "--defined-only", QString::fromUtf8(TARN_CORE_LIBRARY)})) {
        const size_t type = line.find(' ') + 1;
        // Requiring a space after a one-letter type, and text after that, skips malformed or short
        // lines.
        if (line.size() > type + 2 && line[type + 1] == ' ' && std::string("TDBR").find(line[type]) != std::string::npos) {
            core.insert(nameOf(line));
        }
    }
    // Without at least one core symbol, the check below would pass without testing anything.
    ASSERT_FALSE(core.empty());
    for (const std::string& line : symbols({"-D", "--defined-only", QString::fromUtf8(TIC_LIBRARY)})) {
        EXPECT_EQ(core.count(nameOf(line)), 0u) << line;
    }
}

TEST(TicLibraryTest, AnOutsideCallerSignsInJoinsSendsAndLeavesNothingRegisteredAtExit) {
    QTemporaryDir folder;
    const QString journalPath = folder.filePath("journal.jsonl");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_SDK_JOURNAL", journalPath);
    // Removing TARN_IM_HUB keeps the child from using a hub left over from the test environment.
    environment.remove("TARN_IM_HUB");

    const ChildResult caller = runChild(QString::fromUtf8(TIC_OUTSIDE_CALLER), {}, 60000, environment);
    ASSERT_TRUE(caller.finished);
    EXPECT_EQ(caller.exitCode, 0) << caller.standardOutput.toStdString() << caller.standardError.toStdString();
    const std::string printed = caller.standardOutput.toStdString();
    EXPECT_NE(printed.find("IMSDK初始化成功\ninit 0 0\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("IMSDK开始登录IMSDK登录成功login 0 0\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("create 0 0\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("IMSDK已在房间\nIMSDK 进群成功\njoin 2 0\nsend 0 0\n"), std::string::npos) << printed;

    // The core, destroyed at exit, unregistered everything before the TRTC instance was ended.
    const SdkJournalReader journal(journalPath.toStdString());
    std::vector<std::string> tail;
    for (const Json::Value& line : journal.lines()) {
        const std::string name = line["fn"].asString();
        if (name.rfind("TIMSet", 0) == 0 || name.rfind("TIMRemove", 0) == 0 || name == "removeCallback" ||
            name == "destroyTRTCShareInstance") {
            // A "+" marks calls whose journaled callback argument was true.
            const bool registered = line["args"]["callback"].asBool();
            tail.push_back(name + (registered ? "+" : ""));
        }
    }
    ASSERT_GE(tail.size(), 9u);
    // Only the last nine matching calls are compared, which are the ones made while the core was
    // destroyed at exit.
    tail.erase(tail.begin(), tail.end() - 9);
    EXPECT_EQ(tail, (std::vector<std::string>{"TIMRemoveRecvNewMsgCallback+", "TIMSetKickedOfflineCallback",
                                              "TIMSetConvEventCallback", "TIMSetMsgRevokeCallback",
                                              "TIMSetUserSigExpiredCallback", "TIMSetGroupTipsEventCallback",
                                              "TIMSetNetworkStatusListenerCallback", "removeCallback+",
                                              "destroyTRTCShareInstance"}));
}
