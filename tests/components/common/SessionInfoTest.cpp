/*
 * Tests the process-wide session store that parseJoinParam fills from a join's JSON text and that
 * values() and the single accessors read back. The store is shared across tests, so each case
 * first reparses FullJoin through parsedFull, and every check starts from a known, fully set
 * snapshot. The cases pin what a join overwrites and what it keeps. Any member that is missing or
 * has the wrong type is reset to 0, "" or false, but sdkName and userId keep their values when the
 * join leaves them empty or absent. Text that fails to parse returns false and changes nothing,
 * and a reader thread never sees members from two different joins.
 */
#include "common/GlobalData.h"
#include "common/SessionInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Sets every member with its expected type, so each later reset to a default shows up as a change.
const char* const FullJoin = R"({"sdkAppId":1400000001,"accountType":36862,"userSig":"sig-abcdef",
    "privMapEncrypt":"priv","imRole":"teacher","roomId":"r-1","isOpenMic":true,"token":"tok-123456",
    "sdkName":"trtc","userId":"u-1"})";

// Resets the shared store to FullJoin and returns the resulting snapshot; the parse result is
// ignored because FullJoin is known to parse.
SessionInfo::Values parsedFull()
{
    SessionInfo::parseJoinParam(FullJoin);
    return SessionInfo::values();
}

} // namespace

TEST(SessionInfo, ParseJoinParamReadsEveryMemberAndHandsTheTokenOn)
{
    ASSERT_TRUE(SessionInfo::parseJoinParam(FullJoin));
    const SessionInfo::Values v = SessionInfo::values();
    EXPECT_EQ(v.sdkAppId, 1400000001);
    EXPECT_EQ(v.accountType, 36862);
    EXPECT_EQ(v.userSig, "sig-abcdef");
    EXPECT_EQ(v.privMapEncrypt, "priv");
    EXPECT_EQ(v.imRole, "teacher");
    EXPECT_EQ(v.roomId, "r-1");
    EXPECT_TRUE(v.isOpenMic);
    EXPECT_EQ(v.token, "tok-123456");
    EXPECT_EQ(v.sdkName, "trtc");
    EXPECT_EQ(v.userId, "u-1");
    // The token is also handed on to GlobalData, so that copy must follow each join too.
    EXPECT_EQ(GlobalData::instance().getToken(), "tok-123456");
    // The single accessors agree with the snapshot.
    EXPECT_EQ(SessionInfo::sdkAppId(), v.sdkAppId);
    EXPECT_EQ(SessionInfo::accountType(), v.accountType);
    EXPECT_EQ(SessionInfo::userSig(), v.userSig);
    EXPECT_EQ(SessionInfo::privMapEncrypt(), v.privMapEncrypt);
    EXPECT_EQ(SessionInfo::imRole(), v.imRole);
    EXPECT_EQ(SessionInfo::roomId(), v.roomId);
    EXPECT_EQ(SessionInfo::isOpenMic(), v.isOpenMic);
    EXPECT_EQ(SessionInfo::token(), v.token);
    EXPECT_EQ(SessionInfo::sdkName(), v.sdkName);
    EXPECT_EQ(SessionInfo::userId(), v.userId);
}

