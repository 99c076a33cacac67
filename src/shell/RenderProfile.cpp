/*
 * Chooses how the web engine renders. configureWebEngine gathers the adapter name, the shared
 * config's render settings and the MAC address. decideRenderProfile folds the rules file over them
 * into one Qt OpenGL attribute and a Chromium switch line, which go into
 * QTWEBENGINE_CHROMIUM_FLAGS and the application attributes. Rules come from a downloaded file
 * when one is present, else from the packaged file. A downloaded file's switches are filtered
 * against a set built from the packaged rules and the built-in lists. The DPI functions set Qt's
 * high-DPI attribute, environment variable and rounding policy together.
 */
#include "shell/RenderProfile.h"

#include "Log/log_helper.h"
#include "shell/AppPaths.h"
#include "shell/PackagedResources.h"
#include "shell/SystemInfo.h"
#include "common/IniFile.h"
#include "common/StringUtil.h"
#include "platform/Processes.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QVariant>


const char* const PackagedRenderRules = ":config/Settings.ini";

namespace {

// The three accepted values of a gl_flag entry; any other number is dropped with a warning.
constexpr int AttributeOpenGl = Qt::AA_UseDesktopOpenGL;
constexpr int AttributeDx = Qt::AA_UseOpenGLES;
constexpr int AttributeCpu = Qt::AA_UseSoftwareOpenGL;

// Every map is keyed by a rule name. gpu lists the adapters a name applies to, and chromeFlags and
// glFlags say what that name does. manual maps a list name to MAC addresses.
struct RenderRules {
    QMap<QString, QStringList> gpu;
    QMap<QString, QString> chromeFlags;
    QMap<QString, int> glFlags;
    QMap<QString, QStringList> manual;
};

// QSettings hands a value holding commas over as a list.
QStringList listOf(const QVariant& value)
{
    QStringList items;
    // A lone string becomes a one-item list; blank items are dropped after trimming.
    const QStringList raw = value.type() == QVariant::StringList ? value.toStringList() : QStringList{value.toString()};
    for (const QString& item : raw) {
        if (!item.trimmed().isEmpty())
            items.append(item.trimmed());
    }
    return items;
}

QString textOf(const QVariant& value)
{
    // Re-joins with commas what QSettings split apart, so the text matches what the file holds.
    return (value.type() == QVariant::StringList ? value.toStringList().join(',') : value.toString()).trimmed();
}

QStringList tokensOf(const QString& switches)
{
    static const QRegularExpression blanks("\\s+");
    return switches.split(blanks, Qt::SkipEmptyParts);
}

QSet<QString> readKnownSwitches();

// The switches a downloaded rules file may use: every switch of the packaged rules and of the
// built-in lists. Anything else could turn off protections the shell relies on.
const QSet<QString>& knownSwitches()
{
    // Built on first use by reading the packaged rules through readRules with downloaded false, so
    // the set is never consulted while it is being built.
    static const QSet<QString> known = readKnownSwitches();
    return known;
}

RenderRules readRules(const QString& file, bool downloaded)
{
    ensurePackagedResources();
    RenderRules rules;
    QSettings settings(file, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");

    settings.beginGroup("gpu");
    for (const QString& key : settings.childKeys())
        rules.gpu.insert(key, listOf(settings.value(key)));
    settings.endGroup();

    settings.beginGroup("chrome_flags");
    for (const QString& key : settings.childKeys()) {
        const QString text = textOf(settings.value(key));
        if (!downloaded) {
            rules.chromeFlags.insert(key, text);
            continue;
        }
        QStringList kept;
        // Each switch is checked as a whole token, value included: "--foo=1" is known only if that
        // exact text appears in the packaged rules or the built-in lists.
        for (const QString& token : tokensOf(text)) {
            if (knownSwitches().contains(token))
                kept.append(token);
            else
                LogWarning("忽略未知的chromium参数：%s", token.toUtf8().constData());
        }
        rules.chromeFlags.insert(key, kept.join(' '));
    }
    settings.endGroup();

    settings.beginGroup("gl_flag");
    for (const QString& key : settings.childKeys()) {
        bool ok = false;
        const int attribute = textOf(settings.value(key)).toInt(&ok);
        if (ok && (attribute == AttributeOpenGl || attribute == AttributeDx || attribute == AttributeCpu))
            rules.glFlags.insert(key, attribute);
        else
            LogWarning("忽略无效的渲染模式：%s=%s", key.toUtf8().constData(), textOf(settings.value(key)).toUtf8().constData());
    }
    settings.endGroup();

    settings.beginGroup("manual");
    for (const QString& key : settings.childKeys())
        rules.manual.insert(key, listOf(settings.value(key)));
    settings.endGroup();
    return rules;
}

QSet<QString> readKnownSwitches()
{
    QSet<QString> known;
    for (const QString& text : readRules(PackagedRenderRules, false).chromeFlags) {
        for (const QString& token : tokensOf(text))
            known.insert(token);
    }
    // Never "--no-sandbox": only the process itself knows whether the sandbox can run.
    for (const QString& token : baseChromiumSwitches(true) + defaultGpuSwitches())
        known.insert(token);
    return known;
}

// An empty name is on no list, however the list was written.
bool listed(const QStringList& list, const QString& name)
{
    return !name.isEmpty() && list.contains(name, Qt::CaseSensitive);
}

struct ModeRule {
    const char* name;
    int attribute;
    const char* switchSet;
};

const ModeRule renderModes[] = {
    {"DX", AttributeDx, "dx"},
    {"OpenGL", AttributeOpenGl, "blacklist"},
    {"CPU", AttributeCpu, "software"},
};

// Only the key name decides which entry applies. The manual map is walked in ascending key order,
// so a MAC address on several lists ends with the last of cpulist, dxlist and opengllist that
// holds it.
const ModeRule manualLists[] = {
    {"cpulist", AttributeCpu, "software"},
    {"opengllist", AttributeOpenGl, "blacklist"},
    {"dxlist", AttributeDx, "dx"},
};

const char* modeLogLine(int attribute)
{
    switch (attribute) {
    case AttributeOpenGl:
        return "渲染模式:OpenGL";
    case AttributeDx:
        return "渲染模式:DirectX";
    case AttributeCpu:
        return "渲染模式:CPU";
    default:
        return "渲染模式:未知";
    }
}

QString sharedConfigValue(const char* key)
{
    // Read only: this runs before anything may create or rewrite the shared file.
    IniFile ini(toNativeStdString(appPath(SharedConfigFile)), false);
    return QString::fromUtf8(ini.getValue("Config", key, "").c_str());
}

void setHighDpi(bool on)
{
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, on);
    qputenv("QT_ENABLE_HIGHDPI_SCALING", on ? "1" : "0");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(on ? Qt::HighDpiScaleFactorRoundingPolicy::PassThrough
                                                            : Qt::HighDpiScaleFactorRoundingPolicy::Unset);
}

} // namespace

