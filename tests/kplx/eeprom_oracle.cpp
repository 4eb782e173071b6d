// libftdi1 as an oracle for FT232R EEPROM images, run under the emulated bridges by
// eeprom_oracle_test.cpp: for each bridge on the bus, the image libftdi1's ftdi_read_eeprom
// reads and what its ftdi_eeprom_decode makes of it; then, through the first bridge, the image
// ftdi_eeprom_build makes of each line of WANTED-FILE, and what ftdi_eeprom_decode makes of
// that image in turn (what the build kept, changed or dropped).
//
//   eeprom_oracle WANTED-FILE
//
// WANTED-FILE: one image a line, "MANUFACTURER PRODUCT SERIAL SELF WAKE NOT-PNP POWER INVERT C0
// C1 C2 C3 C4", the strings in hex ("-" for an empty one). Output, strings in hex likewise:
//   device N / image HEX / values V... / strings M P S
//   built HEX / values V... / strings M P S      (one a wanted line, in order)
// where V... is SELF WAKE NOT-PNP POWER INVERT C0 C1 C2 C3 C4.
// Exits 1 with the library's words on stderr when anything fails.
#include <ftdi.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kImageSize = 128;   // the FT232R's EEPROM

std::string hex(const unsigned char *bytes, size_t n)
{
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        s += two;
    }
    return s.empty() ? "-" : s;
}

std::string hex(const std::string &text)
{
    return hex(reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

std::string unhex(const std::string &text)
{
    std::string out;
    if (text == "-")
        return out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

int fail(ftdi_context *ftdi, const char *what)
{
    std::fprintf(stderr, "eeprom_oracle: %s: %s\n", what, ftdi_get_error_string(ftdi));
    return 1;
}

const ftdi_eeprom_value kValues[] = {SELF_POWERED,    REMOTE_WAKEUP,   IS_NOT_PNP,      MAX_POWER,
                                     INVERT,          CBUS_FUNCTION_0, CBUS_FUNCTION_1, CBUS_FUNCTION_2,
                                     CBUS_FUNCTION_3, CBUS_FUNCTION_4};
constexpr int kValueCount = sizeof kValues / sizeof kValues[0];

// The values and strings of the image ftdi_eeprom_decode last read.
int printDecoded(ftdi_context *ftdi)
{
    std::printf("values");
    for (ftdi_eeprom_value v : kValues) {
        int value = 0;
        if (ftdi_get_eeprom_value(ftdi, v, &value) < 0)
            return fail(ftdi, "ftdi_get_eeprom_value");
        std::printf(" %d", value);
    }
    char manufacturer[128] = {}, product[128] = {}, serial[128] = {};
    if (ftdi_eeprom_get_strings(ftdi, manufacturer, sizeof manufacturer - 1, product, sizeof product - 1, serial,
                                sizeof serial - 1) < 0)
        return fail(ftdi, "ftdi_eeprom_get_strings");
    std::printf("\nstrings %s %s %s\n", hex(manufacturer).c_str(), hex(product).c_str(), hex(serial).c_str());
    return 0;
}

int decodeOne(ftdi_context *ftdi, int index)
{
    if (ftdi_read_eeprom(ftdi) < 0)
        return fail(ftdi, "ftdi_read_eeprom");
    unsigned char image[kImageSize] = {};
    if (ftdi_get_eeprom_buf(ftdi, image, kImageSize) < 0)
        return fail(ftdi, "ftdi_get_eeprom_buf");
    if (ftdi_eeprom_decode(ftdi, 0) < 0)
        return fail(ftdi, "ftdi_eeprom_decode");
    std::printf("device %d\nimage %s\n", index, hex(image, kImageSize).c_str());
    return printDecoded(ftdi);
}

int buildOne(ftdi_context *ftdi, const std::string &line)
{
    std::istringstream in(line);
    std::string m, p, s;
    int numbers[kValueCount] = {};
    in >> m >> p >> s;
    for (int &n : numbers)
        in >> n;
    if (!in)
        return fail(ftdi, ("bad wanted line: " + line).c_str());
    std::string manufacturer = unhex(m), product = unhex(p), serial = unhex(s);
    if (ftdi_eeprom_initdefaults(ftdi, &manufacturer[0], &product[0], &serial[0]) < 0)
        return fail(ftdi, "ftdi_eeprom_initdefaults");
    for (int i = 0; i < kValueCount; ++i)
        if (ftdi_set_eeprom_value(ftdi, kValues[i], numbers[i]) < 0)
            return fail(ftdi, "ftdi_set_eeprom_value");
    if (ftdi_eeprom_build(ftdi) < 0)
        return fail(ftdi, "ftdi_eeprom_build");
    unsigned char image[kImageSize] = {};
    if (ftdi_get_eeprom_buf(ftdi, image, kImageSize) < 0)
        return fail(ftdi, "ftdi_get_eeprom_buf");
    std::printf("built %s\n", hex(image, kImageSize).c_str());
    // Read back from defaults, so that nothing the wanted line set survives unless the image
    // carries it.
    if (ftdi_eeprom_initdefaults(ftdi, nullptr, nullptr, nullptr) < 0 ||
        ftdi_set_eeprom_buf(ftdi, image, kImageSize) < 0 || ftdi_eeprom_decode(ftdi, 0) < 0)
        return fail(ftdi, "decoding the built image");
    return printDecoded(ftdi);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: eeprom_oracle WANTED-FILE\n");
        return 2;
    }
    ftdi_context *finder = ftdi_new();
    ftdi_device_list *devices = nullptr;
    if (finder == nullptr || ftdi_usb_find_all(finder, &devices, 0x0403, 0x6001) < 0)
        return fail(finder, "ftdi_usb_find_all");
    int result = 0, index = 0;
    for (ftdi_device_list *d = devices; d != nullptr && result == 0; d = d->next, ++index) {
        ftdi_context *ftdi = ftdi_new();
        if (ftdi_usb_open_dev(ftdi, d->dev) < 0) {
            result = fail(ftdi, "ftdi_usb_open_dev");
        } else {
            result = decodeOne(ftdi, index);
            if (result == 0 && index == 0) {
                std::ifstream wanted(argv[1]);
                for (std::string line; result == 0 && std::getline(wanted, line);)
                    result = buildOne(ftdi, line);
            }
            ftdi_usb_close(ftdi);
        }
        ftdi_free(ftdi);
    }
    ftdi_list_free(&devices);
    ftdi_free(finder);
    return result;
}