TEST(SessionInfo, ParseJoinParamOverwritesMissingMembersButKeepsSdkNameAndUserId)
{
    // One row per join text holds only the members that vary between rows; accountType, userSig
    // and token are checked as zero or empty for every row.
    struct Case {
        const char* json;
        int32_t sdkAppId;
        std::string roomId;
        std::string imRole;
        bool isOpenMic;
        std::string sdkName;
        std::string userId;
    };
    // roomId is read as text whether the join gives a string or a number, and reads "0" when
    // absent or empty. 9007199254740993 is one more than 2^53, so keeping every digit shows the
    // number is not passed through a double. A double 7.0 is taken as sdkAppId 7 while the string
    // "7" is not, and a top-level array parses successfully but sets only defaults.
    const Case cases[] = {
        // Missing members read as 0, "" or false; sdkName and userId keep the earlier values.
        {R"({})", 0, "0", "", false, "trtc", "u-1"},
        {R"({"roomId":123456})", 0, "123456", "", false, "trtc", "u-1"},
        {R"({"roomId":"123456"})", 0, "123456", "", false, "trtc", "u-1"},
        {R"({"roomId":""})", 0, "0", "", false, "trtc", "u-1"},
        {R"({"roomId":9007199254740993})", 0, "9007199254740993", "", false, "trtc", "u-1"},
        {R"({"sdkName":"","userId":""})", 0, "0", "", false, "trtc", "u-1"},
        {R"({"sdkName":"im","userId":"u-2"})", 0, "0", "", false, "im", "u-2"},
        // Members of another type read as their defaults.
        {R"({"sdkAppId":"7","isOpenMic":"true","imRole":3,"userId":42})", 0, "0", "", false, "trtc", "u-1"},
        {R"({"sdkAppId":7.0,"isOpenMic":true,"imRole":"student"})", 7, "0", "student", true, "trtc", "u-1"},
        {R"([1,2])", 0, "0", "", false, "trtc", "u-1"},
    };
    for (const Case& c : cases) {
        // Refill every member first, so each row's defaults come from this join and not from the
        // row before.
        parsedFull();
        ASSERT_TRUE(SessionInfo::parseJoinParam(c.json)) << c.json;
        const SessionInfo::Values v = SessionInfo::values();
        EXPECT_EQ(v.sdkAppId, c.sdkAppId) << c.json;
        EXPECT_EQ(v.accountType, 0) << c.json;
        EXPECT_EQ(v.userSig, "") << c.json;
        EXPECT_EQ(v.roomId, c.roomId) << c.json;
        EXPECT_EQ(v.imRole, c.imRole) << c.json;
        EXPECT_EQ(v.isOpenMic, c.isOpenMic) << c.json;
        EXPECT_EQ(v.token, "") << c.json;
        // An absent token also clears GlobalData's copy.
        EXPECT_EQ(GlobalData::instance().getToken(), "") << c.json;
        EXPECT_EQ(v.sdkName, c.sdkName) << c.json;
        EXPECT_EQ(v.userId, c.userId) << c.json;
    }
}

TEST(SessionInfo, TextThatIsNotJsonChangesNothing)
{
    // Each of these texts, including the empty string and a lone null, must make parseJoinParam
    // return false.
    for (const char* text : {"", "null", "{", "not json", "{\"sdkAppId\":1,}x"}) {
        // The snapshot taken right after refilling is what a failed parse must leave in place.
        const SessionInfo::Values before = parsedFull();
        EXPECT_FALSE(SessionInfo::parseJoinParam(text)) << text;
        const SessionInfo::Values after = SessionInfo::values();
        EXPECT_EQ(after.sdkAppId, before.sdkAppId) << text;
        EXPECT_EQ(after.userSig, before.userSig) << text;
        EXPECT_EQ(after.roomId, before.roomId) << text;
        EXPECT_EQ(after.isOpenMic, before.isOpenMic) << text;
        EXPECT_EQ(after.token, before.token) << text;
        EXPECT_EQ(after.userId, before.userId) << text;
        EXPECT_EQ(GlobalData::instance().getToken(), before.token) << text;
    }
}

TEST(SessionInfo, LaunchLinkUserIdSurvivesAJoinWithoutOne)
{
    // A userId set outside a join stays when the join carries none.
    SessionInfo::setUserId("from-link");
    SessionInfo::setImRole("1");
    ASSERT_TRUE(SessionInfo::parseJoinParam(R"({"roomId":"r"})"));
    EXPECT_EQ(SessionInfo::userId(), "from-link");
    // The role is a join member like any other and is overwritten.
    EXPECT_EQ(SessionInfo::imRole(), "");
}

TEST(SessionInfo, ReadersOnOtherThreadsSeeWholeJoins)
{
    // The two joins differ in all three checked members, so a snapshot that mixes them matches
    // neither.
    const std::string joins[] = {R"({"roomId":"room-a","userSig":"sig-a","sdkAppId":1})",
                                 R"({"roomId":"room-b","userSig":"sig-b","sdkAppId":2})"};
    SessionInfo::parseJoinParam(joins[0]);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // Reads snapshots in a loop until the writer finishes, counting any that match neither join
    // whole.
    std::thread reader([&] {
        while (!done) {
            const SessionInfo::Values v = SessionInfo::values();
            const bool a = v.roomId == "room-a" && v.userSig == "sig-a" && v.sdkAppId == 1;
            const bool b = v.roomId == "room-b" && v.userSig == "sig-b" && v.sdkAppId == 2;
            torn += a || b ? 0 : 1;
        }
    });
    // 20000 alternating writes give the reader many chances to catch a parse halfway through.
    for (int i = 0; i < 20000; ++i) {
        SessionInfo::parseJoinParam(joins[i % 2]);
    }
    // done is atomic, so the reader's loop sees the flag and ends before join returns.
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}
