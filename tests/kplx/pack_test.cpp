// kplx pack and kplx info, run as a user would, and the files they leave.
#include "core/database.h"
#include "kplx_run.h"

#include <set>

using namespace kplxtest;

namespace {

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes trailer(std::uint32_t n) {
    const auto t = kplx::core::makeTrailer(n);
    return Bytes(t.begin(), t.end());
}

// The smallest start a Windows program has: "MZ", e_lfanew at 0x3C, "PE\0\0" where it points;
// the rest is filler.
Bytes windowsProgram(std::size_t size, std::uint32_t lfanew = 0x80) {
    // Fills the buffer with pattern seed 7, then stamps "MZ" and a little-endian e_lfanew at
    // 0x3C..0x3F, so size must be at least 0x40 for those writes to land inside it.
    Bytes b = pattern(size, 7);
    b[0] = 'M';
    b[1] = 'Z';
    // Lowest byte first: the default 0x80 is stored as 80 00 00 00, and 5997 (0x176D) as 6D 17 00
    // 00.
    for (int i = 0; i < 4; ++i) b[0x3C + i] = static_cast<unsigned char>(lfanew >> (8 * i));
    // The signature is written only when all four bytes fit: with size 6000, lfanew 5996 ends
    // exactly at the file's end, while 5997 needs byte 6000 and so leaves filler where e_lfanew
    // points.
    if (lfanew + 4 <= size) {
        const unsigned char pe[] = {'P', 'E', 0, 0};
        std::copy(pe, pe + 4, b.begin() + lfanew);
    }
    return b;
}

// Single quotes around the path, the form the error messages are searched for.
std::string inQuotes(const fs::path &p) { return "'" + p.string() + "'"; }

// A raw trailer, for damaged ones makeTrailer would not describe.
Bytes rawTrailer(std::uint32_t n) {
    // Eight bytes: n lowest byte first, then the tag, so any N can be written, such as 127 (under
    // one block) or 1000000 (past the file's start).
    return {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
            static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24), 'D', 'A', 'T', 'A'};
}

// Each test gets a "files" folder holding a 6000-byte utility, a copy of the sample database and
// the path out.exe, which is not created until a run writes it.
class PackCli : public KplxTest {
protected:
    void SetUp() override {
        KplxTest::SetUp();
        fs::create_directory(dir / "files");
        // dir is switched after the folder exists; TearDown switches it back before the base class
        // runs, so the base sees the folder it made.
        dir = dir / "files";   // the runs' stdout and stderr stay out of its listing
        utility = dir / "utility.exe";
        database = dir / "database.db";
        output = dir / "out.exe";
        utilityBytes = windowsProgram(6000);
        writeFile(utility, utilityBytes);
        sample = readFile(KPLX_SAMPLE_DB);
        // Later expectations (trailer(70085), 548 blocks, 550 frames) all assume this exact size,
        // so a wrong sample stops the test here.
        ASSERT_EQ(sample.size(), 70085u) << "sample.db missing or wrong: " << KPLX_SAMPLE_DB;
        writeFile(database, sample);
    }
    void TearDown() override {
        dir = dir.parent_path();
        KplxTest::TearDown();
    }

    // dir is restored after the run, so listing() and the fixture's paths keep pointing into the
    // files folder.
    Ran pack(const std::vector<std::string> &args) {
        // The runs write next to the folder under test, not into it.
        const fs::path files = dir;
        dir = dir.parent_path();
        Ran r = kplx(args);
        dir = files;
        return r;
    }

    // Top-level names only, as a set so comparisons ignore order; two equal listings show that no
    // stray or temporary file was left behind.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
        return names;
    }

    // One line, prefixed, and nothing written to stdout.
    static void expectOneLineError(const Ran &r) {
        // rfind with position 0 matches only at the start, so this checks that stderr begins with
        // the prefix.
        EXPECT_EQ(r.err.rfind("kplx: ", 0), 0u) << r.err;
        // The first newline must be the last character. Empty stderr would pass this line alone,
        // because size() - 1 wraps to npos, but the prefix check above fails it.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }

    fs::path utility, database, output;
    Bytes utilityBytes, sample;
};

