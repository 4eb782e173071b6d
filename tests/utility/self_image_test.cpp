/*
 * Tests loading the running executable's own file and reading the database appended to it.
 * loadSelfImage takes the program path from the command line, quoted or not. It makes the path
 * absolute, adds ".exe" when no extension is present, and reads the whole file into the global
 * selfImage, showing a message box on failure unless quietMode is set. validateTrailer then checks
 * the 8-byte trailer, a little-endian size followed by the tag "DATA", and returns the number of
 * whole 128-byte blocks, or 0. copyBlock and blockAddress give access to single blocks. Since
 * selfImage and quietMode are shared globals, the fixture frees and resets them around every test.
 */
#include "fixture.h"

#include "utility/self_image.h"

#include <cstring>

namespace {

const char exePath[] = "C:\\Users\\user\\Downloads\\kplx-loader.exe";

// Program bytes cycle through 0xA0 to 0xA6 and carry no trailer.
std::vector<unsigned char> image(size_t programSize)
{
    std::vector<unsigned char> bytes(programSize);
    for (size_t i = 0; i < programSize; ++i)
        bytes[i] = static_cast<unsigned char>(0xA0 + i % 7);
    return bytes;
}

// The size is written least significant byte first, then exactly four tag bytes, without the tag's
// NUL.
void appendTrailer(std::vector<unsigned char> &bytes, uint32_t n, const char tag[4] = "DATA")
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>(n >> (8 * i)));
    bytes.insert(bytes.end(), tag, tag + 4);
}

// The result is programSize + n + 8 bytes long; for example, packed(1000, 200) is the 1208 bytes
// checked below.
std::vector<unsigned char> packed(size_t programSize, uint32_t n)
{
    std::vector<unsigned char> bytes = image(programSize);
    for (uint32_t i = 0; i < n; ++i)
        bytes.push_back(static_cast<unsigned char>(i * 31 + 1));
    appendTrailer(bytes, n);
    return bytes;
}

class SelfImageTest : public HostTest {
protected:
    // freeSelfImage drops any buffer left by an earlier test. quietMode 0 lets message boxes be
    // recorded. The default command line is the quoted executable path, which has no file behind
    // it until a test adds one.
    void SetUp() override
    {
        HostTest::SetUp();
        freeSelfImage();
        quietMode = 0;
        testhost::setCommandLine(std::string("\"") + exePath + "\"");
    }
    void TearDown() override { freeSelfImage(); }
};

// --- Finding and reading the executable -----------------------------------------------------

TEST_F(SelfImageTest, QuotedPathWithArgumentsOpensTheExecutable)
{
    testhost::addFile(exePath, packed(1000, 200));
    // Only the text inside the quotes is used as the path, and the trailing arguments are ignored.
    // openFileHandles 0 shows the file is closed after the read.
    testhost::setCommandLine(std::string("\"") + exePath + "\" +Q  other");
    ASSERT_EQ(0, loadSelfImage());
    EXPECT_EQ(exePath, testhost::openedPaths().back());
    EXPECT_EQ(1208u, selfImage.fileSize);
    EXPECT_EQ(0, testhost::openFileHandles());
}

TEST_F(SelfImageTest, UnquotedRelativePathWithArgumentsIsMadeAbsolute)
{
    testhost::addFile(exePath, packed(10, 128));
    // The unquoted name ends at the first space and is joined with the host's current directory,
    // which here yields exePath.
    testhost::setCommandLine("kplx-loader.exe +Q");
    ASSERT_EQ(0, loadSelfImage());
    EXPECT_EQ(exePath, testhost::openedPaths().back());
}

TEST_F(SelfImageTest, PathWithoutExeExtensionGetsIt)
{
    testhost::addFile(exePath, packed(10, 128));
    testhost::setCommandLine("kplx-loader");
    ASSERT_EQ(0, loadSelfImage());
    EXPECT_EQ(exePath, testhost::openedPaths().back());
}

