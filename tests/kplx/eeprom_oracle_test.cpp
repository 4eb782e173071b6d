// The FT232R's EEPROM against an oracle the team did not write: libftdi1's own
// ftdi_read_eeprom and ftdi_eeprom_decode must read from the emulated bridges what their
// configuration put there, kplx's decoder (link/ft232r_eeprom.*) must agree with libftdi1 on
// those images, and must read back what libftdi1's ftdi_eeprom_build stored. Strings, invert
// bits, power, CBUS functions and PnP are random (fixed seeds), so that no offset the emulator
// and the decoder share by mistake can pass.
//
// Strings: a string descriptor holds UTF-16LE code units (USB 2.0, 9.6.7). libftdi1 reads one
// byte a unit, its low byte, into a C string that ends at the first zero byte, and builds each
// byte of its text into one unit. kplx's decoder makes UTF-8 of the units, a surrogate pair one
// character. So one image reads as lowBytes() through libftdi1 and as utf8() through kplx.
#include "kplx_run.h"
#include "core/identity.h"
#include "kplx/link/ft232r_eeprom.h"
#include "sim/ft232r/descriptors.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <sstream>

using namespace kplxtest;

namespace eeprom_oracle_test {

using Text = std::u32string;   // code points

std::vector<uint16_t> utf16(const Text &text)
{
    std::vector<uint16_t> units;
    for (char32_t c : text) {
        if (c >= 0x10000) {
            units.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(c));
        }
    }
    return units;
}

// libftdi1's reading.
std::string lowBytes(const Text &text)
{
    std::string s;
    for (uint16_t u : utf16(text)) {
        if ((u & 0xFF) == 0)
            break;
        s += static_cast<char>(u & 0xFF);
    }
    return s;
}

// kplx's reading.
std::string utf8(const Text &text)
{
    std::string s;
    for (char32_t c : text) {
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            s += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                  static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            s += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                  static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
    }
    return s;
}

// libftdi1's input for text of code points up to U+00FF: one byte each.
std::string latin1(const Text &text) { return std::string(text.begin(), text.end()); }

// The bytes a configuration line gives the emulator for `text`. A byte that starts no UTF-8
// sequence stands for the code point of its value (sim/ft232r/descriptors.cpp), as a program
// writing text of a single-byte code page would store it; with `raw`, such code points are
// written so, the rest as UTF-8.
std::string configBytes(const Text &text, bool raw)
{
    std::string s;
    for (char32_t c : text)
        s += raw && ((c >= 0x80 && c <= 0xC1) || (c >= 0xF5 && c <= 0xFF)) ? std::string(1, static_cast<char>(c))
                                                                            : utf8(Text(1, c));
    return s;
}

// Every byte but letters and digits as \xNN (sim/config.cpp's escapes), so that '#', a
// backslash and blanks at either end reach the emulator too.
std::string escaped(const std::string &bytes)
{
    std::string s;
    char four[5];
    for (unsigned char c : bytes) {
        if (c < 0x80 && std::isalnum(c) != 0) {
            s += static_cast<char>(c);
        } else {
            std::snprintf(four, sizeof four, "\\x%02x", c);
            s += four;
        }
    }
    return s;
}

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

struct Fields {
    Text manufacturer, product, serial;
    int selfPowered = 0, remoteWakeup = 0, maxPower = 0, invert = 0;
    int pnp = 0;   // the emulator's `pnp`; in a build, libftdi1's IS_NOT_PNP
    int cbus[5] = {3, 2, 0, 1, 5};
};

// The oracle's values, in its order.
enum Value { kSelf, kWake, kNotPnp, kPower, kInvert, kCbus0, kValues = kCbus0 + 5 };

// The FT232R datasheet's CBUS options: TXDEN, PWREN#, RXLED#, TXLED#, TX&RXLED#, SLEEP#, CLK48,
// CLK24, CLK12, CLK6 (0..9) on every pin; CBitBangI/O and the bit-bang WR# and RD# strobes
// (10..12) on CBUS0..3 only. libftdi1's build stores an option as it is, anything else as the
// pin's factory default (datasheet: TXLED#, RXLED#, TXDEN, PWREN#, SLEEP#).
int builtCbus(int pin, int function)
{
    static const int factory[5] = {3, 2, 0, 1, 5};
    return function <= (pin < 4 ? 12 : 9) ? function : factory[pin];
}

