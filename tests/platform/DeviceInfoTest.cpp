/*
 * Builds a fake machine in a temporary folder, with sysfs DRM cards, PCI driver links, DMI files
 * and a PCI id list, and checks the platform's device queries against it in the text shapes of
 * Windows device queries. FakeMachine fills DeviceInfoSources with the fake sysfs root and two id
 * files, the first of which does not exist, so lookups must pass over a missing file. Each test
 * makes a machine, adds cards or DMI values, and then calls the query functions with
 * machine.sources.
 */
#include "platform/DeviceInfo.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

namespace {

// A sysfs tree and a PCI id database in a temporary folder, shaped like the kernel's.
class FakeMachine {
public:
    // The id list follows the pci.ids layout: vendor lines, tab-indented device lines, double-tab
    // subsystem lines and a class line starting with "C", so the parser meets each kind of line.
    FakeMachine()
    {
        writeFile("pci.ids", "# PCI ids\n"
                             "8086  Intel Corporation\n"
                             "\t5916  HD Graphics 620\n"
                             "\t\t1028 0823  HD Graphics 620 (Dell)\n"
                             "10de  NVIDIA Corporation\n"
                             "\t1c82  GP107 [GeForce GTX 1050 Ti]\n"
                             "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                             "\t6779  Caicos [Radeon HD 6450/7450/8450 / R5 230 OEM]\n"
                             "C 03  Display controller\n");
        sources.sysRoot = path("sys").toStdString();
        // The missing file comes first, so a reader must skip it and go on to pci.ids.
        sources.pciIdFiles = {path("missing.ids").toStdString(), path("pci.ids").toStdString()};
        QDir(root.path()).mkpath("sys/class/drm");
    }

    // A DRM card whose device is on the PCI bus when `vendor` is given.
    void addCard(const QString& card, const QString& driver, const QString& vendor = QString(),
                 const QString& device = QString(), bool bootVga = false)
    {
        // Vendor, device and boot_vga files live in the card's device folder, as the kernel lays
        // them out.
        const QString dir = "sys/class/drm/" + card + "/device";
        QDir(root.path()).mkpath(dir);
        // Without a vendor the card has no PCI files, like a firmware framebuffer card.
        if (!vendor.isEmpty()) {
            writeFile(dir + "/vendor", vendor + "\n");
            writeFile(dir + "/device", device + "\n");
            writeFile(dir + "/boot_vga", bootVga ? "1\n" : "0\n");
        }
        if (!driver.isEmpty()) {
            QDir(root.path()).mkpath("sys/bus/pci/drivers/" + driver);
            // The device's driver entry is a link to the driver's folder, so the driver name is
            // the last part of the link target.
            QFile::link(path("sys/bus/pci/drivers/" + driver), path(dir + "/driver"));
        }
    }

    void addDmi(const QString& name, const QString& value)
    {
        QDir(root.path()).mkpath("sys/devices/virtual/dmi/id");
        writeFile("sys/devices/virtual/dmi/id/" + name, value);
    }

    // Entries that are not cards, such as connectors and render nodes, must not be counted.
    void addEntry(const QString& relative) { QDir(root.path()).mkpath("sys/class/drm/" + relative); }

    platform::DeviceInfoSources sources;

private:
    QString path(const QString& relative) const { return root.filePath(relative); }

    void writeFile(const QString& relative, const QString& content)
    {
        QFile file(path(relative));
        // An assertion in a void helper returns only from this helper, but it still marks the test
        // as failed.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
    }

    QTemporaryDir root;
};

} // namespace

