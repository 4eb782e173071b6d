// kplx job init and kplx job check, run as a user would, with meters from the simulator.
#include "kplx_run.h"

using namespace kplxtest;

namespace {

// Each test starts from two meters with a cable between them, the second meter with serial
// KP000777, and a 4096-byte database at build/meter.db. The init tests expect slots S1 at 0x11 and
// S2 at 0x13 from this setup, because the cable gets no slot.
class JobCommand : public KplxTest {
protected:
    void SetUp() override
    {
        KplxTest::SetUp();
        config("device meter\n"
               "device cable\n"
               "device meter\nserial KP000777\n");
        // The build and jobs folders must exist before any run, so that -o jobs/... can write
        // there and a job in jobs/ can reach ../build/meter.db.
        fs::create_directories(dir / "build");
        fs::create_directories(dir / "jobs");
        database = dir / "build" / "meter.db";
        // CheckRefusesAChangedFileNamingBothHashes rebuilds these bytes with the same
        // pattern(4096, 7) call and flips one bit, so the two calls must stay identical.
        writeFile(database, pattern(4096, 7));
        sha256 = "";
    }

    // kplx run in `cwd` (the job's relative paths are the point).
    Ran kplxIn(const fs::path &cwd, const std::vector<std::string> &args)
    {
        // The lambda captures cwd by value, so the path still exists when the hook runs. If chdir
        // fails, _exit ends at once with a code no test expects, and kplx never runs from the
        // wrong folder.
        inChild = [cwd] {
            if (chdir(cwd.c_str()) != 0)
                _exit(126);
        };
        Ran r = kplx(args);
        // Clears the hook so that a later plain kplx call in the same test does not inherit this
        // folder.
        inChild = nullptr;
        return r;
    }