TEST_F(PackCli, PackedSampleIsUtilityThenDatabaseThenTrailer) {
    // The packed file is the utility unchanged, the database unchanged, then an 8-byte trailer
    // holding the database size.
    const Ran r = pack({"pack", utility, database, "-o", output});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(output), concat({utilityBytes, sample, trailer(70085)}));
}

TEST_F(PackCli, InfoReportsTheSampleDatabase) {
    ASSERT_EQ(pack({"pack", utility, database, "-o", output}).code, 0);
    const Ran r = pack({"info", output});
    ASSERT_EQ(r.code, 0) << r.err;
    // 70085 / 128 = 547.5, so the last partial block rounds up to 548; adding DATABASE and END
    // gives 550 frames, and the database starts at 6000, the utility's size.
    EXPECT_NE(r.out.find("database size: 70085 bytes\n"), std::string::npos) << r.out;
    // A load's words: 548 blocks of 128 bytes, 550 frames with DATABASE and END.
    EXPECT_NE(r.out.find("blocks: 548 of 128 bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames a load sends: 550 (DATABASE, 548 blocks, END)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("offset: 6000\n"), std::string::npos) << r.out;
}

TEST_F(PackCli, SmallestDatabaseIsAccepted) {
    // 128 bytes is one whole block, the smallest size accepted; the output is 6000 + 128 + 8
    // bytes.
    writeFile(database, pattern(128, 3));
    ASSERT_EQ(pack({"pack", utility, database, "-o", output}).code, 0);
    EXPECT_EQ(readFile(output).size(), utilityBytes.size() + 128 + 8);
}

TEST_F(PackCli, DatabaseUnderOneBlockIsRefused) {
    // Both sizes fall short of one block: the empty file and one byte short of 128. Each is
    // refused with exit 2 and writes no output.
    for (std::size_t size : {std::size_t{0}, std::size_t{127}}) {
        writeFile(database, pattern(size, 3));
        const Ran r = pack({"pack", utility, database, "-o", output});
        EXPECT_EQ(r.code, 2) << size;
        expectOneLineError(r);
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST_F(PackCli, DatabaseBeyond32BitsIsRefusedBeforeReading) {
    // 2^32 bytes, one more than a 32-bit trailer size can hold, so the refusal must come from the
    // size alone.
    fs::resize_file(database, 0x100000000ull);  // sparse: costs no disk
    const Ran r = pack({"pack", utility, database, "-o", output});
    EXPECT_EQ(r.code, 2);
    expectOneLineError(r);
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(PackCli, AlreadyPackedUtilityIsRefused) {
    ASSERT_EQ(pack({"pack", utility, database, "-o", output}).code, 0);
    // A file that already carries a trailer is refused as UTILITY without --replace, and the
    // message names that option.
    const Ran r = pack({"pack", output, database, "-o", dir / "twice.exe"});
    EXPECT_EQ(r.code, 2);
    expectOneLineError(r);
    EXPECT_NE(r.err.find("--replace"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "twice.exe"));
}

TEST_F(PackCli, OutputThatIsAnInputIsRefused) {
    // A hard link gives the utility a second name, so only a check of file identity, not of path
    // text, can catch alias.exe. "./utility.exe" likewise differs only in spelling. These refusals
    // exit 1, and both inputs must be left byte for byte as they were.
    fs::create_hard_link(utility, dir / "alias.exe");
    for (const fs::path &out : {utility, database, dir / "." / "utility.exe", dir / "alias.exe"}) {
        const Ran r = pack({"pack", utility, database, "-o", out});
        EXPECT_EQ(r.code, 1) << out;
        expectOneLineError(r);
    }
    EXPECT_EQ(readFile(utility), utilityBytes);
    EXPECT_EQ(readFile(database), sample);
}

TEST_F(PackCli, MissingOrUnreadableInputIsRefused) {
    fs::create_directory(dir / "folder");
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"pack", dir / "absent.exe", database, "-o", output},
             {"pack", utility, dir / "absent.db", "-o", output},
             {"pack", utility, dir / "folder", "-o", output},
             {"info", dir / "absent.exe"}}) {
        const Ran r = pack(args);
        EXPECT_EQ(r.code, 2) << args[1] << " " << args[2];
        expectOneLineError(r);
    }
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(PackCli, BadCommandLinesAreUsageErrors) {
    // Each of these is a usage error (exit 1): no command, no -o, -o without a path, -o naming the
    // database and no database, -o without its value, an unknown option, and --replace given to
    // info.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {},
             {"pack", utility, database},
             {"pack", utility, "-o", output},
             {"pack", utility, database, "-o"},
             {"pack", utility, database, "-o", output, "--bogus"},
             {"info", utility, "--replace"}}) {
        const Ran r = pack(args);
        EXPECT_EQ(r.code, 1) << args.size();
        expectOneLineError(r);
    }
}

TEST_F(PackCli, HelpDocumentsEveryExitCode) {
    const Ran r = pack({"load", "--help"});
    EXPECT_EQ(r.code, 0);
    // Each code must start an indented line, "\n  N ", including 130 for an interrupted run.
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 130})
        EXPECT_NE(r.out.find("\n  " + std::to_string(code) + " "), std::string::npos) << code;
    // kplx --help sends each reader to the command's own list.
    EXPECT_NE(pack({"--help"}).out.find("Each command's help lists the exit codes it can return."), std::string::npos);
}

