#pragma once

#include "ImTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <vector>

// A fresh service whose hub (TARN_IM_HUB) is a folder of the test's own, every notification
// heard; nobody logged in yet.
class ImHubFolderTest : public ImServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(hub.isValid());
        ::setenv("TARN_IM_HUB", QFile::encodeName(hub.path()).constData(), 1);
        ImServiceTest::SetUp();
        heard.registerAll();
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

    // The texts of the sender heard since the last look.
    std::vector<std::string> textsFrom(const std::string& sender)
    {
        std::vector<std::string> texts;
        for (const Json::Value& batch : heard.jsonOf("new"))
            for (const Json::Value& message : batch)
                if (message["message_sender"] == sender)
                    texts.push_back(firstText(message));
        return texts;
    }

    QTemporaryDir hub;
    Notifications heard;
};
