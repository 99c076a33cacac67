#pragma once

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/DeploymentSettings.h"
#include "http/DefaultTables.h"
#include "http/HttpTypes.h"
#include "http/ServiceOrigins.h"

namespace HttpTesting {

constexpr auto CompletionTimeout = std::chrono::seconds(20);

// One expected completion call, waited for with a bound.
class Completion {
public:
    HttpClient::CompletionFunction callback()
    {
        auto promise = this->promise;
        return [promise](HttpClient::HttpResponse response) { promise->set_value(std::move(response)); };
    }

    // False when no call came in time.
    bool wait(HttpClient::HttpResponse& response, std::chrono::seconds bound = CompletionTimeout)
    {
        if (future.wait_for(bound) != std::future_status::ready)
            return false;
        response = future.get();
        return true;
    }

private:
    std::shared_ptr<std::promise<HttpClient::HttpResponse>> promise =
        std::make_shared<std::promise<HttpClient::HttpResponse>>();
    std::future<HttpClient::HttpResponse> future = promise->get_future();
};

// The default tables, the service origins and the deployment file are process-wide: every
// test puts back what it changed.
class HttpTest : public ::testing::Test {
protected:
    void setDefaultHeader(const std::string& name, const std::string& value)
    {
        HttpClient::defaultHeaders().set(name, value);
        headerNames.push_back(name);
    }

    void setDefaultCookie(const std::string& name, const std::string& value)
    {
        HttpClient::defaultCookies().set(name, value);
        cookieNames.push_back(name);
    }

    // Makes `text` the deployment settings file for the rest of the test.
    void useDeploymentSettings(const std::string& text)
    {
        const QString path = settingsFolder.filePath("tarn.ini");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.c_str());
        file.close();
        setenv("TARN_CONFIG", QFile::encodeName(path).constData(), 1);
        DeploymentSettings::reload();
    }

    void TearDown() override
    {
        for (const std::string& name : headerNames)
            HttpClient::defaultHeaders().remove(name);
        for (const std::string& name : cookieNames)
            HttpClient::defaultCookies().remove(name);
        HttpClient::ServiceOrigins::useDeploymentBases();
        unsetenv("TARN_CONFIG");
        DeploymentSettings::reload();
    }

    QTemporaryDir settingsFolder;

private:
    std::vector<std::string> headerNames;
    std::vector<std::string> cookieNames;
};

} // namespace HttpTesting
