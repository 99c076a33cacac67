/*
 * Answers hardware questions from sysfs and the Qt GUI, in the text shapes callers expect: a
 * header line with one value line per item, or InfFilename/Name blocks per display card.
 * displayCards lists the DRM cards that have a device, with their driver, PCI ids and boot flag.
 * adapterName turns a card into a brand and a model, using pci.ids through lookupPciNames. DMI
 * values come from files under sysRoot. OpenGL and screen figures are read only on a
 * QGuiApplication's own thread.
 */
#include "DeviceInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

// What Windows calls its generic display driver and the adapter it runs.
const char* const GenericDriverFile = "display.inf";
const char* const GenericAdapterName = "Microsoft Basic Render Driver";

struct Card {
    int number = 0;
    QString driver;
    QString vendor; // four lower-case hex digits, "" when the bus has none
    QString device;
    bool bootVga = false;
};

QString decoded(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

QString readTrimmed(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll()).trimmed();
}

// The last component of the symlink's target, e.g. "i915" for a driver link; "" when there is no
// link.
QString linkName(const QString& path)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(QFile::encodeName(path).toStdString(), error);
    return error ? QString() : QFile::decodeName(QByteArray::fromStdString(target.filename().string()));
}

// sysfs writes ids as "0x8086".
QString pciId(const QString& text)
{
    QString id = text.toLower();
    if (id.startsWith("0x"))
        id = id.mid(2);
    // "0x8086" gives "8086"; anything that is not four characters after the prefix gives "".
    return id.size() == 4 ? id : QString();
}

// Frame-buffer drivers that firmware hands over before (or instead of) a vendor driver.
bool isGenericDriver(const QString& driver)
{
    // A card on one of these drivers is named as the generic adapter and given the generic driver
    // file.
    static const QStringList generic = {"simpledrm", "ofdrm", "efidrm", "vesadrm"};
    return generic.contains(driver);
}

// Cards with a device behind them, by card number.
QList<Card> displayCards(const DeviceInfoSources& sources)
{
    static const QRegularExpression cardName("^card(\\d+)$");
    const QString drm = decoded(sources.sysRoot) + "/class/drm";
    QList<Card> cards;
    for (const QString& name : QDir(drm).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = cardName.match(name);
        const QString device = drm + "/" + name + "/device";
        // The regex skips connector entries such as card0-HDMI-A-1; a cardN without a device
        // directory is skipped too.
        if (!match.hasMatch() || !QDir(device).exists())
            continue;
        Card card;
        card.number = match.captured(1).toInt();
        card.driver = linkName(device + "/driver");
        card.vendor = pciId(readTrimmed(device + "/vendor"));
        card.device = pciId(readTrimmed(device + "/device"));
        card.bootVga = readTrimmed(device + "/boot_vga") == "1";
        cards.append(card);
    }
    // Numeric order, so card10 follows card2, unlike in the directory listing.
    std::sort(cards.begin(), cards.end(), [](const Card& a, const Card& b) { return a.number < b.number; });
    return cards;
}

struct PciNames {
    QString vendor;
    QString device;
};

// pci.ids: "vvvv  Vendor" at the line start, then "\tdddd  Device" lines for that vendor.
PciNames lookupPciNames(const DeviceInfoSources& sources, const QString& vendor, const QString& device)
{
    PciNames names;
    // Only the first file that opens is searched; later files are used only when earlier ones
    // cannot be opened.
    for (const std::string& path : sources.pciIdFiles) {
        QFile file(decoded(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        bool inVendor = false;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).remove('\r').remove('\n');
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            if (!line.startsWith('\t')) {
                if (inVendor)
                    break;
                inVendor = line.startsWith(vendor + "  ");
                if (inVendor)
                    names.vendor = line.mid(6).trimmed();
                continue;
            }
            // Lines starting with two tabs are subsystem entries and are passed over; the device
            // name starts after the tab, four digits and two spaces.
            if (inVendor && !line.startsWith("\t\t") && line.mid(1).startsWith(device + "  ")) {
                names.device = line.mid(7).trimmed();
                break;
            }
        }
        return names;
    }
    return names;
}

// The brand as Windows drivers write it in front of the model.
QString vendorBrand(const QString& vendor, const QString& databaseName)
{
    static const QList<QPair<QString, QString>> brands = {
        {"8086", "Intel(R)"}, {"1002", "AMD"}, {"10de", "NVIDIA"}, {"15ad", "VMware"}, {"1414", "Microsoft"},
        {"80ee", "VirtualBox"}, {"1234", "QEMU"}, {"1af4", "Red Hat"},
    };
    for (const auto& brand : brands) {
        if (brand.first == vendor)
            return brand.second;
    }
    // Known vendors get the fixed brand even when the database names them otherwise; an unknown
    // vendor that is missing from the database becomes "PCI".
    return databaseName.isEmpty() ? QString("PCI") : databaseName;
}

