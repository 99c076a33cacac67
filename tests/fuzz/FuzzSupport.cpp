#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <glog/logging.h>

namespace {

void dropQtMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

void fuzzQuiet() {
    static const bool once = [] {
        FLAGS_minloglevel = 3;
        FLAGS_stderrthreshold = 3;
        FLAGS_logtostderr = false;
        qInstallMessageHandler(dropQtMessage);
        return true;
    }();
    (void)once;
}

void fuzzRequire(bool condition, const char* what, const std::string& detail) {
    if (condition) {
        return;
    }
    std::fprintf(stderr, "fuzz property broken: %s\n%s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

const std::string& fuzzFolder() {
    // Never destroyed before exit: removed by QTemporaryDir's destructor at exit.
    static QTemporaryDir folder(QDir::tempPath() + "/tarn-fuzz-XXXXXX");
    static const std::string path = folder.path().toStdString();
    return path;
}

void fuzzApplication() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tarn-fuzz";
    static char* argv[] = {name, nullptr};
    // Lives for the whole process: the modules keep pointers to it.
    new QApplication(argc, argv);
}

std::string FuzzParts::next() {
    if (position_ >= text_.size()) {
        return std::string();
    }
    const size_t end = text_.find('\0', position_);
    const size_t stop = end == std::string::npos ? text_.size() : end;
    std::string part = text_.substr(position_, stop - position_);
    position_ = stop + 1;
    return part;
}
