// The peer of bench_startup: a bare Qt WebEngine program that does what a start of the shell on
// an app must do and nothing else. It registers the same package, and for each page of its
// config.json makes one QWebEngineView with a QWebChannel holding one object, loads the page's
// first address, and shows the HomePage's view in a window of its configured size. The engine's
// settings are the shell's: the Chromium switches arrive in QTWEBENGINE_CHROMIUM_FLAGS (the bench
// takes them from the shell's log), the OpenGL mode as an argument, and the application
// attributes and high-DPI settings are set as the shell sets them by default. Writes the shell's
// log text for the HomePage's first finished load to standard output, where the shell echoes it.
//
//   bench_startup_peer <package.rcc> <OpenGL|DirectX|CPU>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QResource>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cstdio>
#include <cstring>

namespace {

QJsonObject packageConfig(const QString& app)
{
    for (const QString& path : {":/" + app + "/config.json", QString(":/config.json")}) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            return QJsonDocument::fromJson(file.readAll()).object();
    }
    return QJsonObject();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_startup_peer <package.rcc> <OpenGL|DirectX|CPU>\n");
        return 2;
    }
    const char* mode = argv[2];
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (std::strcmp(mode, "CPU") == 0) {
        qputenv("QMLSCENE_DEVICE", "softwarecontext");
        QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
    } else if (std::strcmp(mode, "DirectX") == 0) {
        QCoreApplication::setAttribute(Qt::AA_UseOpenGLES);
    } else {
        QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    }
    QApplication application(argc, argv);

    const QString package = QString::fromLocal8Bit(argv[1]);
    if (!QResource::registerResource(package)) {
        std::fprintf(stderr, "bench_startup_peer: cannot register %s\n", argv[1]);
        return 1;
    }
    const QJsonArray pages = packageConfig(QFileInfo(package).completeBaseName()).value("webPages").toArray();
    QWebEngineView* home = nullptr;
    for (const QJsonValue& entry : pages) {
        const QJsonObject page = entry.toObject();
        auto* view = new QWebEngineView;
        auto* channel = new QWebChannel(view);
        channel->registerObject(QStringLiteral("bridge"), new QObject(view));
        view->page()->setWebChannel(channel);
        view->page()->setBackgroundColor(Qt::transparent);
        view->setAttribute(Qt::WA_TranslucentBackground);
        view->setContextMenuPolicy(Qt::NoContextMenu);
        view->settings()->setFontFamily(QWebEngineSettings::StandardFont, QStringLiteral("微软雅黑"));
        view->load(QUrl(page.value("url").toArray().at(0).toString()));
        if (page.value("webName").toString() == QLatin1String("HomePage")) {
            home = view;
            view->resize(page.value("width").toInt(960), page.value("height").toInt(640));
        }
    }
    if (!home) {
        std::fprintf(stderr, "bench_startup_peer: the package has no HomePage\n");
        return 1;
    }
    QObject::connect(home, &QWebEngineView::loadFinished, [](bool ok) {
        std::fprintf(stdout, "首页首次加载完成：%s\n", ok ? "成功" : "失败");
        std::fflush(stdout);
    });
    home->show();
    return application.exec();
}