// pci.ids puts the marketing name in brackets after the chip's code name.
QString modelName(const QString& databaseName)
{
    // "Chip [Model X]" gives "Model X"; without a non-empty bracket pair, the name is returned
    // whole.
    const int open = databaseName.indexOf('[');
    const int close = databaseName.lastIndexOf(']');
    if (open >= 0 && close > open + 1)
        return databaseName.mid(open + 1, close - open - 1).trimmed();
    return databaseName;
}

QString adapterName(const DeviceInfoSources& sources, const Card& card)
{
    // Checked in order: a generic driver, then no PCI vendor (the driver name), then a device
    // missing from pci.ids ("brand [vvvv:dddd]"), else brand and model.
    if (isGenericDriver(card.driver))
        return GenericAdapterName;
    if (card.vendor.isEmpty())
        return card.driver;
    const PciNames names = lookupPciNames(sources, card.vendor, card.device);
    const QString brand = vendorBrand(card.vendor, names.vendor);
    if (names.device.isEmpty())
        return QString("%1 [%2:%3]").arg(brand, card.vendor, card.device);
    return brand + " " + modelName(names.device);
}

QString dmiValue(const DeviceInfoSources& sources, const char* name)
{
    return readTrimmed(decoded(sources.sysRoot) + "/devices/virtual/dmi/id/" + name);
}

bool onGuiThread()
{
    // QOpenGLContext and QScreen need a QGuiApplication used on its own thread; anywhere else, the
    // callers return empty results.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

std::string videoControllerAvailability(const DeviceInfoSources& sources)
{
    const QList<Card> cards = displayCards(sources);
    // No cards gives an empty string, without even the header.
    if (cards.isEmpty())
        return std::string();
    std::string text = "Availability\n";
    for (const Card& card : cards)
        text += card.driver.isEmpty() ? "8\n" : "3\n";
    return text;
}

std::string videoControllerDrivers(const DeviceInfoSources& sources)
{
    QString text;
    for (const Card& card : displayCards(sources)) {
        // A card with no driver or a firmware frame-buffer driver is reported with the generic
        // driver file.
        const bool generic = card.driver.isEmpty() || isGenericDriver(card.driver);
        text += QString("\nInfFilename=%1\nName=%2\n\n")
                    .arg(generic ? QString(GenericDriverFile) : card.driver, adapterName(sources, card));
    }
    return text.toStdString();
}

std::string productVersion(const DeviceInfoSources& sources)
{
    // The header is written even when the DMI file cannot be read, leaving an empty value line.
    return ("Version\n" + dmiValue(sources, "product_version") + "\n").toStdString();
}

std::string computerModel(const DeviceInfoSources& sources)
{
    return ("Model\n" + dmiValue(sources, "product_name") + "\n").toStdString();
}

std::string displayAdapterName(const DeviceInfoSources& sources)
{
    const QList<Card> cards = displayCards(sources);
    if (cards.isEmpty())
        return std::string();
    // The card the firmware booted with wins; otherwise the lowest-numbered card is used.
    const auto boot = std::find_if(cards.begin(), cards.end(), [](const Card& card) { return card.bootVga; });
    return adapterName(sources, boot != cards.end() ? *boot : cards.first()).toStdString();
}

std::string openGlRenderer()
{
    if (!onGuiThread())
        return std::string();
    // A throwaway context and offscreen surface exist just long enough to read GL_RENDERER; any
    // failure returns "".
    QOpenGLContext context;
    if (!context.create())
        return std::string();
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return std::string();
    const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    std::string name = renderer ? renderer : "";
    context.doneCurrent();
    return name;
}

std::string graphicsAdapterName()
{
    const std::string name = displayAdapterName();
    // Falls back to the OpenGL renderer when sysfs yields no adapter name.
    return name.empty() ? openGlRenderer() : name;
}

DisplayCaps displayCaps()
{
    DisplayCaps caps;
    if (!onGuiThread())
        return caps;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return caps;
    // Qt's logical DPI is the base DPI once it scales; the scale itself is the pixel ratio.
    const qreal ratio = screen->devicePixelRatio();
    // Logical DPI times the pixel ratio, e.g. 96 at ratio 1.5 gives 144.
    caps.logPixelsX = static_cast<int>(std::lround(screen->logicalDotsPerInchX() * ratio));
    caps.logPixelsY = static_cast<int>(std::lround(screen->logicalDotsPerInchY() * ratio));
    // Device pixels, rounded up: 1280 logical pixels at ratio 1.5 give 1920.
    caps.horzRes = static_cast<int>(std::ceil(screen->geometry().width() * ratio));
    caps.vertRes = static_cast<int>(std::ceil(screen->geometry().height() * ratio));
    return caps;
}

} // namespace platform