TEST_F(SelfImageTest, ExtensionInOtherCaseIsKept)
{
    // An existing ".EXE" in upper case counts as the extension, so nothing is appended and the
    // case is kept.
    std::string upper = "C:\\Users\\user\\Downloads\\KPLX.EXE";
    testhost::addFile(upper, packed(10, 128));
    testhost::setCommandLine("\"" + upper + "\"");
    ASSERT_EQ(0, loadSelfImage());
    EXPECT_EQ(upper, testhost::openedPaths().back());
}

TEST_F(SelfImageTest, EmptyCommandLineFailsSilently)
{
    // With no path at all, loading fails without a message box and without any open attempt.
    testhost::setCommandLine("");
    EXPECT_EQ(-1, loadSelfImage());
    EXPECT_TRUE(testhost::messageBoxes().empty());
    EXPECT_TRUE(testhost::openedPaths().empty());
}

TEST_F(SelfImageTest, MissingFileShowsCantLoadProgramImage)
{
    // The default path names no added file, so the open fails, the error box is shown and the
    // buffer stays null.
    EXPECT_EQ(-1, loadSelfImage());
    ASSERT_EQ(1u, testhost::messageBoxes().size());
    EXPECT_EQ("Can't load program image", testhost::messageBoxes()[0].text);
    EXPECT_EQ(0x2010u, testhost::messageBoxes()[0].type);
    EXPECT_EQ(nullptr, selfImage.buffer);
}

TEST_F(SelfImageTest, QuietModeSilencesCantLoadProgramImage)
{
    quietMode = 1;
    EXPECT_EQ(-1, loadSelfImage());
    EXPECT_TRUE(testhost::messageBoxes().empty());
}

TEST_F(SelfImageTest, CommandLineLongerThanItsBufferCountsAsUnopenable)
{
    testhost::addFile(exePath, packed(10, 128));
    // 600 extra characters overflow the command-line buffer. This is reported like an unopenable
    // file, and nothing is opened.
    testhost::setCommandLine(std::string("\"") + exePath + "\" " + std::string(600, 'x'));
    EXPECT_EQ(-1, loadSelfImage());
    EXPECT_EQ(std::vector<std::string>{"Can't load program image"}, boxTexts());
    EXPECT_TRUE(testhost::openedPaths().empty());
}

TEST_F(SelfImageTest, AbsolutePathLongerThanItsBufferCountsAsUnopenable)
{
    // "C:\" plus 450 characters, a separator, 100 characters and ".exe" makes 558 characters,
    // beyond the buffer.
    testhost::setCurrentDirectory("C:\\" + std::string(450, 'd'));
    testhost::setCommandLine(std::string(100, 'f') + ".exe");
    EXPECT_EQ(-1, loadSelfImage());
    EXPECT_EQ(std::vector<std::string>{"Can't load program image"}, boxTexts());
    EXPECT_TRUE(testhost::openedPaths().empty());
}

TEST_F(SelfImageTest, PathWithRoomOnlyWithoutExtensionIsRefused)
{
    // 509 characters fit the 512-byte buffer, but not with ".exe" after them.
    testhost::setCurrentDirectory("C:\\" + std::string(502, 'd'));
    testhost::setCommandLine("abc");
    EXPECT_EQ(-1, loadSelfImage());
    EXPECT_TRUE(testhost::openedPaths().empty());
}

TEST_F(SelfImageTest, FailedReadIsUnloadableNotGarbage)
{
    testhost::addFile(exePath, packed(100, 128));
    // A failed read frees the buffer back to null, closes the handle and shows the same message as
    // a failed open.
    testhost::setReadFault(testhost::ReadFault::fail);
    EXPECT_EQ(-1, loadSelfImage());
    EXPECT_EQ(nullptr, selfImage.buffer);
    EXPECT_EQ(std::vector<std::string>{"Can't load program image"}, boxTexts());
    EXPECT_EQ(0, testhost::openFileHandles());
}

