// The command line as a browser or a shortcut hands it over: the argument store and its option
// lookup, the app name from the arguments and the launch link with its items. The bytes are read
// twice: split at '\0' into the arguments after the program's path, and whole as one link, given
// as an argument and as the shared configuration file's TarnUrl.
#include <cstdio>
#include <string>
#include <vector>

#include <QFile>
#include <QStringList>

#include "FuzzSupport.h"
#include "common/GlobalData.h"
#include "common/IniFile.h"
#include "common/SessionInfo.h"
#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "shell/Arguments.h"

namespace {

// Keeps the vector the argument store points into alive while the input runs.
class StoredLine {
public:
    explicit StoredLine(std::vector<std::string> args) : storage_(std::move(args)) {
        for (std::string& a : storage_) {
            pointers_.push_back(&a[0]);
        }
        pointers_.push_back(nullptr);
        saveArguments(static_cast<int>(storage_.size()), pointers_.data());
    }
    ~StoredLine() { saveArguments(0, nullptr); }

    StoredLine(const StoredLine&) = delete;
    StoredLine& operator=(const StoredLine&) = delete;

    const std::vector<std::string>& args() const { return storage_; }

private:
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

const QString& sharedConfig() {
    static const QString path = [] {
        // The public root is computed once per process: set it before anything asks.
        qputenv("TARN_PUBLIC_ROOT", QByteArray::fromStdString(fuzzFolder() + "/public"));
        return appPath(SharedConfigFile);
    }();
    return path;
}

void writeSharedConfig(const std::string& content) {
    QFile file(sharedConfig());
    fuzzRequire(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "shared configuration file opens");
    file.write(content.data(), static_cast<qint64>(content.size()));
}

// The argument store hands back what it was given, and an option's value comes only from an
// argument that starts with its prefix and is never longer than the rest of that argument.
void checkArgumentStore(const StoredLine& line, const QStringList& keys) {
    const std::vector<std::string>& args = line.args();
    const QStringList stored = arguments();
    fuzzRequire(argumentCount() == static_cast<int>(args.size()), "argument count as saved");
    fuzzRequire(stored.size() == static_cast<int>(args.size()), "argument list as saved");
    for (size_t i = 0; i < args.size(); ++i) {
        fuzzRequire(argumentVector()[i] == args[i].c_str(), "argument vector as saved");
        fuzzRequire(stored.at(static_cast<int>(i)) == QString::fromUtf8(args[i].c_str()), "argument text as saved",
                    args[i]);
    }
    for (const QString& key : keys) {
        const QString prefix = "-" + key + ":";
        const QString value = argumentValue(key);
        const QString* source = nullptr;
        for (const QString& argument : stored) {
            if (argument.startsWith(prefix)) {
                source = &argument;
                break;
            }
        }
        fuzzRequire(source != nullptr || value.isEmpty(), "no option without its prefix", key.toStdString());
        fuzzRequire(source == nullptr || value.size() <= source->size() - prefix.size(),
                    "an option's value comes from its argument", key.toStdString());
    }
}

void resetIdentity() {
    setAppName(QString());
    setRccPath(QString());
    SessionInfo::setUserId(std::string());
    SessionInfo::setImRole(std::string());
}

// Reads the command line as start-up does and checks what the link may leave behind. `link` is
// the link text that was given, when one was.
void parseAndCheck(const QString* link) {
    resetIdentity();
    resolveAppName();
    parseLaunchLink();

    const QString name = appName();
    fuzzRequire(name.isEmpty() || isValidAppName(name), "only a plain app name is taken", name.toStdString());
    // Item values come from the cleaned text: none holds a removed character or an item separator.
    for (const std::string& value : {SessionInfo::userId(), SessionInfo::imRole(), launchType()}) {
        fuzzRequire(value.find_first_of("?*/^&=") == std::string::npos, "item value is cleaned", value);
    }
    fuzzRequire(GlobalData::instance().isRelease() == releaseFlag(), "environment stored in both places");
    fuzzRequire(GlobalData::instance().getSdkName() == launchType(), "type stored in both places");

    const QString suffix = launchUrlSuffix();
    fuzzRequire(suffix.startsWith('?'), "the pages' query starts with ?", suffix.toStdString());
    if (link != nullptr) {
        // The pages get the link's text after the scheme as it stood, with the environment added
        // when the link names none.
        const int colon = link->indexOf(':');
        const QString query = "?" + (colon >= 0 ? link->mid(colon + 1) : *link);
        const QString added = query + (releaseFlag() ? "&isProduction=1" : "&isProduction=0");
        fuzzRequire(suffix == query || suffix == added, "the pages' query keeps the link's text",
                    suffix.toStdString());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    const QString& shared = sharedConfig();

    // The bytes as arguments, the first part also as an option key to look up.
    FuzzParts parts(data, size);
    std::vector<std::string> args{"tarn"};
    while (!parts.done()) {
        args.push_back(parts.next());
    }
    QFile::remove(shared);
    {
        StoredLine line(args);
        QStringList keys{"module", "app", "serve", "webUrl", "webName"};
        if (args.size() > 1) {
            keys << QString::fromUtf8(args[1].c_str());
        }
        checkArgumentStore(line, keys);
        parseAndCheck(nullptr);
    }

    // The bytes as one link argument: taken as the link when it holds ":app=" in any case.
    const std::string text = fuzzText(data, size);
    {
        StoredLine line({"tarn", "-module:home", text});
        const QString link = arguments().at(2);
        parseAndCheck(link.toLower().contains(":app=") ? &link : nullptr);
    }

    // The bytes as the shared configuration file's link, read when no argument holds one.
    writeSharedConfig("[Config]\nTarnUrl=" + text + "\n");
    {
        StoredLine line({"tarn"});
        // The stored link as the file reader gives it, without one pair of surrounding quotes.
        QString link = QString::fromStdString(IniFile(shared.toStdString(), false).getValue("Config", "TarnUrl", ""));
        if (link.startsWith('"')) {
            link.remove(0, 1);
        }
        if (link.endsWith('"')) {
            link.chop(1);
        }
        parseAndCheck(&link);
    }
    QFile::remove(shared);
    resetIdentity();
    return 0;
}
