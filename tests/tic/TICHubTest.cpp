#include <gtest/gtest.h>

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ImSDK.h"
#include "TicFixture.h"
#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/Eventually.h"
#include "support/TipDressedMessages.h"

// The classroom core with the IM hub: classmates in other processes.

namespace {

using Lines = std::vector<std::string>;

void appendToHub(const std::string& text) {
    std::ofstream file(std::string(std::getenv("TARN_IM_HUB")) + "/group-1001.jsonl", std::ios::app);
    file << text;
}

// A member's message as a hub line holds it.
std::string hubMessage(const std::string& message) { return R"({"message":)" + message + "}"; }

std::string groupText(const std::string& sender, const std::string& text) {
    return hubMessage(R"({"message_conv_id":"1001","message_conv_type":2,"message_sender":")" + sender +
                      R"(","message_elem_array":[{"elem_type":0,"text_elem_content":")" + text + R"("}]})");
}

// A member who is not to be believed, in a process of its own: joins classroom 1001 through the
// hub, sends each dressed message (printing the answer), puts those refused into the hub as a
// client past its own stand-in would, says a text and leaves.
int untrustedMemberRole() {
    if (TIMInit(1400000001, "{}") != 0 || TIMLogin("mallory", "sig", nullptr, nullptr) != 0) {
        return 2;
    }
    int joined = -1;
    const TIMCommCallback noteCode = [](int code, const char*, const char*, void* userData) {
        *static_cast<int*>(userData) = code;
    };
    TIMGroupJoin("1001", nullptr, noteCode, &joined);
    if (tarnImDrain(5000) != 0 || joined != 0) {
        std::printf("join failed: %d\n", joined);
        return 3;
    }
    for (const TipDressedRow& row : tipDressedRows) {
        const int code = TIMMsgSendNewMsg("1001", 2, tipDressed(row).c_str(), nullptr, nullptr);
        std::printf("%s: %d\n", row.name, code);
        if (code != 0) {
            const std::string head = R"("message_conv_id":"1001","message_conv_type":2,"message_sender":"mallory",)";
            appendToHub(hubMessage(tipDressed(row, head)) + "\n");
        }
    }
    const std::string text = R"({"message_elem_array":[{"elem_type":0,"text_elem_content":"after the tips"}]})";
    TIMMsgSendNewMsg("1001", 2, text.c_str(), nullptr, nullptr);
    TIMGroupQuit("1001", nullptr, nullptr);
    return tarnImDrain(5000) == 0 ? 0 : 4;
}

[[maybe_unused]] const bool untrustedMemberRegistered = registerChildRole("tic.untrustedMember", untrustedMemberRole);

// Signed in as "teacher" with the hub, in classroom 1001, which this process made.
class TicHubTest : public TicTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub.isValid());
        ::setenv("TARN_IM_HUB", QFile::encodeName(hub.path()).constData(), 1);
        TicTest::SetUp();
        enterClassroom();
    }

    void TearDown() override {
        TicTest::TearDown();
        tarnImReset();
        ::unsetenv("TARN_IM_HUB");
    }

    Lines groupTexts() const {
        Lines texts;
        for (const auto& call : recorder.calls("RecvGroupTextMessage")) {
            texts.push_back(call.args.at(0) + ": " + call.args.at(1));
        }
        return texts;
    }

    QTemporaryDir hub;
};

}  // namespace

TEST_F(TicHubTest, AnUntrustedMembersTipsReachNoListenerWhileTheServicesDo) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_TEST_ROLE", "tic.untrustedMember");
    environment.insert("TARN_IM_HUB", hub.path());
    environment.remove("TARN_SDK_JOURNAL");
    const ChildResult child = runChild(QFile::symLinkTarget("/proc/self/exe"), {}, 30000, environment);
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
    Lines texts;
    for (const TipDressedRow& row : tipDressedRows) {
        SCOPED_TRACE(row.name);
        const std::string answer = std::string(row.name) + ": " + std::to_string(row.refusal) + "\n";
        EXPECT_TRUE(child.standardOutput.contains(answer.c_str())) << child.standardOutput.toStdString();
        texts.push_back(std::string("mallory: ") + row.name);
    }
    texts.push_back("mallory: after the tips");

    // The leave comes last; everything before it has been read by then.
    ASSERT_TRUE(eventually([this] { return !recorder.calls("MemberQuit").empty(); }));
    drain();
    EXPECT_EQ(groupTexts(), texts);
    EXPECT_EQ(recorder.lines("MemberJoin"), Lines{"MemberJoin(mallory)"});
    EXPECT_EQ(recorder.lines("MemberQuit"), Lines{"MemberQuit(mallory)"});
}

TEST_F(TicHubTest, ABadHubLineBetweenTwoGoodOnesDropsOnlyItself) {
    // 1000 levels: in its batch, one level too deep for any JSON reader with jsoncpp's limit.
    std::string deep = "0";
    for (int depth = 0; depth < 996; ++depth) {
        deep = "[" + deep + "]";
    }
    std::string bad = groupText("bob", "deep");
    bad.insert(bad.size() - 4, R"(,"deep":)" + deep);
    appendToHub(groupText("bob", "before") + "\n" + bad + "\n" + groupText("bob", "after") + "\n");

    ASSERT_TRUE(eventually([this] { return groupTexts().size() >= 2; }));
    drain();
    EXPECT_EQ(groupTexts(), (Lines{"bob: before", "bob: after"}));
}
