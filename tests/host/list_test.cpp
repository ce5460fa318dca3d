// quorvane list over a private device root: serial lines on ptys, ports that cannot be
// opened, and simulated USB devices (served only in the process that made them, so
// the listing runs here rather than in a child).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "SerialTablet.h"
#include "UsbTablet.h"
#include "cli/ListDevices.h"
#include "test_support.h"

namespace {

class ListTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(root.empty()); }

    sim::SerialTablet* AddTablet(const sim::SerialFamily& family, const std::string& path) {
        tablets.push_back(std::make_unique<sim::SerialTablet>(family));
        EXPECT_FALSE(tablets.back()->LinkUnder(root, path).empty()) << path;
        return tablets.back().get();
    }

    std::string List(bool probe, bool json = false) {
        std::ostringstream out, err;
        test_support::StderrCapture kit;  // the USB kit says why a node did not verify
        EXPECT_EQ(host::run_list(host::ListOptions{probe, json}, out, err), 0);
        return out.str();
    }

    // The line that names path, or "".
    static std::string LineOf(const std::string& listing, const std::string& path) {
        std::istringstream lines(listing);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.compare(0, path.size() + 3, "  " + path + " ") == 0)
                return line;
        }
        return "";
    }

    platform::PrivateDir dir{"test"};
    const std::string& root = dir.Path();
    test_support::DeviceRoot deviceRoot{root};
    std::vector<std::unique_ptr<sim::SerialTablet>> tablets;
};

