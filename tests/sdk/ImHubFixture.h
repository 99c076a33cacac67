#pragma once

#include "ImTestSupport.h"

#include "support/ChildProcess.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// A fresh service whose logins meet members in other processes through a hub folder of the
// test's own, and those members: this test program started again in a role (ChildRoles.h).
class ImHubServiceTest : public ImServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(hub.isValid());
        ::setenv("TARN_IM_HUB", QFile::encodeName(hub.path()).constData(), 1);
        ImServiceTest::SetUp();
    }
    void TearDown() override
    {
        ImServiceTest::TearDown();
        ::unsetenv("TARN_IM_HUB");
    }

    std::string groupFile(const std::string& group) const
    {
        return QFile::encodeName(hub.filePath(QString::fromStdString("group-" + group + ".jsonl"))).toStdString();
    }

    // What a member playing `role` as `user` in `group` starts with: this hub, no journal, and
    // freed memory given back at once, so that its peak counts what it holds.
    QProcessEnvironment memberEnvironment(const char* role, const char* user, const std::string& group) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARN_TEST_ROLE", role);
        environment.insert("TARN_TEST_USER", user);
        environment.insert("TARN_TEST_GROUP", QString::fromStdString(group));
        environment.insert("TARN_IM_HUB", hub.path());
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":quarantine_size_mb=4");
        environment.remove("TARN_SDK_JOURNAL");
        return environment;
    }

    // The member started, once it says "ready: 0".
    static std::unique_ptr<RunningChild> startMember(const QProcessEnvironment& environment)
    {
        auto child = std::make_unique<RunningChild>(QFile::symLinkTarget("/proc/self/exe"), QStringList{}, environment);
        EXPECT_EQ(child->line("ready: ", 20000).value_or("none").toStdString(), "0")
            << environment.value("TARN_TEST_USER").toStdString();
        return child;
    }

    QTemporaryDir hub;
};

// The same, every notification heard.
class ImHubFolderTest : public ImHubServiceTest {
protected:
    void SetUp() override
    {
        ImHubServiceTest::SetUp();
        heard.registerAll();
    }

    // The texts of the sender heard since the last look.
    std::vector<std::string> textsFrom(const std::string& sender) { return ::textsFrom(heard, sender); }

    Notifications heard;
};
