// The FT232R's EEPROM against an oracle the team did not write: libftdi1's own
// ftdi_read_eeprom and ftdi_eeprom_decode must read from the emulated bridges what their
// configuration put there, kplx's decoder (link/ft232r_eeprom.*) must agree with libftdi1 on
// those images, and must read back what libftdi1's ftdi_eeprom_build stored. Strings,
// invert bits, power and CBUS functions are random (fixed seeds), so that no offset the emulator
// and the decoder share by mistake can pass.
#include "kplx_run.h"
#include "link/ft232r_eeprom.h"
#include "sim/ft232r/descriptors.h"

#include <map>
#include <random>
#include <sstream>

using namespace kplxtest;

namespace {

struct Fields {
    std::string manufacturer, product, serial;
    int selfPowered = 0, remoteWakeup = 0, maxPower = 0, invert = 0;
    int cbus[5] = {};
};

std::string hex(const std::string &text)
{
    std::string s;
    char two[3];
    for (unsigned char c : text) {
        std::snprintf(two, sizeof two, "%02x", c);
        s += two;
    }
    return s.empty() ? "-" : s;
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

Bytes imageOf(const std::string &text)
{
    const std::string raw = unhex(text);
    return Bytes(raw.begin(), raw.end());
}

class EepromOracle : public KplxTest {
protected:
    std::mt19937 random{1};

    int pick(int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); }

    // Printable text a configuration line keeps as it is: no '#', no backslash, no blank at
    // either end. libftdi1 stores and decodes one byte a character.
    std::string text(int length)
    {
        static const std::string alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -_.,:;!?()[]{}<>+=*/&%$@'\"~^|`";
        std::string s;
        for (int i = 0; i < length; ++i)
            s += alphabet[static_cast<size_t>(pick(0, static_cast<int>(alphabet.size()) - 1))];
        while (!s.empty() && s.back() == ' ')
            s.back() = 'x';
        while (!s.empty() && s.front() == ' ')
            s.front() = 'x';
        return s;
    }

    // Strings that fit libftdi1's FT232R image (44 characters in all) and the emulator's.
    Fields randomFields(const std::string &serialEnd)
    {
        Fields f;
        f.manufacturer = text(pick(0, 10));
        f.product = text(pick(0, 20));
        f.serial = text(pick(0, 8)) + serialEnd;
        f.selfPowered = pick(0, 1);
        f.remoteWakeup = pick(0, 1);
        f.maxPower = 2 * pick(0, 250);
        f.invert = pick(0, 255);
        for (int &c : f.cbus)
            c = pick(0, 9);   // TXDEN .. CLK6: kept as they are by libftdi1's build
        return f;
    }

    // What the emulator can hold: TXD, RXD and DTR inverted or not, CBUS4 alone configurable.
    static std::string deviceLines(const Fields &f)
    {
        return "device meter\nmanufacturer " + f.manufacturer + "\ndescription " + f.product + "\nserial " + f.serial +
               "\nself-powered " + std::to_string(f.selfPowered) + "\nremote-wakeup " +
               std::to_string(f.remoteWakeup) + "\nmax-power " + std::to_string(f.maxPower) + "\ninvert-txd " +
               std::to_string(f.invert & 1) + "\ninvert-rxd " + std::to_string(f.invert >> 1 & 1) + "\ninvert-dtr " +
               std::to_string(f.invert >> 4 & 1) + "\ncbus4 " + std::to_string(f.cbus[4]) + "\n";
    }

    static sim::Eeprom simEeprom(const Fields &f)
    {
        sim::Eeprom e;
        e.manufacturer = f.manufacturer;
        e.description = f.product;
        e.serialNumber = f.serial;
        e.selfPowered = static_cast<uint16_t>(f.selfPowered);
        e.remoteWakeup = static_cast<uint16_t>(f.remoteWakeup);
        e.maxPower = static_cast<uint16_t>(f.maxPower);
        e.invertTxd = static_cast<uint8_t>(f.invert & 1);
        e.invertRxd = static_cast<uint8_t>(f.invert >> 1 & 1);
        e.invertDtr = static_cast<uint8_t>(f.invert >> 4 & 1);
        e.cbus4 = static_cast<uint8_t>(f.cbus[4]);
        return e;
    }

    static std::string wantedLine(const Fields &f)
    {
        std::string line = hex(f.manufacturer) + " " + hex(f.product) + " " + hex(f.serial);
        for (int n : {f.selfPowered, f.remoteWakeup, f.maxPower, f.invert, f.cbus[0], f.cbus[1], f.cbus[2], f.cbus[3],
                      f.cbus[4]})
            line += " " + std::to_string(n);
        return line + "\n";
    }

    // The oracle's account of one bridge.
    struct Read {
        Bytes image;
        std::vector<int> values;   // self, wake, power, invert, CBUS0 .. CBUS4
        std::string manufacturer, product, serial;
    };

    // Runs the oracle under the emulator over `devices`, building `wanted`.
    void consult(const std::vector<Fields> &devices, const std::vector<Fields> &wanted, std::vector<Read> &reads,
                 std::vector<Bytes> &built)
    {
        std::string cfg, wantedText;
        for (const Fields &f : devices)
            cfg += deviceLines(f);
        for (const Fields &f : wanted)
            wantedText += wantedLine(f);
        config(cfg);
        writeText(dir / "wanted.txt", wantedText);
        program = KPLX_EEPROM_ORACLE;
        via = {KPLX_EMULATOR, "--"};
        Ran r = kplx({(dir / "wanted.txt").string()});
        ASSERT_EQ(0, r.code) << r.err;
        std::istringstream out(r.out);
        for (std::string key; out >> key;) {
            if (key == "device") {
                int index = 0;
                out >> index;
                reads.emplace_back();
            } else if (key == "image") {
                std::string h;
                out >> h;
                reads.back().image = imageOf(h);
            } else if (key == "values") {
                reads.back().values.resize(9);
                for (int &v : reads.back().values)
                    out >> v;
            } else if (key == "strings") {
                std::string m, p, s;
                out >> m >> p >> s;
                reads.back().manufacturer = unhex(m);
                reads.back().product = unhex(p);
                reads.back().serial = unhex(s);
            } else if (key == "built") {
                std::string h;
                out >> h;
                built.push_back(imageOf(h));
            }
        }
        ASSERT_EQ(devices.size(), reads.size()) << r.out;
        ASSERT_EQ(wanted.size(), built.size()) << r.out;
    }
};

TEST_F(EepromOracle, LibftdiReadsWhatTheEmulatorStoredAndKplxAgreesWithItBothWays)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        random.seed(seed);
        std::vector<Fields> devices, wanted;
        for (int i = 0; i < 8; ++i)
            devices.push_back(randomFields("S" + std::to_string(i)));   // serials tell the bridges apart
        for (int i = 0; i < 30; ++i)
            wanted.push_back(randomFields(""));
        std::vector<Read> reads;
        std::vector<Bytes> built;
        ASSERT_NO_FATAL_FAILURE(consult(devices, wanted, reads, built));

