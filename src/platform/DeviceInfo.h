#pragma once

#include <string>
#include <vector>

// The graphics adapter, its driver and the computer's identity, read from sysfs (DRM cards and
// DMI) and the PCI id database, and handed back in the text shapes of the Windows queries the
// shell's parsers read: the outputs of the `wmic` table and list queries, and the description
// of the default Direct3D adapter. The Windows rules applied to those texts live above this
// layer; here only the machine's facts are put into that shape.
//
// Guarantees: files are only read (no child process, no wait); a missing or unreadable source
// gives the answer of a machine without that part. Nothing is cached.
// Does not: name an adapter that neither sysfs nor OpenGL describes.
// Threads: everything may run on any thread, except openGlRenderer and displayCaps, which use
// the application's screens and OpenGL and so belong to the GUI thread.
namespace platform {

struct DeviceInfoSources {
    std::string sysRoot = "/sys";
    // The first of these that can be read names PCI vendors and devices.
    std::vector<std::string> pciIdFiles = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
};

// As "wmic path Win32_videoController get Availability": the header line "Availability", then
// one line per display controller, "3" (running) when a driver is bound, "8" (off line) when
// none is. "" on a machine without a display controller.
std::string videoControllerAvailability(const DeviceInfoSources& sources = DeviceInfoSources());

// As "wmic path win32_videoController get InfFilename,name /format:list": per controller a
// record "InfFilename=<driver>" and "Name=<adapter>" between blank lines. A controller without
// a driver, or run by a generic firmware frame-buffer driver, reports "display.inf", the name
// Windows gives its generic display driver. "" without a display controller.
std::string videoControllerDrivers(const DeviceInfoSources& sources = DeviceInfoSources());

// As "wmic csproduct get Version": "Version", then the DMI product version ("" when unknown).
std::string productVersion(const DeviceInfoSources& sources = DeviceInfoSources());

// As "wmic computersystem get Model": "Model", then the DMI product name ("" when unknown).
std::string computerModel(const DeviceInfoSources& sources = DeviceInfoSources());

// The description of the default display adapter (the boot VGA card, else the first card), in
// the style of Direct3D's adapter identifier, e.g. "Intel(R) HD Graphics 620"; an adapter run by
// a generic frame-buffer driver is "Microsoft Basic Render Driver". "" without a DRM card.
std::string displayAdapterName(const DeviceInfoSources& sources = DeviceInfoSources());

// The renderer string of an OpenGL context (e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"); "" when no
// QGuiApplication exists, off its thread, or when no context can be made current.
std::string openGlRenderer();

// The adapter name the shell uses in place of Direct3D's: displayAdapterName, or, when the
// machine has no DRM card, the OpenGL renderer (which needs a QGuiApplication; "" before one).
std::string graphicsAdapterName();

// The primary display's device capabilities, as GetDeviceCaps reports them for the screen:
// logical pixels per inch (96 at scale 1) and the size in physical pixels. Without an
// application object or a screen: 96 pixels per inch and a size of 0 by 0.
struct DisplayCaps {
    int logPixelsX = 96;
    int logPixelsY = 96;
    int horzRes = 0;
    int vertRes = 0;
};
DisplayCaps displayCaps();

} // namespace platform