TEST_F(PackCli, ReplaceSwapsTheDatabase) {
    ASSERT_EQ(pack({"pack", utility, database, "-o", output}).code, 0);
    const Bytes second = pattern(300, 9);
    writeFile(dir / "second.db", second);
    // With --replace, the old trailer and the database before it are dropped from the packed input
    // and the new 300-byte database is appended.
    const Ran r = pack({"pack", output, dir / "second.db", "-o", dir / "swapped.exe", "--replace"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(dir / "swapped.exe"), concat({utilityBytes, second, trailer(300)}));
}

TEST_F(PackCli, ReplaceOnAnUnpackedUtilityJustPacks) {
    ASSERT_EQ(pack({"pack", utility, database, "-o", output, "--replace"}).code, 0);
    EXPECT_EQ(readFile(output), concat({utilityBytes, sample, trailer(70085)}));
}

TEST_F(PackCli, DamagedTrailerIsRemovedOnlyWhenItFits) {
    // N = 64 fits the file: --replace can cut it off. N past the start of the file cannot be cut.
    writeFile(dir / "short.exe", concat({utilityBytes, pattern(64, 1), rawTrailer(64)}));
    writeFile(dir / "long.exe", concat({utilityBytes, rawTrailer(1000000)}));

    Ran r = pack({"pack", dir / "short.exe", database, "-o", output});
    EXPECT_EQ(r.code, 2);
    expectOneLineError(r);
    r = pack({"pack", dir / "long.exe", database, "-o", output, "--replace"});
    EXPECT_EQ(r.code, 2);
    expectOneLineError(r);
    EXPECT_FALSE(fs::exists(output));

    // Cutting the damaged tail leaves the bare utility, so the result equals a fresh pack of the
    // sample.
    ASSERT_EQ(pack({"pack", dir / "short.exe", database, "-o", output, "--replace"}).code, 0);
    EXPECT_EQ(readFile(output), concat({utilityBytes, sample, trailer(70085)}));
}

TEST_F(PackCli, InputsAreNeverWritten) {
    // Write times are kept as well as contents, so an input rewritten with the same bytes still
    // fails the test.
    const auto utilityTime = fs::last_write_time(utility);
    const auto databaseTime = fs::last_write_time(database);
    ASSERT_EQ(pack({"pack", utility, database, "-o", output}).code, 0);
    // The first output serves twice as the input to --replace; the check below shows that it stays
    // as packed.
    ASSERT_EQ(pack({"pack", output, database, "-o", dir / "again.exe", "--replace"}).code, 0);
    const Bytes packed = readFile(output);
    ASSERT_EQ(pack({"pack", output, database, "-o", dir / "third.exe", "--replace"}).code, 0);

    EXPECT_EQ(readFile(utility), utilityBytes);
    EXPECT_EQ(readFile(database), sample);
    EXPECT_EQ(readFile(output), packed);
    EXPECT_EQ(fs::last_write_time(utility), utilityTime);
    EXPECT_EQ(fs::last_write_time(database), databaseTime);
}

TEST_F(PackCli, ExistingOutputIsReplacedWhole) {
    // 200000 bytes is more than the packed 6000 + 70085 + 8 = 76093, so any leftover tail would
    // show in the comparison.
    writeFile(output, pattern(200000, 5));  // longer than the result: no stale tail may remain
    ASSERT_EQ(pack({"pack", utility, database, "-o", output}).code, 0);
    EXPECT_EQ(readFile(output), concat({utilityBytes, sample, trailer(70085)}));
}

TEST_F(PackCli, RefusalLeavesAnExistingOutputAlone) {
    const Bytes old = pattern(1000, 2);
    writeFile(output, old);
    // 100 bytes is under one block, so the run is refused after the old output already exists.
    writeFile(database, pattern(100, 3));
    const auto before = listing();
    EXPECT_EQ(pack({"pack", utility, database, "-o", output}).code, 2);
    EXPECT_EQ(readFile(output), old);
    EXPECT_EQ(listing(), before);
}

TEST_F(PackCli, FailureAfterWritingLeavesNoTemporaryFile) {
    // A directory in the output's place makes the final rename fail, after the copy is written.
    fs::create_directory(output);
    writeFile(output / "keep", pattern(10, 1));
    const auto before = listing();
    const Ran r = pack({"pack", utility, database, "-o", output});
    EXPECT_EQ(r.code, 2);
    expectOneLineError(r);
    EXPECT_EQ(listing(), before);
    EXPECT_TRUE(fs::is_directory(output));
}

TEST_F(PackCli, TermWhileWritingRemovesTheTemporaryFileAndLeavesTheOutput) {
    // The signal comes once the temporary file is written and flushed, just before the rename.
    const Bytes old = pattern(1000, 2);
    writeFile(output, old);
    const auto before = listing();
    // The preloaded shim reads the signal number from KPLX_TEST_SIGNAL_AT_FSYNC. ASan's link-order
    // check is turned off because a preloaded library otherwise comes ahead of its runtime.
    environment = {{"LD_PRELOAD", KPLX_SIGNAL_SHIM},
                   {"KPLX_TEST_SIGNAL_AT_FSYNC", std::to_string(SIGTERM)},
                   {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    const Ran r = pack({"pack", utility, database, "-o", output});
    // SIGTERM also ends with 130; the old output stays, and no temporary file is left beside it.
    EXPECT_EQ(r.code, 130) << r.err;
    expectOneLineError(r);
    EXPECT_NE(r.err.find("interrupted; '" + output.string() + "' not written"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(output), old);
    EXPECT_EQ(listing(), before);
}

TEST_F(PackCli, InfoExplainsAFileWithoutADatabase) {
    struct Case {
        const char *name;
        Bytes bytes;
        const char *reason;
    };
    // The cases are: a utility with no trailer; 4 bytes, under the 8 of a trailer; N = 127, under
    // one block; and N = 201, one more than the 200 bytes ahead of the trailer.
    const std::vector<Case> cases = {
        {"plain.exe", utilityBytes, "no \"DATA\" trailer"},
        {"tiny.exe", {'D', 'A', 'T', 'A'}, "shorter than a trailer"},
        {"small.exe", concat({utilityBytes, pattern(127, 1), rawTrailer(127)}), "under 128 bytes"},
        {"large.exe", concat({pattern(200, 1), rawTrailer(201)}), "larger than the file"},
    };
    for (const Case &c : cases) {
        writeFile(dir / c.name, c.bytes);
        const Ran r = pack({"info", dir / c.name});
        EXPECT_EQ(r.code, 2) << c.name;
        expectOneLineError(r);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
}

// --- UTILITY must be a Windows program ----------------------------------------------------

TEST_F(PackCli, SwappedArgumentsAreRefusedAndCalledSwapped) {
    const auto before = listing();
    // The database given as UTILITY fails the header check; because the other argument is a
    // Windows program, the message suggests the two were swapped.
    const Ran r = pack({"pack", database, utility, "-o", output});
    EXPECT_EQ(r.code, 2);
    expectOneLineError(r);
    EXPECT_NE(r.err.find("is not a Windows program"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("swapped"), std::string::npos) << r.err;
    EXPECT_EQ(listing(), before);
}

TEST_F(PackCli, UtilityThatIsNotAWindowsProgramIsRefusedSayingWhatItIs) {
    const Bytes program = windowsProgram(6000);
    // 63 bytes is one short of the 0x40 needed to hold e_lfanew.
    const Bytes shortHeader(program.begin(), program.begin() + 63);
    Bytes lfanewWraps = program;  // e_lfanew + 4 wraps a 32-bit sum round to 2
    std::fill(lfanewWraps.begin() + 0x3C, lfanewWraps.begin() + 0x40, 0xFF);
    // The field then reads FE FF FF FF, that is 0xFFFFFFFE.
    lfanewWraps[0x3C] = 0xFE;
    Bytes newExecutable = program;  // a 16-bit Windows program: "NE" where "PE" should be
    newExecutable[0x80] = 'N';
    struct Case {
        const char *name;
        Bytes bytes;
        const char *says;
    };
    // Each case names the part of the message that says what the file is instead: its first bytes,
    // the cut-short length, where e_lfanew points (0x176D is 5997), or the wrong signature.
    const std::vector<Case> cases = {
        {"empty.exe", {}, "it is empty"},
        {"script.exe", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}, "it begins \"#!/bin/s\", not"},
        {"elf.exe", {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0}, "it begins \"\\x7FELF\\x02\\x01\\x01\\x00\""},
        {"lone-m.exe", {'M'}, "not with an \"MZ\" header"},
        {"short-header.exe", shortHeader, "cut short: 63 bytes"},
        {"lfanew-past-end.exe", windowsProgram(6000, 5997), "at 0x176D, beyond its 6000 bytes"},
        {"lfanew-wraps.exe", lfanewWraps, "at 0xFFFFFFFE, beyond"},
        {"ne.exe", newExecutable, "\"NE\\x00\\x00\" at 0x80"},
    };
    for (const Case &c : cases) {
        writeFile(dir / c.name, c.bytes);
        const Ran r = pack({"pack", dir / c.name, database, "-o", output});
        EXPECT_EQ(r.code, 2) << c.name;
        expectOneLineError(r);
        EXPECT_NE(r.err.find("is not a Windows program: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        // The database here is the real sample, so no case should suggest the arguments were
        // swapped.
        EXPECT_EQ(r.err.find("swapped"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(PackCli, PeSignatureEndingTheFileIsAccepted) {
    // 5996 + 4 = 6000: the signature's last byte is the file's last byte, the boundary that must
    // still pass.
    writeFile(utility, windowsProgram(6000, 5996));
    const Ran r = pack({"pack", utility, database, "-o", output});
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(PackCli, DatabaseThatIsAWindowsProgramIsRefused) {
    // The same Windows program given as both arguments is refused on the database side.
    const Ran r = pack({"pack", utility, utility, "-o", output});
    EXPECT_EQ(r.code, 2);
    expectOneLineError(r);
    EXPECT_NE(r.err.find("is a Windows program, not a database"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(output));
}

// --- The output appears whole, beside nothing else ------------------------------------------

TEST_F(PackCli, SuccessLeavesTheOutputAndNoTemporaryFile) {
    // A first pack adds only out.exe, and a second pack over it adds nothing more.
    std::set<std::string> expected = listing();
    ASSERT_EQ(pack({"pack", utility, database, "-o", output}).code, 0);
    expected.insert("out.exe");
    EXPECT_EQ(listing(), expected);
    // Replacing an output leaves nothing either.
    ASSERT_EQ(pack({"pack", utility, database, "-o", output}).code, 0);
    EXPECT_EQ(listing(), expected);
}

TEST_F(PackCli, OutputIsRunnableWhenTheUtilityIsAndNeverReadOnly) {
    // A utility with mode 0750 gives an output with 0750. A read-only 0440 utility gives 0640:
    // owner write is added, and no execute bit appears.
    fs::permissions(utility, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ASSERT_EQ(pack({"pack", utility, database, "-o", output}).code, 0);
    EXPECT_EQ(fs::status(output).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    fs::permissions(utility, fs::perms::owner_read | fs::perms::group_read);
    ASSERT_EQ(pack({"pack", utility, database, "-o", dir / "second.exe"}).code, 0);
    EXPECT_EQ(fs::status(dir / "second.exe").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(PackCli, OutputInAMissingFolderIsRefused) {
    // The message quotes the full output path, and kplx must not create the missing folder.
    const Ran r = pack({"pack", utility, database, "-o", dir / "absent" / "out.exe"});
    EXPECT_EQ(r.code, 2);
    expectOneLineError(r);
    EXPECT_NE(r.err.find("cannot write " + inQuotes(dir / "absent" / "out.exe")), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

}  // namespace