TEST(DeviceInfo, VideoControllersAreListedByCardNumberInTheQueryShapes)
{
    FakeMachine machine;
    machine.addCard("card0", "i915", "0x8086", "0x5916");
    machine.addCard("card1", "nouveau", "0x10de", "0x1c82", true);
    machine.addCard("card2", "", "0x1002", "0x6779");
    // card10 is listed after card2 in every expected answer, so cards are ordered by number, not
    // by text.
    machine.addCard("card10", "simpledrm");
    machine.addEntry("card0-eDP-1");
    machine.addEntry("renderD128");

    // Cards are listed card0, card1, card2, card10: those bound to a driver read 3, and card2,
    // which has no driver link, reads 8.
    EXPECT_EQ(platform::videoControllerAvailability(machine.sources), "Availability\n3\n3\n8\n3\n");
    // A bound card gives its driver name as InfFilename; card2 without a driver and card10 without
    // PCI ids give display.inf. Names come from pci.ids with the vendor shown in its brand form,
    // and simpledrm is named as the basic render driver.
    EXPECT_EQ(platform::videoControllerDrivers(machine.sources),
              "\nInfFilename=i915\nName=Intel(R) HD Graphics 620\n\n"
              "\nInfFilename=nouveau\nName=NVIDIA GeForce GTX 1050 Ti\n\n"
              "\nInfFilename=display.inf\nName=AMD Radeon HD 6450/7450/8450 / R5 230 OEM\n\n"
              "\nInfFilename=display.inf\nName=Microsoft Basic Render Driver\n\n");
    // card1 carries the boot VGA mark, so it is the adapter even though card0 comes first.
    EXPECT_EQ(platform::displayAdapterName(machine.sources), "NVIDIA GeForce GTX 1050 Ti");
}

TEST(DeviceInfo, AdapterNameComesFromTheDefaultCard)
{
    struct Case {
        const char* driver;
        const char* vendor;
        const char* device;
        bool knownIds;
        const char* expected;
    };
    // Known ids give the looked-up name; without id files the name falls back to the brand and the
    // [vendor:device] pair; simpledrm gets the basic render driver name; any other non-PCI driver
    // answers with its own name.
    const Case cases[] = {
        {"i915", "0x8086", "0x5916", true, "Intel(R) HD Graphics 620"},
        {"i915", "0x8086", "0x5916", false, "Intel(R) [8086:5916]"},
        {"amdgpu", "0x1002", "0x6779", true, "AMD Radeon HD 6450/7450/8450 / R5 230 OEM"},
        {"simpledrm", "", "", true, "Microsoft Basic Render Driver"},
        {"virtio_gpu", "", "", true, "virtio_gpu"},
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        if (!c.knownIds)
            machine.sources.pciIdFiles.clear();
        // Without a boot VGA mark the first card is the default one.
        machine.addCard("card0", c.driver, c.vendor, c.device);
        // card1 is a second PCI card without the boot mark, so card0 must still win as the first
        // card.
        machine.addCard("card1", "nouveau", "0x10de", "0x1c82");
        EXPECT_EQ(platform::displayAdapterName(machine.sources), c.expected) << c.driver << " " << c.knownIds;
    }
}

TEST(DeviceInfo, MachineWithoutCardsOrDmiAnswersLikeOneWithoutThoseParts)
{
    FakeMachine machine;
    EXPECT_EQ(platform::videoControllerAvailability(machine.sources), "");
    EXPECT_EQ(platform::videoControllerDrivers(machine.sources), "");
    EXPECT_EQ(platform::displayAdapterName(machine.sources), "");
    // Without DMI files the header line is still given, followed by an empty value.
    EXPECT_EQ(platform::productVersion(machine.sources), "Version\n\n");
    EXPECT_EQ(platform::computerModel(machine.sources), "Model\n\n");

    machine.addDmi("product_version", "ThinkPad X1 Carbon 6th\n");
    machine.addDmi("product_name", "20KHCTO1WW\n");
    // The file's trailing newline is not doubled: the answer is the header, the value and one
    // newline.
    EXPECT_EQ(platform::productVersion(machine.sources), "Version\nThinkPad X1 Carbon 6th\n");
    EXPECT_EQ(platform::computerModel(machine.sources), "Model\n20KHCTO1WW\n");
}

TEST(DeviceInfo, WithoutAnApplicationTheDisplayAnswersAreTheirDefaults)
{
    // This test creates no Qt application: the renderer is empty, the pixel density stays at 96
    // and the resolution at 0.
    EXPECT_EQ(platform::openGlRenderer(), "");
    const platform::DisplayCaps caps = platform::displayCaps();
    EXPECT_EQ(caps.logPixelsX, 96);
    EXPECT_EQ(caps.logPixelsY, 96);
    EXPECT_EQ(caps.horzRes, 0);
    EXPECT_EQ(caps.vertRes, 0);
}
