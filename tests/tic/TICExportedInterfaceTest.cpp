/*
 * Checks the exact exported surface of the TIC library. nm's demangled dynamic symbols are parsed
 * into type letters and names. Every export must either be part of the interface or a weak library
 * copy. The TIC:: functions must match both signature tables exactly and be text symbols, and the
 * LogFilePath members must match a fixed set. A second test runs a caller program that loads the
 * library at run time. It checks the caller's printed results for device, screen, video-file,
 * log-path and room-entry calls.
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

namespace {

// Shorthand for the demangled spelling of the callback parameter, pasted into the signature
// strings below.
#define CB "std::function<void (int, int, char const*)>"

// The classroom functions, listeners and log folder, as the export table spells them.
const char* const kClassroomFunctions[] = {
    "AddEventListener(UniversalCallback*)",
    "AddMessageCallBack(void (*)(int, char const*, wchar_t const*, wchar_t const*, char const*))",
    "AddMessageListener(UniversalCallback*)",
    "AddStatusListener(UniversalCallback*)",
    "AddTRTCCloudListener(UniversalCallback*)",
    "ChangeLogFilePath(char const*)",
    "CreateClassroom(int, int, " CB ")",
    "CreateConv(char const*, int, " CB ")",
    "DeleteConv(char const*, int, " CB ")",
    "DestroyClassroom(int, " CB ")",
    "EnableTrtc()",
    "GetConvList(" CB ")",
    "GetGroupMemberList(int, char const*, " CB ")",
    "GetHistoryMsgList(char const*, int, int, char const*, " CB ")",
    "GetSDKVersion()",
    "InitTIC(int, wchar_t const*, " CB ")",
    "InitWrapper(void (*)(char const*))",
    "JoinClassroom(int, int, bool, bool, " CB ")",
    "Login(char const*, char const*, char const*, " CB ")",
    "Logout(" CB ")",
    "ModifyMemberInfo(char const*)",
    "QuitClassroom(bool, " CB ")",
    "RemoveEventListener()",
    "RemoveMessageListener()",
    "RemoveStatusListener()",
    "RemoveTRTCCloudListener()",
    "ReportMessageReaded(char const*, int, char const*, " CB ")",
    "RevokeMessage(char const*, int, char const*, " CB ")",
    "SendBoardMessage(char const*, " CB ")",
    "SendC2CMessage(char const*, wchar_t const*, " CB ")",
    "SendCustomMessage(char const*, wchar_t const*, " CB ")",
    "SendGroupCustomMessage(char const*, " CB ")",
    "SendGroupMessage(char const*, " CB ")",
    "SendGroupTextMessage(wchar_t const*, " CB ")",
    "SendTextMessage(char const*, wchar_t const*, " CB ")",
    "TRTCEnterRoom(int, char const*, char const*, int)",
    "UninitTIC(" CB ")",
};

// The device, media and screen functions.
const char* const kMediaFunctions[] = {
    "AddExcludedShareWindow(int)",
    "CallExperimentalAPI()",
    "ClearSubStream()",
    "CloseAGC()",
    "EnableAudioNS()",
    "EnableCustomVideoCapture(bool)",
    "GetBGMDuration(char const*)",
    "GetCurrentCamera()",
    "GetCurrentMic()",
    "GetMicList()",
    "GetMusicDuration(char const*)",
    "GetScreenCaptureStatus()",
    "GetScreenList()",
    "GetSystemAudioLoopbackStatus()",
    "GetTRTCVersion()",
    "GetVodFileInfo(char const*)",
    "MuteMic()",
    "MuteRemoteAudio(char const*, bool)",
    "OpenAGC()",
    "PauseBGM()",
    "PauseMusic(int)",
    "PlayBGM(char const*)",
    "PlayOnlineVideo(int, char const*, bool)",
    "PushVideoFrame(char*, unsigned int, unsigned int, unsigned int, int)",
    "ResumeBGM()",
    "ResumeMusic(int)",
    "SelectScreenCaptureTarget(int)",
    "SendCustomCmdMsg(char const*)",
    "SetAssistantVideoParam()",
    "SetBGMPosition(int)",
    "SetBGMVolume(int)",
    "SetBeautyStyle(int, int, int, int)",
    "SetCurrentMic(char const*)",
    "SetHWND(int)",
    "SetLiveFrame()",
    "SetLog(char const*)",
    "SetMicVolumeOnMixing(int)",
    "SetMixTranscodingConfig(char const*, char const*, char const*, bool)",
    "SetMusicPosition(int, int)",
    "SetMusicVolume(int)",
    "SetSubStreamMixVolume(int)",
    "SetVideoParam(int)",
    "SetWaterMark(char const*, double, double, double)",
    "StartBoardCapture(int, int, long, long)",
    "StartLocalAudio()",
    "StartMicDeviceTest(int)",
    "StartPlayMusic(int, wchar_t const*)",
    "StartPushVideo()",
    "StartRemoteSubView(char const*, int)",
    "StartRemoteView(char const*, int)",
    "StartScreenCapture(int, int, int, int, bool, bool)",
    "StopBGM()",
    "StopLocalAudio()",
    "StopMicDeviceTest()",
    "StopMusic(int)",
    "StopPushVideo()",
    "StopRemoteSubView(char const*)",
    "StopRemoteView(char const*)",
    "StopScreenCapture()",
    "SwitchCamera(char const*)",
    "SwitchLocalVideoRender(bool)",
    "SwitchMic(char const*)",
    "SwitchRemoteVideoRender(char const*, bool)",
    "ToggleCamera(bool)",
    "ToggleCustomSystemAudioLoopback(bool)",
    "ToggleMic(bool)",
    "ToggleSystemAudioLoopback(bool)",
    "UpdateCameraList()",
    "UpdateMicList()",
    "enableAudioEvaluation(int)",
    "startSpeedTest(int, char const*, char const*)",
    "stopSpeedTest()",
};

#undef CB

// One parsed nm line: the one-letter symbol type and the demangled name.
struct Symbol {
    char type;
    std::string name;
};

std::vector<Symbol> exportedSymbols() {
    const ChildResult nm = runChild("nm", {"-D", "--defined-only", "--demangle", QString::fromUtf8(TIC_LIBRARY)});
    EXPECT_TRUE(nm.finished && nm.exitCode == 0) << nm.standardError.toStdString();
    std::vector<Symbol> symbols;
    for (const QByteArray& line : nm.standardOutput.split('\n')) {
        // "<address> <type> <name>"
        const int first = line.indexOf(' ');
        // A usable line needs a space, a type letter, another space and at least the start of a
        // name. Shorter lines are skipped.
        if (first < 0 || line.size() < first + 3) {
            continue;
        }
        // For "0000 T TIC::MuteMic()", first is 4, so the type is line[5] and the name starts at
        // index 7.
        symbols.push_back({line[first + 1], line.mid(first + 3).toStdString()});
    }
    return symbols;
}

// rfind from position 0 can only match at the start, so this is a prefix test.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Ours only where the interface is: the TIC functions, LogFilePath, TICManager and the types
// their signatures name. Everything else exported is a vague-linkage copy of the C++ library's.
bool isInterfaceOrLibrary(const Symbol& symbol) {
    // Names under these prefixes are accepted whatever their type. Later tests check their type
    // and exact names.
    static const char* const interface[] = {"TIC::", "LogFilePath::", "TICManager::"};
    static const char* const vague[] = {"std::", "__gnu_cxx::", "TICManager", "TICMessageListener",
                                        "TICEventListener", "TICIMStatusListener", "UniversalCallback", "liteav::"};
    // The sanitizer build marks each exported datum with an __odr_asan twin.
    if (symbol.name == "__bss_start" || symbol.name == "_edata" || symbol.name == "_end" ||
        startsWith(symbol.name, "__odr_asan.")) {
        return true;
    }
    for (const char* prefix : interface) {
        if (startsWith(symbol.name, prefix)) {
            return true;
        }
    }
    // Other names pass only as weak (W, V) or unique-global (u) symbols. A strong export of
    // anything else is reported.
    if (std::string("WVu").find(symbol.type) == std::string::npos) {
        return false;
    }
    std::string name = symbol.name;
    // The wrappers are tried in this order, so "typeinfo name for X" loses its longer prefix
    // before "typeinfo for " is tried. For example, "vtable for TICManager" becomes "TICManager"
    // and matches the list below.
    for (const char* wrapper : {"typeinfo name for ", "typeinfo for ", "vtable for ", "guard variable for "}) {
        if (startsWith(name, wrapper)) {
            name = name.substr(std::string(wrapper).size());
        }
    }
    for (const char* prefix : vague) {
        if (startsWith(name, prefix)) {
            return true;
        }
    }
    // A library template instance spelled with its return type first ("void const*& std::...").
    const size_t library = name.find(" std::");
    // If the name has no '(', find returns npos, so any " std::" in it counts.
    return library != std::string::npos && library < name.find('(');
}

}  // namespace

TEST(TicExportedInterfaceTest, ExportsEveryFunctionWithItsSignatureAndNothingElseOfOurs) {
    std::set<std::string> expected;
    for (const char* function : kClassroomFunctions) {
        // Every expected name gets the "TIC::" prefix, matching the demangled export.
        expected.insert(std::string("TIC::") + function);
    }
    for (const char* function : kMediaFunctions) {
        expected.insert(std::string("TIC::") + function);
    }
    std::set<std::string> functions;
    std::set<std::string> members;
    for (const Symbol& symbol : exportedSymbols()) {
        // Printing the type and name shows which export slipped past the filter.
        EXPECT_TRUE(isInterfaceOrLibrary(symbol)) << symbol.type << " " << symbol.name;
        if (startsWith(symbol.name, "TIC::")) {
            // Each TIC:: function must be a defined text symbol.
            EXPECT_EQ(symbol.type, 'T') << symbol.name;
            functions.insert(symbol.name);
        } else if (startsWith(symbol.name, "LogFilePath::")) {
            members.insert(symbol.name);
        }
    }
    // Set equality catches both a missing function and an extra exported one, including a
    // signature that changed.
    EXPECT_EQ(functions, expected);
    EXPECT_EQ(members, (std::set<std::string>{"LogFilePath::LogFilePath()", "LogFilePath::~LogFilePath()",
                                              "LogFilePath::operator=(LogFilePath const&)",
                                              "LogFilePath::StrcpyLogPath(char const*)",
                                              "LogFilePath::logFileLocation"}));
}

TEST(TicExportedInterfaceTest, AProgramThatLoadsTheLibraryReachesItByExportedNames) {
    QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_SDK_JOURNAL", folder.filePath("journal.jsonl"));
    // Gives the caller one camera, whose name must come back in the "cameras:" line below.
    environment.insert("TARN_TRTC_DEVICES",
                       QString::fromUtf8("{\"camera\": [{\"id\": \"cam-1\", \"name\": \"\xE7\x9B\xB8\xE6\x9C\xBA 1\"}]}"));
    environment.remove("TARN_IM_HUB");

    const ChildResult caller =
        runChild(QString::fromUtf8(TIC_DLOPEN_CALLER), {QString::fromUtf8(TIC_LIBRARY)}, 60000, environment);
    ASSERT_TRUE(caller.finished);
    const std::string printed = caller.standardOutput.toStdString();
    EXPECT_EQ(caller.exitCode, 0) << printed << caller.standardError.toStdString();
    for (const char* fact : {"screens: {}|\n", "vod: |\n", "cameras: [ \"\xE7\x9B\xB8\xE6\x9C\xBA 1\" ]\n|\n",
                             "log: /tmp/\xE6\x97\xA5\xE5\xBF\x97|\n", "entered: yes\n"}) {
        EXPECT_NE(printed.find(fact), std::string::npos) << fact << " in\n" << printed;
    }
    // The caller's output must not contain this marker.
    EXPECT_EQ(printed.find("outside-signature"), std::string::npos) << printed;
}
