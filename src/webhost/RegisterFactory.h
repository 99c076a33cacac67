#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The one factory of page modules and of the app's configured page views.
//
// Modules are made from a table of JavaScript name to creator function. The web host includes no
// module: each module family offers one function that adds its creators (addCreator), and start-up
// calls those functions. A name is matched exactly (case-sensitive); an unknown name gives null.
// initPages creates one loaded, registered view per configured page (no window) and records each
// start address's origin as an app origin (AppOrigins.h).
//
// instance() lives for the whole process. GUI thread only: nothing here is locked.

namespace ostrel_lumio {

class ModuleBase;

class RegisterFactory : public QObject {
    Q_OBJECT
public:
    // Makes a new module without QObject parent, or null when it cannot.
    using Creator = std::function<ModuleBase*()>;

    static RegisterFactory* instance();

    // Replaces the creator of `jsName`; an empty creator removes the name.
    void addCreator(const QString& jsName, Creator creator);
    bool hasCreator(const QString& jsName) const;

    // Text appended to every start address by initPages (the launch link's query).
    void setUrlSuffix(const QString& suffix);
    QString getUrlSuffix() const;

    // False when the app configuration lists no page or creating the pages failed.
    bool initPages(const QString& appName);

    ModuleBase* createModule(const QString& jsName);

    // The address a configured page starts at: the first usable of `urls`, then the -serve:
    // option in its place when given, then the suffix.
    QString startUrl(const QStringList& urls) const;

private:
    RegisterFactory();

    QString urlSuffix;
    QMap<QString, Creator> creators;
};

} // namespace ostrel_lumio