// Where the string descriptors end, by the slots at 0x0E, 0x10 and 0x12.
size_t stringsEnd(const Bytes &image)
{
    size_t end = 0;
    for (size_t slot : {0x0E, 0x10, 0x12})
        end = std::max<size_t>(end, (image[slot] & 0x7Fu) + image[slot + 1]);
    return end;
}

kplx::link::Ft232rEeprom decoded(const Bytes &image)
{
    kplx::link::Ft232rEeprom out;
    std::string problem;
    EXPECT_TRUE(kplx::link::decodeFt232rEeprom(image.data(), image.size(), out, problem)) << problem;
    return out;
}

class EepromOracle : public KplxTest {
protected:
    std::mt19937 random{1};

    int pick(int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); }

    // Printable ASCII, any Latin-1 character (the upper half of a single-byte code page), and,
    // when `wide`, characters beyond: BMP ones and two that need a surrogate pair. None has a
    // unit with a zero low byte, which ends libftdi1's string (a test of its own).
    char32_t character(bool wide)
    {
        static const char32_t beyond[] = {0x20AC, 0x0416, 0x3042, 0xFF71, 0x1F642, 0x10437};
        switch (pick(0, wide ? 2 : 1)) {
        case 0:
            return static_cast<char32_t>(pick(0x20, 0x7E));
        case 1:
            return static_cast<char32_t>(pick(0x80, 0xFF));
        default:
            return beyond[pick(0, 5)];
        }
    }

    // Up to `units` UTF-16 units.
    Text text(int units, bool wide)
    {
        Text t;
        for (int left = pick(0, units);;) {
            const char32_t c = character(wide);
            left -= c >= 0x10000 ? 2 : 1;
            if (left < 0)
                return t;
            t += c;
        }
    }

    // Strings that fit libftdi1's FT232R image (44 characters in all) and the emulator's.
    Fields randomFields(const Text &serialEnd, bool wide)
    {
        Fields f;
        f.manufacturer = text(10, wide);
        f.product = text(20, wide);
        f.serial = text(6, wide) + serialEnd;
        f.selfPowered = pick(0, 1);
        f.remoteWakeup = pick(0, 1);
        f.pnp = pick(0, 1);
        f.maxPower = 2 * pick(0, 250);
        f.invert = pick(0, 255);
        for (int &c : f.cbus)
            c = pick(0, 15);
        return f;
    }

    // What the emulator can hold: TXD, RXD and DTR inverted or not, CBUS4 alone configurable.
    static std::string deviceLines(const Fields &f, bool raw)
    {
        return "device meter\nmanufacturer " + escaped(configBytes(f.manufacturer, raw)) + "\ndescription " +
               escaped(configBytes(f.product, raw)) + "\nserial " + escaped(configBytes(f.serial, raw)) +
               "\nself-powered " + std::to_string(f.selfPowered) + "\nremote-wakeup " +
               std::to_string(f.remoteWakeup) + "\nmax-power " + std::to_string(f.maxPower) + "\ninvert-txd " +
               std::to_string(f.invert & 1) + "\ninvert-rxd " + std::to_string(f.invert >> 1 & 1) + "\ninvert-dtr " +
               std::to_string(f.invert >> 4 & 1) + "\ncbus4 " + std::to_string(f.cbus[4]) + "\npnp " +
               std::to_string(f.pnp) + "\n";
    }

    // The image the emulator is to show for `f`, without PnP: the FT232R stores none (D2XX's
    // FT_EEPROM_232R and FT_EEPROM_HEADER have no such field), so `pnp` must leave no trace.
    static Bytes emulatorImage(const Fields &f, bool raw)
    {
        sim::Eeprom e;
        e.manufacturer = configBytes(f.manufacturer, raw);
        e.description = configBytes(f.product, raw);
        e.serialNumber = configBytes(f.serial, raw);
        e.selfPowered = static_cast<uint16_t>(f.selfPowered);
        e.remoteWakeup = static_cast<uint16_t>(f.remoteWakeup);
        e.maxPower = static_cast<uint16_t>(f.maxPower);
        e.invertTxd = static_cast<uint8_t>(f.invert & 1);
        e.invertRxd = static_cast<uint8_t>(f.invert >> 1 & 1);
        e.invertDtr = static_cast<uint8_t>(f.invert >> 4 & 1);
        e.cbus4 = static_cast<uint8_t>(f.cbus[4]);
        e.pnp = 0;
        return sim::ft232r::eepromImage(e, false);
    }

    static std::string wantedLine(const Fields &f)
    {
        std::string line = hex(latin1(f.manufacturer)) + " " + hex(latin1(f.product)) + " " + hex(latin1(f.serial));
        for (int n : {f.selfPowered, f.remoteWakeup, f.pnp, f.maxPower, f.invert, f.cbus[0], f.cbus[1], f.cbus[2],
                      f.cbus[3], f.cbus[4]})
            line += " " + std::to_string(n);
        return line + "\n";
    }

    // The oracle's account of one image: a bridge's, or one it built.
    struct Read {
        Bytes image;
        std::vector<int> values;
        std::string manufacturer, product, serial;
    };

    // Runs the oracle under the emulator over `devices` (written raw where `raw` says so, by
    // index), building `wanted`.
    void consult(const std::vector<Fields> &devices, const std::vector<Fields> &wanted, std::vector<Read> &reads,
                 std::vector<Read> &built, const std::vector<bool> &raw = {})
    {
        std::string cfg, wantedText;
        for (size_t i = 0; i < devices.size(); ++i)
            cfg += deviceLines(devices[i], i < raw.size() && raw[i]);
        for (const Fields &f : wanted)
            wantedText += wantedLine(f);
        config(cfg);
        writeText(dir / "wanted.txt", wantedText);
        program = KPLX_EEPROM_ORACLE;
        via = {KPLX_EMULATOR, "--"};
        Ran r = kplx({(dir / "wanted.txt").string()});
        ASSERT_EQ(0, r.code) << r.err;
        std::istringstream out(r.out);
        Read *current = nullptr;
        for (std::string key, word; out >> key;) {
            out >> word;
            if (key == "device") {
                current = &reads.emplace_back();
            } else if (key == "image") {
                current->image = imageOf(word);
            } else if (key == "built") {
                current = &built.emplace_back();
                current->image = imageOf(word);
            } else if (key == "values") {
                current->values = {std::stoi(word)};
                current->values.resize(kValues);
                for (size_t i = 1; i < current->values.size(); ++i)
                    out >> current->values[i];
            } else if (key == "strings") {
                std::string p, s;
                out >> p >> s;
                current->manufacturer = unhex(word);
                current->product = unhex(p);
                current->serial = unhex(s);
            }
        }
        ASSERT_EQ(devices.size(), reads.size()) << r.out;
        ASSERT_EQ(wanted.size(), built.size()) << r.out;
    }

    // The bridges as libftdi1 read them, by libftdi1's reading of their serial numbers.
    static std::map<std::string, const Read *> bySerial(const std::vector<Read> &reads)
    {
        std::map<std::string, const Read *> out;
        for (const Read &r : reads)
            out[r.serial] = &r;
        return out;
    }
};

