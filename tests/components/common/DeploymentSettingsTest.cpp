/*
 * Checks that DeploymentSettings reads the INI file named by the TARN_CONFIG environment variable
 * and answers section and key lookups, with a caller's default for absent keys. A changed or
 * vanished file is seen only after reload(). The test finally unsets the variable and reloads, so
 * later tests in the same process start without this file.
 */
#include "common/DeploymentSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

TEST(DeploymentSettings, ReadsTheFileNamedByTarnConfig)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("deploy.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The non-ASCII path value shows that UTF-8 values come back byte for byte.
    file.write("[Service]\nApiBase=https://api.example.test\n[Tls]\nCaFile=/etc/ssl/课程.pem\n");
    file.close();

    setenv("TARN_CONFIG", QFile::encodeName(path).constData(), 1);
    DeploymentSettings::reload();
    EXPECT_EQ(DeploymentSettings::filePath(), QFile::encodeName(path).toStdString());
    EXPECT_EQ(DeploymentSettings::value("Service", "ApiBase"), "https://api.example.test");
    EXPECT_EQ(DeploymentSettings::value("Tls", "CaFile"), "/etc/ssl/课程.pem");
    EXPECT_EQ(DeploymentSettings::value("Service", "Missing", "fallback"), "fallback");

    // A rewrite within the same second is seen after a reload.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The quoted value must come back without its quotes, and the Tls section is gone, so CaFile
    // reads as empty.
    file.write("[Service]\nApiBase=\"https://api2.example.test\"\n");
    file.close();
    DeploymentSettings::reload();
    EXPECT_EQ(DeploymentSettings::value("Service", "ApiBase"), "https://api2.example.test");
    EXPECT_EQ(DeploymentSettings::value("Tls", "CaFile"), "");

    // Pointing at an absent file empties every lookup instead of keeping the previous file's
    // values.
    setenv("TARN_CONFIG", QFile::encodeName(dir.filePath("absent.ini")).constData(), 1);
    DeploymentSettings::reload();
    EXPECT_EQ(DeploymentSettings::value("Service", "ApiBase"), "");
    unsetenv("TARN_CONFIG");
    DeploymentSettings::reload();
}
