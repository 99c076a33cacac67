/*
 * Collects machine facts. Thin wrappers call the platform layer or Qt, and the pure SystemInfoText
 * functions turn their raw outputs into answers, so those rules can be tested without the machine.
 * Several answers are cached in file-level strings in which empty means unknown, so an empty or
 * failed query is repeated on the next call. The screen functions first check for a GUI
 * application on its own thread and otherwise give fallbacks.
 */
#include "shell/SystemInfo.h"

#include "shell/AppPaths.h"
#include "common/IniFile.h"
#include "common/Settings.h"
#include "common/StringUtil.h"
#include "common/UuidUtil.h"
#include "platform/DeviceInfo.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QGuiApplication>
#include <QNetworkInterface>
#include <QOpenGLContext>
#include <QScreen>
#include <QStringList>
#include <QSysInfo>
#include <QThread>

#include <cmath>
#include <limits>

namespace {

// GUI thread only, like everything that reads them.
QString videoAvailabilityCache;
// Not a yes/no cache: it holds the last driver file read and goes back in as lastKnown, so an
// answer without an InfFilename line keeps the previous name.
QString videoDriverInfName;
QString macAddressCache;
QString deviceNameCache;
QString deviceModelCache;
QString shellVersionCache;

bool filled(const QString& cache)
{
    return !cache.isEmpty();
}

// True only with a QGuiApplication instance and a call from its thread; before the app exists, or
// from a worker thread, the screen queries below give fallbacks.
bool onGuiThread()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

const QScreen* screenAt(int index)
{
    if (!onGuiThread())
        return nullptr;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (index >= 0 && index < screens.size())
        return screens.at(index);
    // An index outside the list, such as the -1 that desktopGeometry passes, picks the primary
    // screen, which can itself be null when there are no screens.
    return QGuiApplication::primaryScreen();
}

// A division result that does not fit a pixel count counts as malformed.
std::optional<int> ceilToPixels(float value)
{
    // The ceiling is checked while still a float, since casting a non-finite or out-of-range float
    // to int is undefined. 1920 / 1.5 gives 1280, while NaN, a negative or anything above INT_MAX
    // / 2 gives nothing.
    const float rounded = std::ceil(value);
    if (!std::isfinite(rounded) || rounded < 0.0f || rounded > static_cast<float>(std::numeric_limits<int>::max() / 2))
        return std::nullopt;
    return static_cast<int>(rounded);
}

} // namespace

QString gpuName()
{
    return QString::fromUtf8(platform::graphicsAdapterName().c_str());
}

bool isVideoDriverAvailable()
{
    if (filled(videoAvailabilityCache))
        return videoAvailabilityCache == "3";
    const QString value =
        SystemInfoText::firstControllerAvailability(QString::fromUtf8(platform::videoControllerAvailability().c_str()));
    // A null value (fewer than two output lines) is not cached, so the next call queries the
    // platform again.
    if (value.isNull())
        return false;
    videoAvailabilityCache = value;
    return videoAvailabilityCache == "3";
}

bool queryVideoDriverInfo()
{
    videoDriverInfName = SystemInfoText::parseVideoDriverInfo(
        QString::fromUtf8(platform::videoControllerDrivers().c_str()), videoDriverInfName);
    return SystemInfoText::isVendorDriver(videoDriverInfName);
}

QString macAddress()
{
    if (filled(macAddressCache))
        return macAddressCache;
    QList<SystemInfoText::InterfaceRecord> records;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        SystemInfoText::InterfaceRecord record;
        record.up = interface.flags().testFlag(QNetworkInterface::IsUp);
        record.running = interface.flags().testFlag(QNetworkInterface::IsRunning);
        record.loopback = interface.flags().testFlag(QNetworkInterface::IsLoopBack);
        record.hardwareAddress = interface.hardwareAddress();
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            record.addresses.append(entry.ip());
        records.append(record);
    }
    // Stored even when empty; filled() then treats it as unknown and the interfaces are scanned
    // again next time.
    macAddressCache = SystemInfoText::macAddressFrom(records);
    return macAddressCache;
}

QString openGlVersion()
{
    if (!onGuiThread())
        return QString();
    QOpenGLContext context;
    // A context that was never created reports the requested format, not the machine's.
    if (!context.create())
        return QString();
    const QSurfaceFormat format = context.format();
    return QString("%1.%2").arg(format.majorVersion()).arg(format.minorVersion());
}