TEST_F(ListTest, ShowsPortsAndUsbDevicesAndWhatCanBeOpened) {
    sim::SerialTablet* graphire = AddTablet(sim::kGraphire, "/dev/ports/serial3");
    AddTablet(sim::kKT, "/dev/ttyUSB0");
    sim::SerialTablet* silent = AddTablet(sim::kUD, "/dev/ttyS10");
    silent->SetNoReply(true);
    AddTablet(sim::kUD, "/dev/ttyS2");
    ASSERT_EQ(symlink((root + "/nowhere").c_str(), (root + "/dev/ttyACM0").c_str()), 0);
    test_support::write_file(root + "/dev/ttyS1");    // a node that is no serial line
    test_support::write_file(root + "/dev/ttyUSBx");  // not a line's name: not listed
    if (geteuid() != 0) {
        // Only without root's override can a mode deny the owner.
        AddTablet(sim::kUD, "/dev/ttyACM1");
        ASSERT_EQ(chmod(tablets.back()->SlavePath().c_str(), 0), 0);
    }

    sim::UsbTablet tablet;
    ASSERT_EQ(tablet.Publish("/dev/bus/usb/0/1"), B_OK);
    sim::UsbDevice hub(sim::usb_hub_data(sim::kWacomVendor));
    ASSERT_EQ(hub.Publish("/dev/bus/usb/0/hub"), B_OK);
    sim::UsbDevice mouse(sim::usb_mouse_data(0x1234));
    ASSERT_EQ(mouse.Publish("/dev/bus/usb/0/2"), B_OK);
    test_support::write_file(root + "/dev/bus/usb/0/3");  // a node no driver serves

    std::string listing = List(false);
    // Serial lines, the OS's names after Linux's, numbers in order.
    const char* const order[] = {"/dev/ports/serial3", "/dev/ttyACM0", "/dev/ttyS1",
                                 "/dev/ttyS2",         "/dev/ttyS10",  "/dev/ttyUSB0"};
    size_t at = 0;
    for (const char* path : order) {
        size_t next = listing.find("  " + std::string(path) + " ", at);
        EXPECT_NE(next, std::string::npos) << path << " in order in\n" << listing;
        at = next;
    }
    EXPECT_NE(LineOf(listing, "/dev/ports/serial3").find("can open (-> /dev/pts/"),
              std::string::npos)
        << listing;
    EXPECT_NE(LineOf(listing, "/dev/ttyUSB0").find("can open"), std::string::npos) << listing;
    EXPECT_NE(LineOf(listing, "/dev/ttyACM0").find("cannot open: No such file or directory"),
              std::string::npos)
        << listing;
    EXPECT_NE(LineOf(listing, "/dev/ttyS1").find("cannot open: not a serial line"),
              std::string::npos)
        << listing;
    if (geteuid() != 0) {
        EXPECT_NE(LineOf(listing, "/dev/ttyACM1").find("cannot open: Permission denied"),
                  std::string::npos)
            << listing;
        // What to do about it, once.
        EXPECT_NE(listing.find(", join it: sudo usermod -aG "), std::string::npos) << listing;
    }
    EXPECT_EQ(listing.find("ttyUSBx"), std::string::npos) << listing;
    // Listing writes nothing to any line.
    for (const auto& t : tablets)
        EXPECT_TRUE(t->Commands().empty());

    EXPECT_NE(LineOf(listing, "/dev/bus/usb/0/1")
                  .find("056a:0010  \"USB Pen Tablet\"  tablet: taken by this driver"),
              std::string::npos)
        << listing;
    std::string hubLine = LineOf(listing, "/dev/bus/usb/0/hub");
    EXPECT_NE(hubLine.find("056a:0001  \"\"  hub"), std::string::npos) << listing;
    EXPECT_EQ(hubLine.find("taken"), std::string::npos) << listing;
    std::string mouseLine = LineOf(listing, "/dev/bus/usb/0/2");
    EXPECT_NE(mouseLine.find("1234:0042  \"Optical Mouse\""), std::string::npos) << listing;
    EXPECT_EQ(mouseLine.find("taken"), std::string::npos) << listing;
    EXPECT_NE(LineOf(listing, "/dev/bus/usb/0/3").find("no raw USB driver answers"),
              std::string::npos)
        << listing;

    // --probe runs detection on the lines that open, and names what answered.
    listing = List(true);
    EXPECT_NE(LineOf(listing, "/dev/ports/serial3")
                  .find("tablet: Graphire \"~#ET-0405-C V1.1-2\" 1020x742"),
              std::string::npos)
        << listing;
    EXPECT_NE(LineOf(listing, "/dev/ttyUSB0").find("tablet: KT \"~#KT-0405-R00 V1.1-0\" 5104x3712"),
              std::string::npos)
        << listing;
    EXPECT_NE(LineOf(listing, "/dev/ttyS10").find("no tablet answered"), std::string::npos)
        << listing;
    EXPECT_EQ(LineOf(listing, "/dev/ttyS1").find("tablet"), std::string::npos) << listing;
    EXPECT_TRUE(graphire->WaitForCommands(1, 1000000));
    EXPECT_EQ(graphire->Commands().front(), "SP");
    // The USB tablet the driver takes, as the serial ones.
    EXPECT_NE(LineOf(listing, "/dev/bus/usb/0/1")
                  .find("tablet: taken by this driver  USB \"USB Pen Tablet\" 10206x7422"),
              std::string::npos)
        << listing;
    EXPECT_EQ(LineOf(listing, "/dev/bus/usb/0/2").find("USB \""), std::string::npos) << listing;

    // The same as JSON, one object for every port and device, in the same order.
    std::string json = List(true, true);
    for (const std::string& part : std::vector<std::string>{
             "{\"serial\":[{\"port\":\"/dev/ports/serial3\",\"opens\":true,\"link\":\"/dev/pts/",
             "\"found\":{\"family\":\"Graphire\",\"model\":\"~#ET-0405-C V1.1-2\",\"range\":[1020,"
             "742]}}",
             "{\"port\":\"/dev/ttyACM0\",\"opens\":false,\"error\":\"No such file or directory\","
             "\"link\":\"" +
                 root + "/nowhere\"}",
             "{\"port\":\"/dev/ttyS10\",\"opens\":true,", "\"found\":null}",
             "],\"absentSerial\":0,\"usb\":[",
             "{\"node\":\"/dev/bus/usb/0/1\",\"opens\":true,\"vendor\":\"056a\",\"product\":"
             "\"0010\",\"name\":\"USB Pen Tablet\",\"hub\":false,\"tablet\":true,\"found\":{"
             "\"family\":\"USB\",\"model\":\"USB Pen Tablet\",\"range\":[10206,7422]}}",
             "{\"node\":\"/dev/bus/usb/0/3\",\"opens\":true,\"error\":\"no raw USB driver answers "
             "for it\"}",
             "]}\n"})
        EXPECT_NE(json.find(part), std::string::npos) << part << "\nin " << json;
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1);
}

TEST_F(ListTest, SaysSoWhenThereIsNothing) {
    std::string listing = List(false);
    EXPECT_EQ(listing, "serial ports:\n  (none)\nUSB devices:\n  (none)\n");
}

}  // namespace
