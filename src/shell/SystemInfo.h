#pragma once

#include <QHostAddress>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class QWidget;

// Answers about this machine: the graphics adapter and its driver, the MAC address, the OpenGL
// version, the screens and their scale factors, the operating system, a persistent device
// identifier, the computer's product version and model, and the shell's own version.
//
// Guarantees: nothing here throws, logs or fails; a missing source gives "", false, "Unknown"
// or a fallback size as each function says. The driver, device and MAC answers are cached for
// the process once they are non-empty; an empty answer is asked again at the next call.
// Does not: lock its caches, so call it on the GUI thread only. The OpenGL and screen answers
// need the application object; before it exists they give their fallbacks.

// Description of the default display adapter; "" when none is known.
QString gpuName();
// Whether the first video controller reports availability "3" (running).
bool isVideoDriverAvailable();
// Whether the video driver is a vendor's rather than the generic "display.inf" one. Asks again
// on every call; an answer without a driver file keeps the last one known.
bool queryVideoDriverInfo();
// Lower-case hardware address of the last running non-loopback interface with an IPv4 address.
QString macAddress();
// "major.minor" of a fresh OpenGL context; "" when no context can be created.
QString openGlVersion();
QString osName();
// Upper-case UUID kept in AppConfig.ini [Config] DeviceId, made on first use.
QString deviceId();
// The computer's product version, or "Unknown".
QString deviceName();
QString deviceModel();
// The shell's file version: four numbers joined by dots.
QString shellVersion();

// Index of the screen that shows `widget` (the primary screen for none); -1 without screens.
int screenNumberOf(const QWidget* widget);
// The device pixel ratio and geometry of screen `index` in the application's screen list. An
// index outside the list means the primary screen; without any screen: 1.0 and an empty rect.
double screenPixelRatio(int index);
QRect screenGeometry(int index);
// Full geometry of the primary screen; an empty rect without screens.
QRect desktopGeometry();
// Size of screen `index` in device-independent pixels at (0, 0): from the screen layout that
// the getSystemInfo probe recorded in TarnConfig.ini, else from the display's capabilities.
QRect realScreenInfo(int index);

// What the settings window shows and decides by, gathered in one place so that a caller can
// hand in chosen facts instead.
struct MachineFacts {
    QString osName;
    QString gpuName;
    bool videoDriverAvailable = false; // isVideoDriverAvailable
    bool vendorDriver = false;         // queryVideoDriverInfo
    QString deviceName;
    QString openGlVersion;
};
// The facts of this machine; blocks while the driver and device queries run.
MachineFacts machineFacts();

// deviceId, kept in the INI file at `iniPath` (native path).
QString deviceIdIn(const QString& iniPath);

// The rules that turn query outputs and records into the answers above. Pure; any thread.
namespace SystemInfoText {

// The first controller's value of an Availability listing, trimmed; a null text when the
// output has fewer than two lines.
QString firstControllerAvailability(const QString& output);

// The driver file after reading a driver listing: the value of its last "InfFilename" line, or
// `lastKnown` when it has none.
QString parseVideoDriverInfo(const QString& output, const QString& lastKnown);
// False for the generic driver (a name beginning with "display.inf").
bool isVendorDriver(const QString& infName);

// The second line of a query output, untrimmed; a null text for fewer than two lines.
QString secondLine(const QString& output);
// The product-version answer: the second line, or "Unknown" when it is empty or says
// "System Version".
QString deviceNameFrom(const QString& output);

QString osNameFor(const QString& prettyProductName, const QString& kernelType, const QString& kernelVersion);

struct InterfaceRecord {
    bool up = false;
    bool running = false;
    bool loopback = false;
    QString hardwareAddress;
    QList<QHostAddress> addresses;
};
// The lower-case hardware address of the last qualifying interface; "" when none qualifies.
QString macAddressFrom(const QList<InterfaceRecord>& interfaces);

// One entry of the recorded screen layout: "<width>*<height> <ratio>," in physical pixels.
QString screenInfoEntry(const QRect& geometry, double ratio);
// The size of screen `index` from the recorded layout texts ([SystemInfo] ScreenInfo and
// ScreenCount); nothing when the record does not describe that screen or is malformed
// (including a ratio that is not a positive number).
std::optional<QSize> recordedScreenSize(const QString& screenInfo, const QString& screenCount, int index);
// The screen size that device capabilities give (pixels per inch and physical size); a
// non-positive pixels-per-inch counts as 96.
QSize screenSizeFromCaps(int logPixelsX, int logPixelsY, int horzRes, int vertRes);

} // namespace SystemInfoText