TEST_F(EepromOracle, LibftdiReadsWhatTheEmulatorStoredAndKplxAgreesWithItBothWays)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        random.seed(seed);
        std::vector<Fields> devices, wanted;
        std::vector<bool> raw;
        for (int i = 0; i < 8; ++i) {
            // Serials tell the bridges apart; one has none. Over the seeds CBUS4 takes every
            // value its nibble can hold.
            devices.push_back(randomFields(U"S" + Text(1, U'0' + static_cast<char32_t>(i)), true));
            devices.back().cbus[4] = static_cast<int>((8 * (seed - 1) + i) % 16);
            raw.push_back(i % 2 == 0);
            wanted.push_back(randomFields(U"", false));
        }
        devices[0].manufacturer.clear();
        devices[1].product.clear();
        devices[2].serial.clear();
        for (int i = 0; i < 22; ++i)
            wanted.push_back(randomFields(U"", false));
        wanted[0].manufacturer.clear();
        wanted[1].product.clear();
        wanted[2].serial.clear();
        wanted[3].manufacturer = wanted[3].product = wanted[3].serial = Text();
        std::vector<Read> reads, built;
        ASSERT_NO_FATAL_FAILURE(consult(devices, wanted, reads, built, raw));

        const auto bridges = bySerial(reads);
        for (size_t i = 0; i < devices.size(); ++i) {
            const Fields &f = devices[i];
            const std::string what = "seed " + std::to_string(seed) + ", device " + std::to_string(i);
            ASSERT_EQ(1u, bridges.count(lowBytes(f.serial))) << what;
            const Read &r = *bridges.at(lowBytes(f.serial));
            // libftdi1's reading of the emulator: as configured. The emulator keeps CBUS0..3
            // as the factory sets them (TXLED, RXLED, TXDEN, PWREN) and TXD, RXD, DTR only.
            EXPECT_EQ(emulatorImage(f, raw[i]), r.image) << what;
            EXPECT_EQ(lowBytes(f.manufacturer), r.manufacturer) << what;
            EXPECT_EQ(lowBytes(f.product), r.product) << what;
            EXPECT_EQ(f.selfPowered != 0, r.values[kSelf] != 0) << what;
            EXPECT_EQ(f.remoteWakeup != 0, r.values[kWake] != 0) << what;
            EXPECT_EQ(0, r.values[kNotPnp]) << what;
            EXPECT_EQ(f.maxPower, r.values[kPower]) << what;
            EXPECT_EQ(f.invert & 0x13, r.values[kInvert]) << what;
            EXPECT_EQ((std::vector<int>{3, 2, 0, 1, f.cbus[4]}),
                      std::vector<int>(r.values.begin() + kCbus0, r.values.end()))
                << what;

            // kplx's decoder on the same image: the same fields, the text whole.
            const kplx::link::Ft232rEeprom mine = decoded(r.image);
            EXPECT_EQ(utf8(f.manufacturer), mine.manufacturer) << what;
            EXPECT_EQ(utf8(f.product), mine.record.description) << what;
            EXPECT_EQ(utf8(f.serial), mine.serial) << what;
            const kplx::core::EepromFields got = mine.record.fields();
            EXPECT_EQ(r.values[kSelf] != 0, got.selfPowered != 0) << what;
            EXPECT_EQ((r.values[kInvert] & 0x01) != 0, got.invertTxd != 0) << what;
            EXPECT_EQ((r.values[kInvert] & 0x02) != 0, got.invertRxd != 0) << what;
            EXPECT_EQ((r.values[kInvert] & 0x10) != 0, got.invertDtr != 0) << what;
            EXPECT_EQ(r.values[kCbus0 + 4], got.cbus4) << what;
            EXPECT_EQ(0, got.pnp) << what;
        }

        // What libftdi1 built: libftdi1 reads its bytes back, kplx each byte as the Latin-1
        // character of its value; CBUS as the datasheet lets each pin have it.
        for (size_t i = 0; i < wanted.size(); ++i) {
            const Fields &f = wanted[i];
            const Read &b = built[i];
            const std::string what = "seed " + std::to_string(seed) + ", built image " + std::to_string(i);
            EXPECT_EQ(latin1(f.manufacturer), b.manufacturer) << what;
            EXPECT_EQ(latin1(f.product), b.product) << what;
            EXPECT_EQ(latin1(f.serial), b.serial) << what;
            EXPECT_EQ(f.selfPowered, b.values[kSelf]) << what;
            EXPECT_EQ(f.remoteWakeup, b.values[kWake]) << what;
            EXPECT_EQ(f.maxPower, b.values[kPower]) << what;
            EXPECT_EQ(f.invert, b.values[kInvert]) << what;
            for (int pin = 0; pin < 5; ++pin)
                EXPECT_EQ(builtCbus(pin, f.cbus[pin]), b.values[kCbus0 + pin]) << what << ", CBUS" << pin;

            const kplx::link::Ft232rEeprom mine = decoded(b.image);
            EXPECT_EQ(utf8(f.manufacturer), mine.manufacturer) << what;
            EXPECT_EQ(utf8(f.product), mine.record.description) << what;
            EXPECT_EQ(utf8(f.serial), mine.serial) << what;
            const kplx::core::EepromFields got = mine.record.fields();
            EXPECT_EQ(f.selfPowered, got.selfPowered) << what;
            EXPECT_EQ(f.invert & 1, got.invertTxd) << what;
            EXPECT_EQ(f.invert >> 1 & 1, got.invertRxd) << what;
            EXPECT_EQ(f.invert >> 4 & 1, got.invertDtr) << what;
            EXPECT_EQ(b.values[kCbus0 + 4], got.cbus4) << what;
            EXPECT_EQ(0, got.pnp) << what;
        }
    }
}

