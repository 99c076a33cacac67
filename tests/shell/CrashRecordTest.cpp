// The crash callback's record, in process against a real SQLite file. The callback's notice and
// the crash service around it run in the real shell (HomeStartTest).

#include "shell/AppIdentity.h"
#include "shell/CrashRecord.h"
#include "shell/SystemInfo.h"
#include "database/CacheDatabase.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

// Each test writes to its own SQLite file inside a fresh temporary folder, set as the database
// path in SetUp before anything is stored.
class CrashRecordTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        qputenv("TARN_NONINTERACTIVE", "1");
        // The name the record's clientName member is expected to carry.
        setAppName(QStringLiteral("crashapp"));
        components_database::SetDbPath(folder.filePath("TarnCache.db").toStdString());
    }

    // Stores the Crash/CustomInfo value that onCrash copies into the record's customInfo member; a
    // zero return counts as failure and prints the error.
    static void storeCustomInfo(const std::string& text)
    {
        components_database::DbCustomData data;
        data.section = "Crash";
        data.key = "CustomInfo";
        data.value = text;
        std::string error;
        ASSERT_NE(components_database::InsertOrUpdateCustomData(data, &error), 0) << error;
    }

    // Reads the Crash/CrashInfo entries again on every call, so each check sees the database as it
    // is now.
    static std::vector<components_database::DbCustomData> records()
    {
        std::string error;
        return components_database::QueryCustomData("Crash", "CrashInfo", &error);
    }

    // EXPECT rather than ASSERT: a parse failure prints the text and returns a null value, and the
    // member checks that follow fail as well.
    static Json::Value parsed(const std::string& text)
    {
        Json::Value value;
        Json::Reader reader;
        EXPECT_TRUE(reader.parse(text, value)) << text;
        return value;
    }

    QTemporaryDir folder;
};

} // namespace

TEST_F(CrashRecordTest, OnCrashStoresTheFiveMembersAndASecondCrashReplacesTheRecord)
{
    storeCustomInfo("第一节课");
    onCrash();
    ASSERT_EQ(records().size(), 1u);
    const Json::Value first = parsed(records().front().value);
    // JsonCpp lists object members in key order, so this checks the exact five names with nothing
    // extra.
    EXPECT_EQ(first.getMemberNames(),
              (std::vector<std::string>{"clientName", "clientVersion", "crashTime", "customInfo", "resourceVersion"}));
    EXPECT_EQ(first["clientName"].asString(), "crashapp");
    EXPECT_EQ(first["clientVersion"].asString(), shellVersion().toStdString());
    EXPECT_EQ(first["customInfo"].asString(), "第一节课");
    for (const char* member : {"clientName", "clientVersion", "crashTime", "customInfo", "resourceVersion"})
        EXPECT_TRUE(first[member].isString()) << member;
    // A date and a time with seconds, then a space and a three-digit millisecond count.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{3}$)")
                    .match(QString::fromStdString(first["crashTime"].asString()))
                    .hasMatch())
        << first["crashTime"].asString();
    // The styled text, UTF-8 unescaped, that pages read back.
    EXPECT_EQ(records().front().value.rfind("{\n   \"clientName\" : \"crashapp\",\n", 0), 0u) << records().front().value;
    EXPECT_NE(records().front().value.find("\"customInfo\" : \"第一节课\""), std::string::npos);

    storeCustomInfo("second");
    onCrash();
    // Still one record: the second crash replaced the first instead of adding another.
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(parsed(records().front().value)["customInfo"].asString(), "second");
}

TEST_F(CrashRecordTest, WithoutCustomInfoTheMemberIsEmpty)
{
    onCrash();
    ASSERT_EQ(records().size(), 1u);
    const Json::Value record = parsed(records().front().value);
    ASSERT_TRUE(record.isMember("customInfo"));
    EXPECT_EQ(record["customInfo"].asString(), "");
}

TEST_F(CrashRecordTest, AnUnwritableDatabaseLeavesNoRecordAndTheCallbackStillEnds)
{
    // A file inside folders that were never created cannot be opened, so both the direct store and
    // the callback fail; records() reads through the same path and finds nothing.
    components_database::SetDbPath(folder.filePath("missing/folder/TarnCache.db").toStdString());
    EXPECT_FALSE(storeCrashInfo(currentCrashInfo()));
    onCrash();
    EXPECT_TRUE(records().empty());
}
