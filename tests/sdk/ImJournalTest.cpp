#include "ImTestSupport.h"

#include "support/FileSizeLimit.h"
#include "support/SdkJournalReader.h"

#include <QTemporaryDir>

#include <cstdlib>

class ImJournalTest : public ImServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        journalPath = dir.filePath("journal.jsonl").toStdString();
        ::setenv("TARN_SDK_JOURNAL", journalPath.c_str(), 1);
        ImServiceTest::SetUp();
    }
    void TearDown() override
    {
        ImServiceTest::TearDown();
        ::unsetenv("TARN_SDK_JOURNAL");
    }

    QTemporaryDir dir;
    std::string journalPath;
};

TEST_F(ImJournalTest, EveryCallCompletionAndCallbackIsOneLineAndTheUserSigNeverAppears)
{
    const char* signature = "eJwtzM0KgkAUQOF3mbWF3jujNeAqWmRl2vQDbaRxxhiKNFL6I3r3RNue8-HP";
    Notifications heard;
    heard.registerAll();
    ASSERT_EQ(TIMInit(1400000001, "{\"sdk_config_log_file_path\":\"/tmp\"}"), 0);
    Completions done;
    ASSERT_EQ(done.call([signature](auto cb, auto u) { return TIMLogin("alice", signature, cb, u); }), 0);
    ASSERT_EQ(tarnImDrain(5000), 0);
    ASSERT_EQ(done.call([](auto cb, auto u) { return TIMConvCreate("bob", 1, cb, u); }), 0);
    ASSERT_EQ(tarnImDrain(5000), 0);
    EXPECT_EQ(TIMLogout(nullptr, nullptr), 0);
    EXPECT_EQ(TIMLogout(nullptr, nullptr), 9002);
    ASSERT_EQ(tarnImDrain(5000), 0);

    const SdkJournalReader journal(journalPath);
    EXPECT_EQ(journal.text().find(signature), std::string::npos);
    for (const Json::Value& line : journal.lines()) {
        ASSERT_TRUE(line.isObject());
        EXPECT_TRUE(line["t"].isIntegral());
        EXPECT_EQ(line["lib"], "ImSDK");
        EXPECT_TRUE(line["args"].isObject());
    }
    const std::vector<Json::Value> logins = journal.calls("ImSDK", "TIMLogin");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["args"]["userId"], "alice");
    EXPECT_EQ(logins[0]["args"]["userSig"]["length"].asUInt64(), std::strlen(signature));
    EXPECT_EQ(logins[0]["ret"], 0);
    const std::vector<std::string> order = {
        "TIMInit",       "TIMLogin",         "TIMLogin",  "TIMConvCreate", "TIMConvCreate",
        "TIMConvEventCallback", "TIMLogout", "TIMLogout",
    };
    std::vector<std::string> names = journal.names("ImSDK");
    names.erase(names.begin(), names.begin() + 7); // the seven registrations
    EXPECT_EQ(names, order);
    const std::vector<Json::Value> created = journal.callbacks("ImSDK", "TIMConvCreate");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["args"]["code"], 0);
    EXPECT_EQ(parseJson(created[0]["args"]["json"].asString())["conv_id"], "bob");
    const std::vector<Json::Value> convCreate = journal.calls("ImSDK", "TIMConvCreate");
    EXPECT_EQ(convCreate[0]["args"]["convId"], "bob");
    EXPECT_EQ(convCreate[0]["args"]["convType"], 1);
    EXPECT_EQ(journal.calls("ImSDK", "TIMLogout")[1]["ret"], 9002);
}

TEST_F(ImJournalTest, ALineThatCannotGoInWholeIsLeftOutAndTheNextIsWhole)
{
    ASSERT_EQ(TIMInit(1400000001, "{}"), 0);
    ASSERT_EQ(tarnImDrain(5000), 0);
    const std::string before = SdkJournalReader(journalPath).text();
    {
        // 20 bytes past the journal's end: the next line is cut short there.
        FileSizeLimit limit(before.size() + 20);
        EXPECT_EQ(TIMLogin("alice", "sig", nullptr, nullptr), 0);
        EXPECT_EQ(tarnImDrain(5000), 0);
    }
    EXPECT_EQ(SdkJournalReader(journalPath).text(), before);
    EXPECT_EQ(TIMLogout(nullptr, nullptr), 0);
    ASSERT_EQ(tarnImDrain(5000), 0);
    for (const Json::Value& line : SdkJournalReader(journalPath).lines())
        EXPECT_TRUE(line.isObject());
    EXPECT_EQ(SdkJournalReader(journalPath).calls("ImSDK", "TIMLogout").size(), 1u);
}
