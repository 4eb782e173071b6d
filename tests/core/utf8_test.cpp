// UTF-16 as UTF-8: each sequence length up to where the next begins, and surrogates that are not
// a pair.
#include "core/utf8.h"

#include <gtest/gtest.h>

using kplx::core::utf8FromUtf16;

namespace {

TEST(Utf8FromUtf16, EachLengthEndsWhereTheNextBegins)
{
    struct {
        std::u16string units;
        std::string want;
    } cases[] = {
        {{0x007F}, "\x7F"},
        {{0x0080}, "\xC2\x80"},
        {{0x07FF}, "\xDF\xBF"},
        {{0x0800}, "\xE0\xA0\x80"},
        {{0xD7FF}, "\xED\x9F\xBF"},   // either side of the surrogates
        {{0xE000}, "\xEE\x80\x80"},
        {{0xFFFF}, "\xEF\xBF\xBF"},
        {{0xD800, 0xDC00}, "\xF0\x90\x80\x80"},   // U+10000
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},   // U+10FFFF
        {{u'a', 0x0000, u'b'}, std::string("a\0b", 3)},   // a NUL is the caller's to end at
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.want));
        EXPECT_EQ(c.want, utf8FromUtf16(c.units));
    }
}

TEST(Utf8FromUtf16, ASurrogateOutOfItsPairIsOneReplacementEach)
{
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ("a" + fffd, utf8FromUtf16(std::u16string{u'a', 0xDBFF}));                 // cut at the end
    EXPECT_EQ(fffd + fffd, utf8FromUtf16(std::u16string{0xDC00, 0xD800}));              // the wrong way round
    EXPECT_EQ(fffd + "\xF0\x90\x80\x80", utf8FromUtf16(std::u16string{0xD800, 0xD800, 0xDC00}));   // the second pairs
}

}  // namespace