TEST_F(SelfImageTest, ShortReadsAreContinuedToTheEnd)
{
    std::vector<unsigned char> bytes = packed(100, 300);
    testhost::addFile(exePath, bytes);
    // Reads that return fewer bytes than asked are repeated until all 408 bytes are in the buffer.
    testhost::setReadFault(testhost::ReadFault::shortRead);
    ASSERT_EQ(0, loadSelfImage());
    EXPECT_EQ(0, memcmp(bytes.data(), selfImage.buffer, bytes.size()));
}

TEST_F(SelfImageTest, FileShorterThanItClaimsIsUnloadable)
{
    testhost::addFile(exePath, packed(100, 128));
    // The file claims 10000 bytes but holds only 236. The reads run out before the claimed size,
    // and the load fails with the buffer freed.
    testhost::setReportedFileSize(10000);
    EXPECT_EQ(-1, loadSelfImage());
    EXPECT_EQ(nullptr, selfImage.buffer);
}

TEST_F(SelfImageTest, FailedAllocationShowsCantAllocateMemory)
{
    testhost::addFile(exePath, packed(100, 128));
    // A size near 4 GiB makes the allocation fail. This gives its own message, and the file handle
    // is still closed.
    testhost::setReportedFileSize(0xFFFFFFF0u);
    EXPECT_EQ(-1, loadSelfImage());
    EXPECT_EQ(std::vector<std::string>{"Can't allocate memory"}, boxTexts());
    EXPECT_EQ(0x2010u, testhost::messageBoxes()[0].type);
    EXPECT_EQ(0, testhost::openFileHandles());
}

TEST_F(SelfImageTest, EachLoadReplacesTheEarlierBuffer)
{
    testhost::addFile(exePath, packed(100, 128));
    ASSERT_EQ(0, loadSelfImage());
    testhost::addFile(exePath, packed(50, 256));
    ASSERT_EQ(0, loadSelfImage());
    // The second load's size, 50 + 256 + 8 = 314, shows that the first buffer was replaced.
    EXPECT_EQ(50u + 256 + 8, selfImage.fileSize);
}

// --- The trailer ----------------------------------------------------------------------------

class Trailer : public SelfImageTest {
protected:
    // Installs the bytes as the executable, expects the load itself to succeed, and returns
    // validateTrailer's block count, where 0 means invalid.
    int validate(const std::vector<unsigned char> &bytes)
    {
        testhost::addFile(exePath, bytes);
        EXPECT_EQ(0, loadSelfImage());
        return validateTrailer();
    }
};

TEST_F(Trailer, NoTrailerIsInvalid)
{
    EXPECT_EQ(0, validate(image(4096)));
}

TEST_F(Trailer, TagIsCaseSensitive)
{
    std::vector<unsigned char> bytes = image(1000);
    // The tag must match "DATA" exactly, so the lower-case tag is rejected.
    appendTrailer(bytes, 200, "data");
    EXPECT_EQ(0, validate(bytes));
}

TEST_F(Trailer, DatabaseOf127BytesIsInvalid)
{
    // At least one whole 128-byte block is required, so 127 bytes give 0.
    EXPECT_EQ(0, validate(packed(1000, 127)));
}

TEST_F(Trailer, DatabaseOf128BytesIsOneBlock)
{
    // databaseOffset is the file size minus 8 minus n: 1128 - 8 - 128 = 1000.
    EXPECT_EQ(1, validate(packed(1000, 128)));
    EXPECT_EQ(1000u, selfImage.databaseOffset);
}

TEST_F(Trailer, SampleSizeGives547Blocks)
{
    // 70085 / 128 rounds down to 547 whole blocks; the remaining 69 bytes do not count.
    EXPECT_EQ(547, validate(packed(3000, 70085)));
    EXPECT_EQ(3000u, selfImage.databaseOffset);
}

