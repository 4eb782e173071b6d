// Text to and from the drivers' UTF-16: whole characters, and U+FFFD for what is not one.
#include "kplx/record/utf16.h"

#include <gtest/gtest.h>

using namespace kplx::record;

namespace {

TEST(Utf16, EveryPlaneRoundTrips)
{
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";   // A é € 😀
    const std::u16string units = utf16FromUtf8(text);
    EXPECT_EQ((std::u16string{u'A', 0x00E9, 0x20AC, 0xD83D, 0xDE00}), units);
    EXPECT_EQ(text, utf8FromUtf16(units));
    EXPECT_EQ(5u, utf16Length(text));   // the emoji is two units, as NVARCHAR counts it
}

TEST(Utf16, WhatIsNotACharacterBecomesOneReplacement)
{
    const std::u16string fffd(1, u'\xFFFD');
    struct {
        const char *bytes;
        std::u16string want;
    } cases[] = {
        {"\x80", fffd},                               // a continuation byte alone
        {"\xC0\xAF", fffd + fffd},                    // overlong '/'
        {"\xED\xA0\x80", fffd + fffd + fffd},         // a surrogate written in UTF-8
        {"\xE2\x82", fffd + fffd},                    // cut short at the end
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},   // beyond U+10FFFF
        {"a\xFFz", u"a" + fffd + u"z"},               // the text goes on after it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(c.want, utf16FromUtf8(c.bytes));
    }
    EXPECT_EQ("a\xEF\xBF\xBDz", utf8FromUtf16(std::u16string{u'a', 0xD800, u'z'}));   // half a pair
    EXPECT_EQ("\xEF\xBF\xBD", utf8FromUtf16(std::u16string{0xDC00}));
}

}  // namespace
