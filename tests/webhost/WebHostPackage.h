#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QResource>
#include <QTemporaryDir>

#include "shell/AppPaths.h"
#include "support/RccPackage.h"

// The test program's one app package (made by Qt's resource compiler), registered on first use.
// The shell keeps the first configuration it read for the whole process, so every test that
// needs a configured page finds it here, whichever runs first. Pages: "HomePage" (titled, 1000x600),
// "Sized" (900x700, then again as 300x300), "WidthOnly" (width only), "initHome", one without a
// name and "initSecond" (each with an address). Call after webApplication(); false when it could
// not be made.
inline bool registerWebHostTestPackage()
{
    static const bool registered = [] {
        const QByteArray config = R"({
            "version": "1.0.0",
            "webPages": [
                {"webName": "HomePage", "title": "课堂首页", "width": 1000, "height": 600, "url": ["http://127.0.0.1/"]},
                {"webName": "Sized", "title": "Sized", "width": 900, "height": 700},
                {"webName": "WidthOnly", "title": "WidthOnly", "width": 500, "height": 0},
                {"webName": "Sized", "title": "Second", "width": 300, "height": 300},
                {"webName": "initHome", "url": ["https://app.example/"]},
                {"webName": "", "url": ["https://app.example/x"]},
                {"webName": "initSecond", "url": ["https://app.example/2"]}
            ]
        })";
        // In the public root, which goes with the program's private folder: no destructor runs at its end.
        static QTemporaryDir folder(publicRoot() + "/package-XXXXXX");
        QFile json(folder.filePath("config.json"));
        if (!folder.isValid() || !json.open(QIODevice::WriteOnly) || json.write(config) != config.size())
            return false;
        json.close();
        const QString package = folder.filePath("package.rcc");
        return packWithRcc(folder.path(), {"config.json"}, package) && QResource::registerResource(package);
    }();
    return registered;
}