MachineFacts machineFacts()
{
    MachineFacts facts;
    facts.osName = osName();
    facts.gpuName = gpuName();
    facts.videoDriverAvailable = isVideoDriverAvailable();
    // Calls queryVideoDriverInfo, so each machineFacts call repeats the driver query even when
    // availability and device name come from caches.
    facts.vendorDriver = queryVideoDriverInfo();
    facts.deviceName = deviceName();
    facts.openGlVersion = openGlVersion();
    return facts;
}

QString osName()
{
    return SystemInfoText::osNameFor(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion());
}

QString deviceIdIn(const QString& iniPath)
{
    IniFile ini(toNativeStdString(iniPath));
    // A missing or empty DeviceId gets a new UUID written back, so later calls return the same id
    // as long as the INI keeps it.
    std::string id = ini.getValue("Config", "DeviceId", "");
    if (id.empty()) {
        id = UuidUtil::newUuid();
        ini.setValue("Config", "DeviceId", id);
    }
    return QString::fromUtf8(id.c_str());
}

QString deviceId()
{
    return deviceIdIn(appPath(AppConfigFile));
}

QString deviceName()
{
    if (filled(deviceNameCache))
        return deviceNameCache;
    deviceNameCache = SystemInfoText::deviceNameFrom(QString::fromUtf8(platform::productVersion().c_str()));
    return deviceNameCache;
}

QString deviceModel()
{
    if (filled(deviceModelCache))
        return deviceModelCache;
    const QString model = SystemInfoText::secondLine(QString::fromUtf8(platform::computerModel().c_str()));
    // A null second line leaves the cache empty, so the result is "" and the next call asks again.
    if (!model.isNull())
        deviceModelCache = model;
    return deviceModelCache;
}

QString shellVersion()
{
    // The installed executable carries the version the build stamped into it.
    if (!filled(shellVersionCache))
        shellVersionCache = QStringLiteral(TARN_FILE_VERSION);
    return shellVersionCache;
}

int screenNumberOf(const QWidget* widget)
{
    // QApplication::desktop needs the widget application, so a plain QGuiApplication or an empty
    // screen list gives -1.
    if (!onGuiThread() || !qobject_cast<QApplication*>(QCoreApplication::instance()) || QGuiApplication::screens().isEmpty())
        return -1;
    return QApplication::desktop()->screenNumber(widget);
}

double screenPixelRatio(int index)
{
    const QScreen* screen = screenAt(index);
    return screen ? screen->devicePixelRatio() : 1.0;
}

QRect screenGeometry(int index)
{
    const QScreen* screen = screenAt(index);
    return screen ? screen->geometry() : QRect();
}

QRect desktopGeometry()
{
    return screenGeometry(-1);
}

QRect realScreenInfo(int index)
{
    // The recorded layout wins; the capability fallback is used when the record lacks this index
    // or is malformed.
    Settings settings(appPath(SharedConfigFile));
    const std::optional<QSize> recorded = SystemInfoText::recordedScreenSize(
        settings.value("SystemInfo", "ScreenInfo"), settings.value("SystemInfo", "ScreenCount"), index);
    if (recorded)
        return QRect(QPoint(0, 0), *recorded);
    const platform::DisplayCaps caps = platform::displayCaps();
    return QRect(QPoint(0, 0), SystemInfoText::screenSizeFromCaps(caps.logPixelsX, caps.logPixelsY, caps.horzRes, caps.vertRes));
}