        std::map<std::string, const Fields *> bySerial;
        for (const Fields &f : devices)
            bySerial[f.serial] = &f;
        for (const Read &r : reads) {
            ASSERT_EQ(1u, bySerial.count(r.serial)) << "seed " << seed << ": " << r.serial;
            const Fields &f = *bySerial[r.serial];
            const std::string what = "seed " + std::to_string(seed) + ", device " + f.serial;
            // libftdi1's reading of the emulator: as configured. The emulator keeps CBUS0..3
            // as the factory sets them (TXLED, RXLED, TXDEN, PWREN) and TXD, RXD, DTR only.
            EXPECT_EQ(sim::ft232r::eepromImage(simEeprom(f), false), r.image) << what;
            EXPECT_EQ(f.manufacturer, r.manufacturer) << what;
            EXPECT_EQ(f.product, r.product) << what;
            EXPECT_EQ(f.selfPowered != 0, r.values[0] != 0) << what;
            EXPECT_EQ(f.remoteWakeup != 0, r.values[1] != 0) << what;
            EXPECT_EQ(f.maxPower, r.values[2]) << what;
            EXPECT_EQ(f.invert & 0x13, r.values[3]) << what;
            EXPECT_EQ((std::vector<int>{3, 2, 0, 1, f.cbus[4]}), std::vector<int>(r.values.begin() + 4, r.values.end()))
                << what;

            // kplx's decoder on the same image: what libftdi1 read.
            kplx::link::Ft232rEeprom mine;
            std::string problem;
            ASSERT_TRUE(kplx::link::decodeFt232rEeprom(r.image.data(), r.image.size(), mine, problem)) << what << problem;
            EXPECT_EQ(r.manufacturer, mine.manufacturer) << what;
            EXPECT_EQ(r.product, mine.record.description) << what;
            EXPECT_EQ(r.serial, mine.serial) << what;
            const kplx::core::EepromFields got = mine.record.fields();
            EXPECT_EQ(r.values[0] != 0, got.selfPowered != 0) << what;
            EXPECT_EQ((r.values[3] & 0x01) != 0, got.invertTxd != 0) << what;
            EXPECT_EQ((r.values[3] & 0x02) != 0, got.invertRxd != 0) << what;
            EXPECT_EQ((r.values[3] & 0x10) != 0, got.invertDtr != 0) << what;
            EXPECT_EQ(r.values[8], got.cbus4) << what;
        }

        // kplx's decoder on images libftdi1 built: what they were built from.
        for (size_t i = 0; i < wanted.size(); ++i) {
            const Fields &f = wanted[i];
            const std::string what = "seed " + std::to_string(seed) + ", built image " + std::to_string(i);
            kplx::link::Ft232rEeprom mine;
            std::string problem;
            ASSERT_TRUE(kplx::link::decodeFt232rEeprom(built[i].data(), built[i].size(), mine, problem))
                << what << ": " << problem;
            EXPECT_EQ(f.manufacturer, mine.manufacturer) << what;
            EXPECT_EQ(f.product, mine.record.description) << what;
            EXPECT_EQ(f.serial, mine.serial) << what;
            const kplx::core::EepromFields got = mine.record.fields();
            EXPECT_EQ(f.selfPowered, got.selfPowered) << what;
            EXPECT_EQ(f.invert & 1, got.invertTxd) << what;
            EXPECT_EQ(f.invert >> 1 & 1, got.invertRxd) << what;
            EXPECT_EQ(f.invert >> 4 & 1, got.invertDtr) << what;
            EXPECT_EQ(f.cbus[4], got.cbus4) << what;
            EXPECT_EQ(0, got.pnp) << what;
        }
    }
}

}  // namespace