QStringList baseChromiumSwitches(bool sandboxCanRun)
{
    // Web security, site isolation and the sandbox stay on: they keep other origins' frames and
    // documents away from the app's pages and their channel.
    QStringList switches{"--enable-local-file-accesses"};
    if (!sandboxCanRun)
        switches << "--no-sandbox";
    switches << "--disable-pinch"
             << "--autoplay-policy=no-user-gesture-required"
             << "--disable-logging"
             << "--enable-features=NetworkServiceInProcess";
    return switches;
}

QStringList chromiumLogSwitches(bool debug)
{
    // Chromium's error lines quote page text raw (WebRTC's SDP parser, for one), and "--disable-logging"
    // still lets errors through; WebRTC's lines need the negative verbosity as well.
    if (debug)
        return {"--enable-logging=stderr"};
    return {"--log-level=3", "--v=-1"};
}

bool qtDebugRequested()
{
    return qEnvironmentVariable("TARN_QT_DEBUG") == QLatin1String("1");
}

bool chromiumSandboxCanRun()
{
    return !platform::ownProcessIsRoot();
}

QStringList defaultGpuSwitches()
{
    return {"--ignore-gpu-blacklist", "--enable-gpu-resterization", "--enable-oop-rasterization", "--gpu"};
}

QString renderRulesFile()
{
    const QFileInfo downloaded(appPath(OnlineSettingFile));
    // An empty downloaded file counts as absent, so the packaged rules apply.
    if (downloaded.isFile() && downloaded.size() > 0)
        return downloaded.filePath();
    return PackagedRenderRules;
}