TEST_F(EepromOracle, EveryCbusFunctionIsBuiltAsTheDatasheetLetsItsPinHaveIt)
{
    // Each pin takes each nibble once, its neighbours other ones, so that a nibble read from
    // the wrong place shows.
    std::vector<Fields> wanted(16);
    for (int v = 0; v < 16; ++v)
        for (int pin = 0; pin < 5; ++pin)
            wanted[static_cast<size_t>(v)].cbus[pin] = (v + 3 * pin) % 16;
    std::vector<Read> reads, built;
    ASSERT_NO_FATAL_FAILURE(consult({Fields()}, wanted, reads, built));
    for (size_t i = 0; i < wanted.size(); ++i) {
        const int *asked = wanted[i].cbus;
        // IOMODE and the bit-bang strobes are CBUS0..3's alone: kept there, SLEEP# on CBUS4.
        for (int pin = 0; pin < 5; ++pin)
            EXPECT_EQ(builtCbus(pin, asked[pin]), built[i].values[kCbus0 + pin]) << "image " << i << ", CBUS" << pin;
        EXPECT_EQ(builtCbus(4, asked[4]), decoded(built[i].image).record.values.cbus4) << "image " << i;
    }
}

TEST_F(EepromOracle, KplxReadsTextWholeWhereLibftdiKeepsLowBytes)
{
    Fields lookAlike;   // a meter's bridge but for one character of its description
    lookAlike.product = U"\u0151uorvel KPLX";
    lookAlike.serial = U"L1";
    lookAlike.invert = 0x10;
    Fields zeroLowByte;
    zeroLowByte.product = U"A\u0100B";
    zeroLowByte.manufacturer = U"\U0001F642";
    zeroLowByte.serial = U"Z1";
    std::vector<Read> reads, built;
    ASSERT_NO_FATAL_FAILURE(consult({lookAlike, zeroLowByte}, {}, reads, built));
    const auto bridges = bySerial(reads);
    ASSERT_EQ(2u, bridges.size());

    // U+0151's low byte is 'Q': libftdi1 reads a meter's description, kplx does not.
    EXPECT_EQ("Quorvel KPLX", bridges.at("L1")->product);
    const kplx::link::Ft232rEeprom mine = decoded(bridges.at("L1")->image);
    EXPECT_EQ("\xC5\x91uorvel KPLX", mine.record.description);
    EXPECT_EQ(unsigned{kplx::core::kDescription}, kplx::core::identityDeviations(mine.record.fields()));

    // U+0100's low byte is 0, which ends libftdi1's string and not kplx's; a surrogate pair
    // is two low bytes to libftdi1 and one character to kplx.
    EXPECT_EQ("A", bridges.at("Z1")->product);
    EXPECT_EQ("\x3D\x42", bridges.at("Z1")->manufacturer);
    const kplx::link::Ft232rEeprom whole = decoded(bridges.at("Z1")->image);
    EXPECT_EQ("A\xC4\x80" "B", whole.record.description);
    EXPECT_EQ("\xF0\x9F\x99\x82", whole.manufacturer);
}

