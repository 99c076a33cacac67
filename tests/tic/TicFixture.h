#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <json/reader.h>

#include "ImControl.h"
#include "TICCallbackHolder.h"
#include "TICManagerImpl.h"
#include "TrtcControl.h"
#include "support/SdkJournalReader.h"
#include "support/TicListenerRecorder.h"

// A JSON text the core wrote, parsed; a text that does not parse fails the test.
inline Json::Value parsed(const std::string& text) {
    Json::Value value;
    const Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// The classroom core over the real IM and TRTC stand-ins, with a recorder on its three listener
// lists and the stand-ins' journal. Each test starts from reset stand-ins and an empty journal;
// the core itself is the process's one instance.
class TicTest : public ::testing::Test {
protected:
    static TICManagerImpl& core() { return static_cast<TICManagerImpl&>(TICManager::GetInstance()); }

    // Set before the stand-ins' first use; the folder outlives the core, which journals as it ends.
    static std::string journalPath() {
        static const QTemporaryDir folder;
        static const std::string path = folder.filePath("journal.jsonl").toStdString();
        static const bool set = setenv("TARN_SDK_JOURNAL", path.c_str(), 1) == 0;
        EXPECT_TRUE(set);
        return path;
    }

    void SetUp() override {
        std::fclose(std::fopen(journalPath().c_str(), "w"));
        tarnImReset();
        tarnTrtcReset();
        core().trtcEnabled = false;
        core().setSyncTimerPeriod(std::chrono::milliseconds(20));
        core().AddMessageListener(&recorder);
        core().AddEventListener(&recorder);
        core().AddStatusListener(&recorder);
    }

    // The core outlives the test: it leaves no push, room or timer running for the next one.
    void TearDown() override {
        drain();
        core().StopPushVideo();
        core().QuitClassroom(false, TICCallback());
        drain();
        core().RemoveMessageListener(&recorder);
        core().RemoveEventListener(&recorder);
        core().RemoveStatusListener(&recorder);
    }

    // Until neither stand-in has anything queued: an IM completion may start a TRTC request and
    // a TRTC callback an IM one.
    static void drain() {
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(tarnImDrain(10000), 0);
            ASSERT_EQ(tarnTrtcDrain(10000), 0);
        }
    }

    // Init and a login of user, both answered.
    void signIn(const std::string& user = "teacher") {
        core().Init(1400000001, L"/tmp/tarn-tic-log", TICCallback());
        core().Login(user, "signature-of-" + user, std::string(), TICCallback());
        drain();
    }

    // Signed in as "teacher" with TRTC enabled; classroom 1001 exists.
    void openTrtcClassroom() {
        signIn();
        core().CreateClassroom(1001, 1, TICCallback());
        core().trtcEnabled = true;
        drain();
    }

    // Signed in as "teacher" and in classroom 1001, which this process made; nothing recorded yet.
    void enterClassroom() {
        signIn();
        core().CreateClassroom(1001, 1, TICCallback());
        drain();
        join(1001);
        recorder.clear();
    }

    // A join of roomId, answered (with TRTC when enabled).
    void join(int roomId, TICClassroomOption option = TICClassroomOption()) {
        option.roomId = roomId;
        core().JoinClassroom(option, recorder.callback());
        drain();
    }

    TicListenerRecorder recorder;
    SdkJournalReader journal{journalPath()};
};