TEST_F(Trailer, FileShorterThanTrailerIsInvalid)
{
    // Both inputs are shorter than the 8-byte trailer itself.
    EXPECT_EQ(0, validate({'D', 'A', 'T', 'A'}));
    EXPECT_EQ(0, validate({}));
}

TEST_F(Trailer, SizeReachingBeforeTheFileIsInvalid)
{
    std::vector<unsigned char> bytes = image(100);
    // A size of 109 claims more than the 100 bytes before the trailer. 0xFFFFFFFF must not wrap
    // around into a valid offset either.
    appendTrailer(bytes, 109);
    EXPECT_EQ(0, validate(bytes));
    bytes = image(100);
    appendTrailer(bytes, 0xFFFFFFFFu);
    EXPECT_EQ(0, validate(bytes));
}

TEST_F(Trailer, DatabaseFillingTheWholeFileIsValid)
{
    // A size equal to every byte before the trailer is valid and puts the database at offset 0.
    std::vector<unsigned char> bytes = image(128);
    appendTrailer(bytes, 128);
    EXPECT_EQ(1, validate(bytes));
    EXPECT_EQ(0u, selfImage.databaseOffset);
}

// --- Blocks ---------------------------------------------------------------------------------

TEST_F(Trailer, BlocksAreConsecutiveDatabaseBytes)
{
    // 300 bytes give 2 whole blocks. Block 1 starts 128 bytes after the database offset, and
    // blockAddress points into selfImage.buffer rather than into a copy.
    std::vector<unsigned char> bytes = packed(77, 300);
    ASSERT_EQ(2, validate(bytes));
    unsigned char block[BLOCK_SIZE];
    copyBlock(1, block);
    EXPECT_EQ(0, memcmp(bytes.data() + 77 + 128, block, BLOCK_SIZE));
    EXPECT_EQ(selfImage.buffer + 77 + 128, blockAddress(1));
}

TEST_F(Trailer, LastBlockCarriesTheTrailerThenZeros)
{
    // Index 1 equals the block count, so copyBlock reads past the whole blocks. The 2 leftover
    // bytes and the 8 trailer bytes make 10, and the rest is zero-filled; the 0xEE prefill shows
    // those zeros are written.
    std::vector<unsigned char> bytes = packed(77, 130);   // 2 bytes left over, then the trailer
    ASSERT_EQ(1, validate(bytes));
    unsigned char block[BLOCK_SIZE];
    memset(block, 0xEE, sizeof block);
    copyBlock(1, block);
    EXPECT_EQ(0, memcmp(bytes.data() + 77 + 128, block, 10));
    for (int i = 10; i < BLOCK_SIZE; ++i)
        ASSERT_EQ(0, block[i]) << "byte " << i;
}

TEST_F(Trailer, LastBlockOfExactMultipleIsTrailerAndZeros)
{
    // With exactly 128 database bytes, the block after the last whole one holds only the 8 trailer
    // bytes, then zeros.
    std::vector<unsigned char> bytes = packed(5, 128);
    ASSERT_EQ(1, validate(bytes));
    unsigned char block[BLOCK_SIZE];
    copyBlock(1, block);
    EXPECT_EQ(0, memcmp(bytes.data() + 5 + 128, block, 8));
    EXPECT_EQ(0, block[8]);
    EXPECT_EQ(0, block[127]);
}

TEST_F(Trailer, LastBlockEndingExactlyAtFileEndIsCopiedWhole)
{
    // 248 bytes give one whole block. The next block is 120 leftover bytes plus the 8 trailer
    // bytes, exactly 128, so it is copied whole without padding.
    std::vector<unsigned char> bytes = packed(5, 128 + 120);   // 120 + 8 = one whole block
    ASSERT_EQ(1, validate(bytes));
    unsigned char block[BLOCK_SIZE];
    copyBlock(1, block);
    EXPECT_EQ(0, memcmp(bytes.data() + 5 + 128, block, BLOCK_SIZE));
}

}  // namespace
