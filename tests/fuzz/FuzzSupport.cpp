#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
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
        // The log helper echoes every line to standard output; the fuzzer reports on standard
        // error, which this keeps readable at thousands of lines a second.
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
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
    // The product syncs its durable writes; on a memory file system that costs no disk flush,
    // which would otherwise set the pace of the run. Removed by QTemporaryDir's destructor at exit.
    static const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                                                    : QDir::tempPath();
    static QTemporaryDir folder(base + "/tarn-fuzz-XXXXXX");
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
