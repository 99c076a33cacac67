#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ImControl.h"
#include "Log/log_helper.h"
#include "TrtcControl.h"
#include "classroom/SdkManager.h"
#include "common/TimeUtil.h"
#include "database/CacheDatabase.h"
#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "support/GuiApplication.h"
#include "support/PrivatePublicRoot.h"
#include "support/SdkJournalReader.h"

// The signals a module emitted, one line each ("onJoinClassroom(true)"), and whether any came on a
// thread other than the GUI thread.
struct SignalLog {
    QStringList lines;
    bool offGuiThread = false;

    void add(const QString& line)
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            offGuiThread = true;
        lines << line;
    }
    int count(const QString& prefix) const
    {
        int found = 0;
        for (const QString& line : lines)
            found += line.startsWith(prefix) ? 1 : 0;
        return found;
    }
};

// The classroom modules over the real adapter, classroom core and stand-ins: one application
// object (no display), a private public root with a data root, the cache database and the log
// folder in a temporary folder, the stand-ins' journal. Each test starts from reset stand-ins,
// an empty journal and the SDK type "TIC".
class ClassroomModuleTest : public ::testing::Test {
protected:
    static QTemporaryDir& work()
    {
        static QTemporaryDir folder;
        return folder;
    }

    static std::string journalPath() { return QFile::encodeName(work().filePath("journal.jsonl")).toStdString(); }
    static QString logFolder() { return work().filePath("Log/"); }

    static void SetUpTestSuite()
    {
        if (QCoreApplication::instance())
            return;
        setenv("TARN_SDK_JOURNAL", journalPath().c_str(), 1);
        usePrivatePublicRoot();
        static int argc = 1;
        static char name[] = "classroom_module_tests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        setAppName(QStringLiteral("classroom_test_app"));
        ASSERT_TRUE(initDataRoot());
        components_database::SetDbPath(QFile::encodeName(work().filePath("TarnCache.db")).toStdString());
        InitLog(QFile::encodeName(logFolder()).toStdString());
    }

    void SetUp() override
    {
        std::fclose(std::fopen(journalPath().c_str(), "w"));
        tarnImReset();
        tarnTrtcReset();
        SetSdkType("TIC");
    }

    void TearDown() override
    {
        settle();
        SetSdkType("TIC");
    }

    // Until neither stand-in has anything queued and what they posted to the GUI thread ran.
    static void settle()
    {
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(tarnImDrain(10000), 0);
            ASSERT_EQ(tarnTrtcDrain(10000), 0);
            QCoreApplication::processEvents();
        }
    }

    // What the log files hold now; a WARNING line first writes out the buffered INFO lines.
    static QByteArray logText()
    {
        LogWarning("flush");
        QByteArray text;
        const QDir day(logFolder() + QString::fromStdString(TimeUtil::dateString()));
        for (const QFileInfo& file : day.entryInfoList(QDir::Files)) {
            QFile log(file.filePath());
            if (log.open(QIODevice::ReadOnly))
                text += log.readAll();
        }
        return text;
    }

    // True when some log line of the given severity ('I', 'W', 'E') ends with "] " + message.
    static bool logged(char severity, const QByteArray& message)
    {
        for (const QByteArray& line : logText().split('\n')) {
            if (!line.isEmpty() && line.at(0) == severity && line.endsWith("] " + message))
                return true;
        }
        return false;
    }

    SdkJournalReader journal{journalPath()};
};