    fs::path database;
    std::string sha256;
};

// Init runs from dir with paths relative to dir. The job stores the database path relative to its
// own folder, so "build/meter.db" seen from jobs/ becomes "../build/meter.db".
TEST_F(JobCommand, InitWritesAJobThatCheckAccepts)
{
    Ran init = kplxIn(dir, {"job", "init", "--raw", "build/meter.db", "-o", "jobs/wo.toml", "--name", "WO-1187"});
    ASSERT_EQ(0, init.code) << init.err;
    EXPECT_EQ("wrote jobs/wo.toml: job WO-1187, slots S1 at 0x11, S2 at 0x13; check it with: kplx job check jobs/wo.toml\n",
              init.out);
    const std::string job = readText(dir / "jobs" / "wo.toml");
    EXPECT_NE(std::string::npos, job.find("\nfile = \"../build/meter.db\"\n")) << job;   // beside the job, not the caller
    EXPECT_NE(std::string::npos, job.find("\n\"0x11\" = \"S1\"")) << job;
    EXPECT_NE(std::string::npos, job.find("\n\"0x13\" = \"S2\"")) << job;               // the cable has no slot
    EXPECT_NE(std::string::npos, job.find("# KP000777 when this job was written")) << job;

    // Checked from elsewhere, the file is still found beside the job.
    Ran check = kplxIn(dir / "build", {"job", "check", "../jobs/wo.toml"});
    ASSERT_EQ(0, check.code) << check.err;
    EXPECT_EQ(0u, check.out.find("job WO-1187 (../jobs/wo.toml) is good\n")) << check.out;
    EXPECT_NE(std::string::npos, check.out.find("the database itself, a 4096-byte database in 33 blocks")) << check.out;
    EXPECT_NE(std::string::npos, check.out.find("  slots           S1 at 0x11, S2 at 0x13; a meter at any other port is ignored\n"))
        << check.out;
    // Check also lists the command-line options that a load with this job must not repeat, the
    // same ones givenTwice refuses.
    EXPECT_NE(std::string::npos, check.out.find("may not also give FILE, --raw, --port")) << check.out;
}

TEST_F(JobCommand, InitToStdoutMatchesTheFileAndNeverOverwrites)
{
    // Without -o there is no job folder to be relative to, so the path stays as given. The job
    // name defaults to the file's stem, "meter".
    Ran out = kplxIn(dir, {"job", "init", "--raw", "build/meter.db"});
    ASSERT_EQ(0, out.code) << out.err;
    EXPECT_NE(std::string::npos, out.out.find("\nfile = \"build/meter.db\"\n"));
    EXPECT_NE(std::string::npos, out.out.find("\njob = \"meter\"\n")) << "named after the file by default";

    writeText(dir / "jobs" / "kept.toml", "job = \"mine\"\n");
    // An existing target is refused with exit 1, left byte for byte as it was, and nothing goes to
    // stdout.
    Ran again = kplxIn(dir, {"job", "init", "--raw", "build/meter.db", "-o", "jobs/kept.toml"});
    EXPECT_EQ(1, again.code);
    EXPECT_NE(std::string::npos, again.err.find("jobs/kept.toml exists")) << again.err;
    EXPECT_EQ("job = \"mine\"\n", readText(dir / "jobs" / "kept.toml"));
    EXPECT_EQ("", again.out);
}

TEST_F(JobCommand, InitWithoutMetersLeavesSlotsAsAnExample)
{
    // Only the cable is configured here, so no meter gives a slot. The [slots] table is written
    // commented out, and check accepts a job with no slots.
    config("device cable\n");
    Ran r = kplxIn(dir, {"job", "init", "--raw", "build/meter.db", "-o", "jobs/none.toml"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("no slots (any port)")) << r.out;
    const std::string job = readText(dir / "jobs" / "none.toml");
    EXPECT_NE(std::string::npos, job.find("# No meter was attached when this job was written")) << job;
    EXPECT_NE(std::string::npos, job.find("\n# [slots]\n")) << job;
    EXPECT_EQ(0, kplxIn(dir, {"job", "check", "jobs/none.toml"}).code);
}

TEST_F(JobCommand, InitRefusesAFileItCannotLoad)
{
    // Without --raw, the database is taken as a packed utility and fails to load: exit 2, and no
    // job file is made. A bad --name is a usage error, exit 1.
    Ran r = kplxIn(dir, {"job", "init", "build/meter.db", "-o", "jobs/wo.toml"});   // not a packed utility
    EXPECT_EQ(2, r.code);
    EXPECT_NE(std::string::npos, r.err.find("is it a packed utility?")) << r.err;
    EXPECT_FALSE(fs::exists(dir / "jobs" / "wo.toml"));
    r = kplxIn(dir, {"job", "init", "--raw", "build/meter.db", "--name", "WO 1187 "});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("job \"WO 1187 \" has a space at its start or end")) << r.err;
    EXPECT_EQ("", r.out);
}

TEST_F(JobCommand, CheckRefusesAChangedFileNamingBothHashes)
{
    ASSERT_EQ(0, kplxIn(dir, {"job", "init", "--raw", "build/meter.db", "-o", "jobs/wo.toml"}).code);
    Bytes changed = pattern(4096, 7);
    // Flipping one bit of byte 100 is enough to change the SHA-256. The error names the path as
    // the job resolves it and the generated job's line holding sha256.
    changed[100] ^= 1;
    writeFile(database, changed);
    Ran r = kplxIn(dir, {"job", "check", "jobs/wo.toml"});
    EXPECT_EQ(2, r.code);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("'jobs/../build/meter.db' is not the file this job approves: its database's "
                                            "SHA-256 is "))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find(", the job's (jobs/wo.toml:13) is ")) << r.err;
}

TEST_F(JobCommand, CheckListsEveryErrorWithItsLine)
{
    // Both errors come in line order from one run, each prefixed with "kplx: ". The nonexistent
    // m.db is not reported, because errors in the job's own text end the check first.
    writeText(dir / "jobs" / "bad.toml", "job = \"WO-1\"\nfile = \"m.db\"\nsha256 = \"12\"\nretry = 3\n");
    Ran r = kplxIn(dir, {"job", "check", "jobs/bad.toml"});
    EXPECT_EQ(2, r.code);
    EXPECT_EQ("kplx: jobs/bad.toml:3: sha256 must be 64 hex digits (the database's SHA-256, as kplx info shows it), "
              "not \"12\"\nkplx: jobs/bad.toml:4: unknown key \"retry\" (did you mean retries?)\n",
              r.err);
    // A job that cannot be opened gets the same exit 2 as a job with bad contents.
    r = kplxIn(dir, {"job", "check", "jobs/absent.toml"});
    EXPECT_EQ(2, r.code);
    EXPECT_NE(std::string::npos, r.err.find("cannot open jobs/absent.toml")) << r.err;
}

}  // namespace