namespace SystemInfoText {

QString firstControllerAvailability(const QString& output)
{
    const QStringList lines = output.split('\n', Qt::KeepEmptyParts);
    if (lines.size() < 2)
        return QString();
    return lines.at(1).trimmed();
}

QString parseVideoDriverInfo(const QString& output, const QString& lastKnown)
{
    QString infName = lastKnown;
    for (const QString& raw : output.split('\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith("InfFilename"))
            infName = line.split('=').value(1);
    }
    return infName;
}

bool isVendorDriver(const QString& infName)
{
    return !infName.startsWith("display.inf");
}

QString secondLine(const QString& output)
{
    const QStringList lines = output.split('\n', Qt::KeepEmptyParts);
    return lines.size() > 1 ? lines.at(1) : QString();
}

QString deviceNameFrom(const QString& output)
{
    const QString name = secondLine(output);
    if (name.isEmpty() || name.contains("System Version"))
        return "Unknown";
    return name;
}

QString osNameFor(const QString& prettyProductName, const QString& kernelType, const QString& kernelVersion)
{
    // Windows 11's first release still calls itself Windows 10.
    if (kernelType == "winnt" && kernelVersion.startsWith("10.0.22000"))
        return "Windows 11";
    return prettyProductName;
}

QString macAddressFrom(const QList<InterfaceRecord>& interfaces)
{
    QString address;
    for (const InterfaceRecord& interface : interfaces) {
        // Interfaces that are down, not running or loopback are skipped. Among the rest, any
        // non-localhost IPv4 address qualifies, and each later qualifying interface overwrites the
        // earlier one, so the last in Qt's list wins.
        if (!interface.up || !interface.running || interface.loopback)
            continue;
        for (const QHostAddress& ip : interface.addresses) {
            if (ip != QHostAddress(QHostAddress::LocalHost) && ip.protocol() == QAbstractSocket::IPv4Protocol)
                address = interface.hardwareAddress.toLower();
        }
    }
    return address;
}

QString screenInfoEntry(const QRect& geometry, double ratio)
{
    // Geometry is in device-independent pixels, so 1280x720 at ratio 1.5 gives "1920*1080 1.5,";
    // the trailing comma separates entries.
    return QString("%1*%2 %3,")
        .arg(QString::number(std::ceil(geometry.width() * ratio), 'g', 6),
             QString::number(std::ceil(geometry.height() * ratio), 'g', 6), QString::number(ratio, 'g', 6));
}

std::optional<QSize> recordedScreenSize(const QString& screenInfo, const QString& screenCount, int index)
{
    // A count that is not a number reads as 0 and so rejects every index; the count bounds the
    // index before the entries are split.
    if (screenInfo.isEmpty() || screenCount.isEmpty() || index < 0 || index >= screenCount.toInt())
        return std::nullopt;
    // Each entry's trailing comma leaves an empty last item ("1920*1080 1.5," splits into two), so
    // the empty-entry check below is needed.
    const QStringList entries = screenInfo.split(',', Qt::KeepEmptyParts);
    if (index >= entries.size())
        return std::nullopt;
    const QString entry = entries.at(index);
    const QStringList fields = entry.split(' ', Qt::KeepEmptyParts);
    if (entry.isEmpty() || fields.size() != 2)
        return std::nullopt;
    const QStringList size = fields.at(0).split('*', Qt::KeepEmptyParts);
    if (fields.at(0).isEmpty() || size.size() != 2)
        return std::nullopt;
    bool widthOk = false;
    bool heightOk = false;
    bool ratioOk = false;
    const int width = size.at(0).toInt(&widthOk);
    const int height = size.at(1).toInt(&heightOk);
    const float ratio = fields.at(1).toFloat(&ratioOk);
    if (!widthOk || !heightOk || !ratioOk || width < 0 || height < 0 || !std::isfinite(ratio) || ratio <= 0.0f)
        return std::nullopt;
    // Turns physical pixels back into device-independent ones: "1920*1080 1.5" gives 1280x720,
    // while a ratio like 1e-30 makes the quotient too large and ceilToPixels rejects it.
    const std::optional<int> w = ceilToPixels(static_cast<float>(width) / ratio);
    const std::optional<int> h = ceilToPixels(static_cast<float>(height) / ratio);
    if (!w || !h)
        return std::nullopt;
    return QSize(*w, *h);
}

QSize screenSizeFromCaps(int logPixelsX, int logPixelsY, int horzRes, int vertRes)
{
    // Logical pixels per inch over 96 is the scale, so 144 dpi with 2880 pixels across gives 1.5
    // and a width of 1920; a rejected quotient becomes 0.
    const float scaleX = static_cast<float>(logPixelsX > 0 ? logPixelsX : 96) / 96.0f;
    const float scaleY = static_cast<float>(logPixelsY > 0 ? logPixelsY : 96) / 96.0f;
    return QSize(ceilToPixels(static_cast<float>(horzRes) / scaleX).value_or(0),
                 ceilToPixels(static_cast<float>(vertRes) / scaleY).value_or(0));
}

} // namespace SystemInfoText
