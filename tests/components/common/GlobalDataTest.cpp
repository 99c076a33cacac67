/*
 * Tests GlobalData, a record of tokens, flags, login details and an OssConfig. A fresh record is
 * empty and not release, instance() hands back the same object on every call, and each setter
 * replaces the earlier value outright. The last test runs one writer against three readers and
 * requires that getOssConfig only ever returns a config exactly as it was set, never a mixture of
 * two.
 */
#include "common/GlobalData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Compares all seven OssConfig fields one by one.
bool sameConfig(const OssConfig& a, const OssConfig& b)
{
    return a.securityToken == b.securityToken && a.accessKeySecret == b.accessKeySecret &&
           a.accessKeyId == b.accessKeyId && a.expiration == b.expiration && a.bucket == b.bucket &&
           a.path == b.path && a.endPoint == b.endPoint;
}

OssConfig filledConfig(char fill)
{
    // Long enough to live on the heap, so a torn copy would show as mixed text.
    const std::string text(64, fill);
    // Each field gets its own suffix, so two fields of one config never hold the same text.
    return OssConfig{text + "-token", text + "-secret", text + "-id", text + "-exp",
                     text + "-bucket", text + "-path", text + "-end"};
}

TEST(GlobalData, FreshRecordIsEmptyAndNotRelease)
{
    GlobalData data;
    EXPECT_EQ(data.getToken(), "");
    EXPECT_EQ(data.getRefreshToken(), "");
    EXPECT_EQ(data.getSdkName(), "");
    EXPECT_FALSE(data.isRelease());
    EXPECT_TRUE(sameConfig(data.getOssConfig(), OssConfig{}));

    const LoginInfo login = data.getLoginInfo();
    for (const std::string* field :
         {&login.userId, &login.zozaAppId, &login.roomId, &login.role, &login.userName}) {
        EXPECT_EQ(*field, "");
    }
}

TEST(GlobalData, InstanceIsOneSharedRecord)
{
    EXPECT_EQ(&GlobalData::instance(), &GlobalData::instance());
}

TEST(GlobalData, SettersReplaceEarlierValues)
{
    GlobalData data;
    data.setToken("first");
    data.setToken("second");
    data.setSdkName("sdk");
    data.setRelease(true);
    EXPECT_EQ(data.getToken(), "second");
    EXPECT_EQ(data.getSdkName(), "sdk");
    EXPECT_TRUE(data.isRelease());
    data.setRelease(false);
    EXPECT_FALSE(data.isRelease());
}

TEST(GlobalData, SetOssConfigReplacesAllFieldsIncludingEmptyOnes)
{
    GlobalData data;
    data.setOssConfig(filledConfig('a'));

    OssConfig next = filledConfig('b');
    // An empty path must replace the earlier non-empty one instead of being skipped as unset.
    next.path.clear();
    data.setOssConfig(next);

    const OssConfig stored = data.getOssConfig();
    EXPECT_EQ(stored.path, "");
    EXPECT_TRUE(sameConfig(stored, next));
}

TEST(GlobalData, ConcurrentReadersSeeOnlyWholeOssConfigs)
{
    GlobalData data;
    const OssConfig first = filledConfig('a');
    const OssConfig second = filledConfig('b');
    data.setOssConfig(first);

    constexpr int kWrites = 2000;
    constexpr int kReadsPerReader = 2000;
    std::atomic<int> tornReads{0};

    // The writer alternates the two configs, starting with second at i = 0. Any read that matches
    // neither counts as torn, since it would hold fields from both.
    std::thread writer([&] {
        for (int i = 0; i < kWrites; ++i) {
            data.setOssConfig(i % 2 ? first : second);
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            for (int i = 0; i < kReadsPerReader; ++i) {
                const OssConfig seen = data.getOssConfig();
                if (!sameConfig(seen, first) && !sameConfig(seen, second)) {
                    ++tornReads;
                }
            }
        });
    }
    writer.join();
    for (std::thread& reader : readers) {
        reader.join();
    }
    // Only a whole config, first or second, may ever be seen.
    EXPECT_EQ(tornReads.load(), 0);
}

}  // namespace