RenderDecision decideRenderProfile(const QString& rulesFile, const RenderInputs& inputs)
{
    // Any path other than the packaged one is treated as downloaded and has its switches filtered.
    const RenderRules rules = readRules(rulesFile, rulesFile != PackagedRenderRules);
    RenderDecision decision;
    // DirectX with the default GPU switches is the result when no rule matches.
    decision.attribute = AttributeDx;
    QStringList gpuSwitches = defaultGpuSwitches();
    // The "dx" set is one joined string; a rules file with a dx key replaces it in the loop below.
    QMap<QString, QString> switchSets{{"dx", defaultGpuSwitches().join(' ')}};

    // Walked in ascending key order, so when the adapter is listed under several keys the last
    // such key's switches win: an adapter listed under "a" and "b" ends with b's switches.
    for (auto rule = rules.chromeFlags.cbegin(); rule != rules.chromeFlags.cend(); ++rule) {
        switchSets.insert(rule.key(), rule.value());
        if (listed(rules.gpu.value(rule.key()), inputs.adapterName))
            gpuSwitches = QStringList{rule.value()};
    }
    for (auto rule = rules.glFlags.cbegin(); rule != rules.glFlags.cend(); ++rule) {
        // Here the first matching key in ascending order wins, unlike the switch loop above.
        if (listed(rules.gpu.value(rule.key()), inputs.adapterName)) {
            decision.attribute = rule.value();
            break;
        }
    }
    // Without a known adapter, hardware rendering is a guess not worth the risk.
    if (inputs.adapterName.isEmpty()) {
        // The software set is appended after the switches chosen above rather than replacing them.
        decision.attribute = AttributeCpu;
        gpuSwitches.append(switchSets.value("software"));
    }
    // A RenderMode setting overrides the adapter rules by clearing the switches; an unrecognised
    // mode keeps the attribute already decided but leaves no GPU switches at all.
    if (!inputs.renderMode.isEmpty()) {
        gpuSwitches.clear();
        for (const ModeRule& mode : renderModes) {
            if (inputs.renderMode == QLatin1String(mode.name)) {
                decision.attribute = mode.attribute;
                gpuSwitches.append(switchSets.value(mode.switchSet));
            }
        }
    }
    // Only the exact text "0" disables acceleration; the attribute stays as it is, and only the
    // software switches are added.
    if (inputs.hardwareAcc == "0") {
        LogInfo("禁用硬件加速");
        gpuSwitches.append(switchSets.value("software"));
    }
    // Manual lists come last, so a listed MAC address overrides every earlier choice and replaces
    // the switches rather than appending to them.
    for (auto rule = rules.manual.cbegin(); rule != rules.manual.cend(); ++rule) {
        for (const ModeRule& list : manualLists) {
            if (rule.key() == QLatin1String(list.name) && listed(rule.value(), inputs.macAddress)) {
                decision.attribute = list.attribute;
                gpuSwitches = QStringList{switchSets.value(list.switchSet)};
            }
        }
    }
    // gpuSwitches may hold whole joined sets as single items, so joining with spaces yields one
    // flat switch line.
    decision.chromiumSwitches = (baseChromiumSwitches(chromiumSandboxCanRun()) + gpuSwitches).join(' ');
    return decision;
}

void applyDpiSetting()
{
    // Scaling stays on unless the shared config holds exactly "0"; any other value keeps it on.
    setHighDpi(sharedConfigValue("EnableDpiScaling") != "0");
}

void enableHighDpi()
{
    setHighDpi(true);
}

void configureWebEngine()
{
    RenderInputs inputs;
    inputs.adapterName = gpuName();
    LogInfo("显卡型号：%s", inputs.adapterName.toUtf8().constData());
    inputs.renderMode = sharedConfigValue("RenderMode");
    inputs.hardwareAcc = sharedConfigValue("HardwareAcc");
    inputs.macAddress = macAddress();

    const RenderDecision decision = decideRenderProfile(renderRulesFile(), inputs);
    const QByteArray switches =
        (QStringList{decision.chromiumSwitches} + chromiumLogSwitches(qtDebugRequested())).join(' ').toUtf8();
    LogInfo("设置chromium参数：%s", switches.constData());
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", switches);
    // Qt Quick is pointed at its software renderer to match the CPU attribute.
    if (decision.attribute == AttributeCpu)
        qputenv("QMLSCENE_DEVICE", "softwarecontext");
    LogInfo("%s", modeLogLine(decision.attribute));
    // The decided value is always one of the three attributes above, so the cast gives a valid
    // Qt::ApplicationAttribute.
    QCoreApplication::setAttribute(static_cast<Qt::ApplicationAttribute>(decision.attribute), true);
}
