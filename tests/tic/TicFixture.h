#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ImControl.h"
#include "TICCallbackHolder.h"
#include "TICManagerImpl.h"
#include "TrtcControl.h"
#include "support/TicListenerRecorder.h"

// The classroom core over the real IM and TRTC stand-ins, with a recorder on its three listener
// lists. Each test starts from reset stand-ins; the core itself is the process's one instance.
class TicTest : public ::testing::Test {
protected:
    static TICManagerImpl& core() { return static_cast<TICManagerImpl&>(TICManager::GetInstance()); }

    void SetUp() override {
        tarnImReset();
        tarnTrtcReset();
        core().trtcEnabled = false;
        core().setSyncTimerPeriod(std::chrono::milliseconds(20));
        core().AddMessageListener(&recorder);
        core().AddEventListener(&recorder);
        core().AddStatusListener(&recorder);
    }

    void TearDown() override {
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

    // A join of roomId, answered (with TRTC when enabled).
    void join(int roomId, TICClassroomOption option = TICClassroomOption()) {
        option.roomId = roomId;
        core().JoinClassroom(option, recorder.callback());
        drain();
    }

    TicListenerRecorder recorder;
};