TEST_F(EepromOracle, PnpReachesNeitherDecoderEitherWay)
{
    Fields set, unset;
    set.pnp = 1;
    set.serial = U"P1";
    unset.serial = U"P0";
    Fields builtSet = set;
    builtSet.serial = unset.serial;
    std::vector<Read> reads, built;
    ASSERT_NO_FATAL_FAILURE(consult({set, unset}, {unset, builtSet}, reads, built));

    // The emulator's `pnp` is D2XX's record alone: the image is as without it.
    const auto bridges = bySerial(reads);
    ASSERT_EQ(1u, bridges.count("P1"));
    EXPECT_EQ(emulatorImage(set, false), bridges.at("P1")->image);
    EXPECT_EQ(0, bridges.at("P1")->values[kNotPnp]);
    EXPECT_EQ(0, decoded(bridges.at("P1")->image).record.values.pnp);

    // libftdi1 stores IS_NOT_PNP past the strings, in no field FTDI documents for the
    // FT232R, and reads it back from nothing; kplx reads the two images alike.
    const Bytes &without = built[0].image, &with = built[1].image;
    ASSERT_NE(without, with);
    const size_t firstChange =
        static_cast<size_t>(std::mismatch(without.begin(), without.end(), with.begin()).first - without.begin());
    EXPECT_GE(firstChange, stringsEnd(with));
    EXPECT_EQ(0, built[1].values[kNotPnp]);
    const kplx::link::Ft232rEeprom a = decoded(without), b = decoded(with);
    EXPECT_EQ(0, b.record.values.pnp);
    EXPECT_EQ(kplx::core::identityDeviations(a.record.fields()), kplx::core::identityDeviations(b.record.fields()));
    EXPECT_EQ(a.record.description, b.record.description);
    EXPECT_EQ(a.serial, b.serial);
}

}  // namespace eeprom_oracle_test
