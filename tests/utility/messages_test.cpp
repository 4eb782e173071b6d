/*
 * Checks the utility's message catalogue loaded from its resource file. loadMessage copies a
 * message's text by number into a buffer. showMessage displays a message in a box captioned with
 * the window title, in the style the caller picks. The fixture loads the string table and sets
 * titleText before each test, and the test host records every message box so its owner, text,
 * caption and type flags can be compared.
 */
#include "fixture.h"

#include "utility/resource.h"

namespace {

class Messages : public HostTest {};

struct Expected {
    int number;
    const char *text;
};

// Every message in the catalogue, by number, those the utility never shows too: a shifted
// table entry or a mistyped resource shows the wrong words.
const Expected shown[] = {
    {0, "Error - Ack not received"},
    {1, "Error: Not enough memory to create ComAccess object!"},
    {2, "Error - Handshake not received"},
    {3, "Transfer Complete!"},
    {4, "Invalid binary file"},
    {5, "Can't load program image"},
    {6, "About..."},
    {7, "Cancel"},
    {8, "Warning, can't load USB driver (ftd2xx.dll)"},
    {9, "USB Devices"},
    {10, "USB Port Error"},
    {11, "You must install the USB driver first!"},
    {12, "The device has been upgraded and is recycling. You may need to disconnect then reconnect the USB lead."},
    {13, "No devices found"},
    {14, "Can't allocate memory"},
    {15, "File loaded successfully"},
    {19, "Can't access system registry"},
    {20, "Transfer Error!"},
};

TEST_F(Messages, EachNumberLoadsItsText)
{
    for (const Expected &e : shown) {
        char buffer[MESSAGE_BUFFER_SIZE];
        loadMessage(e.number, buffer, sizeof buffer);
        EXPECT_STREQ(e.text, buffer) << "message " << e.number;
    }
}

TEST_F(Messages, NumbersWithoutStringsLoadNothing)
{
    for (int number : {16, 17, 18, -1, 21}) {   // the gap, and either side of the catalogue
        // The buffer starts non-empty so the test can see loadMessage clear it when no string
        // exists.
        char buffer[MESSAGE_BUFFER_SIZE] = "stale";
        loadMessage(number, buffer, sizeof buffer);
        EXPECT_STREQ("", buffer) << "message " << number;
    }
}

TEST_F(Messages, LongTextIsCutToTheBuffer)
{
    // Eight bytes hold seven characters and the terminator, so the text is cut rather than written
    // past the buffer.
    char buffer[8];
    loadMessage(12, buffer, sizeof buffer);
    EXPECT_STREQ("The dev", buffer);
}

TEST_F(Messages, ErrorStyleIsTaskModalHandIconCaptionedWithTitle)
{
    showMessage(MSG_INVALID_BINARY, STYLE_ERROR);
    ASSERT_EQ(1u, testhost::messageBoxes().size());
    const auto &box = testhost::messageBoxes()[0];
    EXPECT_EQ(nullptr, box.owner);
    EXPECT_EQ("Invalid binary file", box.text);
    EXPECT_EQ("Quorvel KPLX Meter", box.caption);
    // 0x2010 is MB_TASKMODAL combined with MB_ICONHAND, and the null owner means the box is not
    // tied to any window.
    EXPECT_EQ(0x2010u, box.type);
}

TEST_F(Messages, InformationStyleIsTaskModalInformationIcon)
{
    showMessage(MSG_NO_USB_DRIVER, STYLE_INFORMATION);
    ASSERT_EQ(1u, testhost::messageBoxes().size());
    // 0x2040 is MB_TASKMODAL combined with MB_ICONINFORMATION.
    EXPECT_EQ(0x2040u, testhost::messageBoxes()[0].type);
    EXPECT_EQ("Quorvel KPLX Meter", testhost::messageBoxes()[0].caption);
}

TEST_F(Messages, WindowTitleIsString167)
{
    char buffer[TITLE_SIZE];
    // Reads the title through the plain Win32 call with the module instance, so the IDS_TITLE
    // resource is checked directly rather than through loadMessage.
    LoadStringA(instance, IDS_TITLE, buffer, sizeof buffer);
    EXPECT_STREQ("Quorvel KPLX Meter", buffer);
}

}  // namespace
