// The job file: what it sets, each error with its key and line, and the rules the load asks it.
#include "kplx/job/job_file.h"
#include "kplx/job/job_rules.h"
#include "kplx/job/new_job.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

using namespace kplx::job;

// Any well-formed 64-digit lower-case hex value works here; the tests use only its form and
// compare hashes against it.
const std::string kHash = "708e601afa85efb967fc3be90b557a04d1d41c9bee93bc0fb4051fd1103c79e7";

std::string minimal() { return "job = \"WO-1187\"\nfile = \"meter.exe\"\nsha256 = \"" + kHash + "\"\n"; }

// Every error line, joined, for messages.
std::string all(const JobRead &r)
{
    // Joins every error into one string, used only as a failure message.
    std::string out;
    for (const std::string &e : r.errors)
        out += e + "\n";
    return out;
}

// The single error of `text`, which must have exactly one.
std::string onlyError(const std::string &text)
{
    // The job is parsed as jobs/wo.toml, so each message starts with that path. EXPECT rather than
    // ASSERT lets a count mismatch return "" without indexing an empty vector, and the caller's
    // comparison then fails with that message.
    const JobRead r = parseJob(text, "jobs/wo.toml");
    EXPECT_EQ(1u, r.errors.size()) << all(r);
    return r.errors.empty() ? "" : r.errors.front();
}

TEST(JobFile, EveryKeyIntoOnePlainValue)
{
    const JobRead r = parseJob(minimal() +
                                   "raw = true\nstation = \"line-3\"\nlatency = 4\nretries = 1\n"
                                   "meter-versions = [\"KPLX Meter V2.*\", \"KPLX Meter V3.0?\"]\n"
                                   "quota = 500\nreload = \"refuse\"\n"
                                   "[slots]\n\"1-2.1\" = \"A1\"\n\"0x00012ab\" = \"A2\"\n",
                               "jobs/wo.toml");
    ASSERT_TRUE(r.ok()) << all(r);
    const JobOptions &j = r.job;
    EXPECT_EQ("WO-1187", j.job.value);
    EXPECT_EQ(1, j.job.line);
    // A relative file is joined to the job's folder, so meter.exe beside jobs/wo.toml becomes
    // jobs/meter.exe.
    EXPECT_EQ("jobs/meter.exe", j.filePath);
    EXPECT_TRUE(j.raw.value);
    EXPECT_EQ(4u, j.latencyMs.value);
    EXPECT_EQ(6, j.latencyMs.line);
    EXPECT_EQ(1u, j.retries.value);
    EXPECT_EQ(2u, j.meterVersions.value.size());
    EXPECT_EQ(500u, j.quota.value);
    EXPECT_EQ(Reload::refuse, j.reload.value);
    ASSERT_EQ(2u, j.slots.value.size());
    EXPECT_EQ("1-2.1", j.slots.value[0].location);
    // Normalising drops leading zeros and upper-cases the hex digits but keeps the "0x" prefix:
    // 0x00012ab becomes 0x12AB.
    EXPECT_EQ("0x12AB", j.slots.value[1].location);   // D2XX's ID in kplx's own form
    EXPECT_EQ(13, j.slots.value[1].line);
}

// An unset key reports isSet() false even where its value field holds something, as reload holds
// allow. Of the shared settings (FILE, --latency, --port), only file is set, so exactly one is
// returned.
TEST(JobFile, UnsetKeysAreUnsetNotDefaults)
{
    const JobRead r = parseJob(minimal(), "wo.toml");
    ASSERT_TRUE(r.ok()) << all(r);
    EXPECT_FALSE(r.job.raw.isSet());
    EXPECT_FALSE(r.job.latencyMs.isSet());
    EXPECT_FALSE(r.job.slots.isSet());
    EXPECT_EQ(Reload::allow, r.job.reload.value);
    EXPECT_EQ("meter.exe", r.job.filePath);   // the job file has no folder
    EXPECT_TRUE(sharedSettings(r.job).size() == 1) << "only file";
}

TEST(JobFile, ErrorsNameTheKeyAndItsLine)
{
    // The message describes the bad value by its kind: a bare number for integers, "the text" for
    // strings, and "the fraction" with six decimals for floats, so 1.5 prints as 1.500000.
    EXPECT_EQ("jobs/wo.toml:5: latency must be a whole number of milliseconds from 1 to 255, not 0",
              onlyError(minimal() + "\nlatency = 0\n"));
    EXPECT_EQ("jobs/wo.toml:4: latency must be a whole number of milliseconds from 1 to 255, not the text \"4\"",
              onlyError(minimal() + "latency = \"4\"\n"));
    EXPECT_EQ("jobs/wo.toml:4: retries must be a whole number from 0 to 100, not the fraction 1.500000",
              onlyError(minimal() + "retries = 1.5\n"));
    EXPECT_EQ("jobs/wo.toml:4: raw must be true or false, not the text \"yes\"", onlyError(minimal() + "raw = \"yes\"\n"));
    EXPECT_EQ("jobs/wo.toml:4: reload must be \"allow\" or \"refuse\", not the text \"deny\"",
              onlyError(minimal() + "reload = \"deny\"\n"));
    EXPECT_EQ("jobs/wo.toml:4: quota must be a whole number of ok loads from 1 to 1000000000, not -3",
              onlyError(minimal() + "quota = -3\n"));
}

TEST(JobFile, ATypoIsAnErrorWithTheNearestKey)
{
    // A near miss names the closest known key. A far one, such as colour, gets the full list of
    // keys instead.
    EXPECT_EQ("jobs/wo.toml:4: unknown key \"retry\" (did you mean retries?)", onlyError(minimal() + "retry = 1\n"));
    EXPECT_EQ("jobs/wo.toml:4: unknown key \"meter_versions\" (did you mean meter-versions?)",
              onlyError(minimal() + "meter_versions = [\"V2*\"]\n"));
    const std::string far = onlyError(minimal() + "colour = \"red\"\n");
    EXPECT_NE(std::string::npos, far.find("a job has job, file, sha256")) << far;
    // A misspelt table is caught too, at its header's line.
    EXPECT_EQ("jobs/wo.toml:5: unknown key \"slot\" (did you mean slots?)",
              onlyError(minimal() + "\n[slot]\n\"1-1\" = \"A1\"\n"));
}

TEST(JobFile, MissingKeysAreNamedAndAWrongOneIsNotAlsoMissing)
{
    // The job key is missing, and its error carries no line because there is none. A sha256 that
    // is present but malformed is reported only as malformed, not as missing too, so there are
    // exactly two errors.
    const JobRead r = parseJob("file = \"m.exe\"\nsha256 = \"abc\"\n", "wo.toml");
    ASSERT_EQ(2u, r.errors.size()) << all(r);
    EXPECT_EQ("wo.toml:2: sha256 must be 64 hex digits (the database's SHA-256, as kplx info shows it), not \"abc\"",
              r.errors[0]);
    EXPECT_EQ(0u, r.errors[1].find("wo.toml: job is missing")) << r.errors[1];
}

TEST(JobFile, EveryErrorAtOnceInLineOrder)
{
    // Three bad values (latency 300 above 255, an empty job, quota 0) give three errors in line
    // order. The good keys between them add none.
    const JobRead r = parseJob("latency = 300\njob = \"\"\nfile = \"m.exe\"\nsha256 = \"" + kHash + "\"\nquota = 0\n",
                               "wo.toml");
    ASSERT_EQ(3u, r.errors.size()) << all(r);
    EXPECT_EQ(0u, r.errors[0].find("wo.toml:1: latency"));
    EXPECT_EQ("wo.toml:2: job is empty", r.errors[1]);
    EXPECT_EQ(0u, r.errors[2].find("wo.toml:5: quota"));
}

TEST(JobFile, NotTomlSaysWhere)
{
    const std::string e = onlyError(minimal() + "\n\nstation = \"line-3\n");
    EXPECT_EQ(0u, e.find("jobs/wo.toml:6: not TOML: ")) << e;
    // A key given twice is TOML's own error, at the second.
    EXPECT_EQ(0u, onlyError(minimal() + "retries = 1\nretries = 2\n").find("jobs/wo.toml:5: not TOML"));
}

TEST(JobFile, NamesThatWouldReadDifferentlyInARecordAreRefused)
{
    EXPECT_NE(std::string::npos, onlyError(minimal() + "station = \"line\\u00073\"\n").find("control character"));
    EXPECT_NE(std::string::npos, onlyError(minimal() + "station = \"line\\\\3\"\n").find("backslash"));
    EXPECT_NE(std::string::npos, onlyError(minimal() + "station = \"line-3 \"\n").find("space at its start or end"));
    EXPECT_NE(std::string::npos, onlyError(minimal() + "station = \"" + std::string(65, 's') + "\"\n").find("at most 64"));
    // 64 characters are fine, however many bytes they take.
    std::string wide;
    // Each "\xC3\xA4" pair is one character of two bytes: 128 bytes but 64 characters, so the
    // limit counts characters.
    for (int i = 0; i < 64; ++i)
        wide += "\xC3\xA4";
    EXPECT_TRUE(parseJob(minimal() + "station = \"" + wide + "\"\n", "wo.toml").ok());
    // A Windows path keeps its backslashes.
    EXPECT_TRUE(parseJob("job = \"a\"\nfile = 'C:\\jobs\\m.exe'\nsha256 = \"" + kHash + "\"\n", "wo.toml").ok());
}

TEST(JobFile, MeterVersionsEachPatternChecked)
{
    const std::string e = onlyError(minimal() + "meter-versions = [\n  \"V2.*\",\n  \"V3.[0-9\",\n]\n");
    EXPECT_EQ(0u, e.find("jobs/wo.toml:6: meter-versions: the pattern \"V3.[0-9\" is not one: ")) << e;
    EXPECT_NE(std::string::npos, onlyError(minimal() + "meter-versions = []\n").find("empty list"));
    EXPECT_NE(std::string::npos, onlyError(minimal() + "meter-versions = \"V2.*\"\n").find("a list of patterns"));
}

TEST(JobFile, SlotsAreLocationsWithNamesOfTheirOwn)
{
    EXPECT_NE(std::string::npos, onlyError(minimal() + "[slots]\n\"COM3\" = \"A1\"\n").find("jobs/wo.toml:5: slots: \"COM3\" is not a USB location"));
    EXPECT_NE(std::string::npos, onlyError(minimal() + "[slots]\n\"1-2.\" = \"A1\"\n").find("not a USB location"));
    // A repeated slot name is reported at its second use and names the line of the first.
    EXPECT_EQ("jobs/wo.toml:6: slots: the slot name \"A1\" is also given at line 5 (each slot needs a name of its own)",
              onlyError(minimal() + "[slots]\n\"1-2.1\" = \"A1\"\n\"1-2.2\" = \"A1\"\n"));
    // The same D2XX location written two ways is one socket.
    EXPECT_EQ("jobs/wo.toml:6: slots: 0x0123 is the same location as line 5",
              onlyError(minimal() + "[slots]\n\"0x123\" = \"A1\"\n\"0x0123\" = \"A2\"\n"));
    EXPECT_NE(std::string::npos, onlyError(minimal() + "[slots]\n").find("no slot"));
    EXPECT_NE(std::string::npos, onlyError(minimal() + "[slots]\n\"1-2.1\" = 1\n").find("must be a name"));
    EXPECT_NE(std::string::npos, onlyError(minimal() + "slots = [\"1-2.1\"]\n").find("slots must be a table"));
}

// sysfs writes no leading zero: "1-02.1" would match no device, and every meter would be
// refused as outside the job's slots.
TEST(JobFile, SlotsWithLeadingZerosAreRefusedWithTheLocationMeant)
{
    // A component with leading zeros is refused, and the message suggests the same numbers without
    // them: 02 becomes 2 and 007 becomes 7.
    EXPECT_EQ("jobs/wo.toml:5: slots: \"1-02.1\" is not a USB location as Linux names it: did you mean \"1-2.1\"?",
              onlyError(minimal() + "[slots]\n\"1-02.1\" = \"A1\"\n"));
    EXPECT_NE(std::string::npos, onlyError(minimal() + "[slots]\n\"01-2\" = \"A1\"\n").find("did you mean \"1-2\"?"));
    EXPECT_NE(std::string::npos, onlyError(minimal() + "[slots]\n\"3-1.007\" = \"A1\"\n").find("did you mean \"3-1.7\"?"));
    // Zeros inside a number, and D2XX's IDs with theirs, are as they should be.
    const JobRead r = parseJob(minimal() + "[slots]\n\"1-10.20\" = \"A1\"\n\"0x01231\" = \"B1\"\n", "wo.toml");
    ASSERT_TRUE(r.ok()) << all(r);
    const JobOptions &j = r.job;
    ASSERT_EQ(2u, j.slots.value.size());
    EXPECT_EQ("1-10.20", j.slots.value[0].location);
    EXPECT_EQ("0x1231", j.slots.value[1].location);
}

TEST(JobFile, TheFileLivesBesideTheJob)
{
    // The join keeps ".." segments unresolved. An absolute file is returned unchanged. A job with
    // no folder leaves the file as given, and a job in / puts it under /.
    EXPECT_EQ("jobs/meter.exe", besideJob("jobs/wo.toml", "meter.exe"));
    EXPECT_EQ("jobs/../build/meter.exe", besideJob("jobs/wo.toml", "../build/meter.exe"));
    EXPECT_EQ("/srv/meter.exe", besideJob("jobs/wo.toml", "/srv/meter.exe"));
    EXPECT_EQ("meter.exe", besideJob("wo.toml", "meter.exe"));
    EXPECT_EQ("/meter.exe", besideJob("/wo.toml", "meter.exe"));
}

TEST(JobFile, LocationsInKplxsOwnForm)
{
    EXPECT_EQ("1-2.1", normalLocation("1-2.1"));
    EXPECT_EQ("3-11", normalLocation("3-11"));
    EXPECT_EQ("0x1231", normalLocation("0X00001231"));
    EXPECT_EQ("0xABC", normalLocation("0xabc"));
    // An empty result means the text is no location in either form.
    for (const char *bad : {"", "1", "-2", "1-", "1-2..3", "1-2.a", "0x", "0x123456789", "0xG1", "usb1-2"})
        EXPECT_EQ("", normalLocation(bad)) << bad;
}

// The pure checks the load makes of each file and meter.
class JobRules : public ::testing::Test {
protected:
    JobOptions parsed(const std::string &text)
    {
        // A parse failure is reported but the job is still returned, so the rule checks run on
        // whatever was parsed.
        const JobRead r = parseJob(text, "wo.toml");
        EXPECT_TRUE(r.ok()) << all(r);
        return r.job;
    }
};

TEST_F(JobRules, AnotherFileIsRefusedNamingBothHashes)
{
    const JobOptions j = parsed(minimal());
    EXPECT_TRUE(fileMatchesJob(j, "'meter.exe'", kHash).matches);
    const std::string other(64, 'f');
    const FileVerdict v = fileMatchesJob(j, "'meter.exe'", other);
    EXPECT_FALSE(v.matches);
    // The label is put into the message exactly as passed, quotes included. The job's hash is
    // cited with its line, wo.toml:3.
    EXPECT_EQ("'meter.exe' is not the file this job approves: its database's SHA-256 is " + other + ", the job's (wo.toml:3) is " + kHash,
              v.message);
    // Upper-case digits in the job are the same hash.
    std::string upper = kHash;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(fileMatchesJob(parsed("job = \"a\"\nfile = \"m\"\nsha256 = \"" + upper + "\"\n"), "m", kHash).matches);
}

TEST_F(JobRules, VersionsAllowed)
{
    const JobOptions any = parsed(minimal());
    // Without meter-versions, any version is allowed, even from a meter that gave none. With a
    // list, * matches any rest (V2.10), and a pattern with no wildcard must match exactly.
    EXPECT_TRUE(versionAllowed(any, std::string("anything")));
    EXPECT_TRUE(versionAllowed(any, std::nullopt));
    const JobOptions v2 = parsed(minimal() + "meter-versions = [\"KPLX Meter V2.*\", \"KPLX Meter V3.00\"]\n");
    EXPECT_TRUE(versionAllowed(v2, std::string("KPLX Meter V2.10")));
    EXPECT_TRUE(versionAllowed(v2, std::string("KPLX Meter V3.00")));
    EXPECT_FALSE(versionAllowed(v2, std::string("KPLX Meter V3.01")));
    EXPECT_FALSE(versionAllowed(v2, std::nullopt));   // a meter that did not answer is not shown to be allowed
}

TEST_F(JobRules, SlotOfALocation)
{
    const JobOptions j = parsed(minimal() + "[slots]\n\"1-2.1\" = \"A1\"\n\"0x1231\" = \"B1\"\n");
    EXPECT_EQ("A1", slotOf(j, "1-2.1").value_or("?"));
    EXPECT_EQ("B1", slotOf(j, "0x1231").value_or("?"));
    // The location asked for is normalised before the lookup, so 0x01231 finds the slot written
    // 0x1231. Matching is whole-string: 1-2 and 1-2.10 find nothing.
    EXPECT_EQ("B1", slotOf(j, "0x01231").value_or("?"));
    EXPECT_FALSE(slotOf(j, "1-2.10"));   // not a prefix match
    EXPECT_FALSE(slotOf(j, "1-2"));
    EXPECT_FALSE(slotOf(j, ""));
    EXPECT_FALSE(slotOf(parsed(minimal()), "1-2.1"));
}

TEST_F(JobRules, AnOptionGivenTwiceNamesBoth)
{
    const JobOptions j = parsed(minimal() + "latency = 4\n[slots]\n\"1-1\" = \"A\"\n");
    EXPECT_FALSE(givenTwice(j, {"--retries", "--json", "--log"}));
    // Only the options the job sets count. --retries is not set, so it passes. --port clashes
    // because the job has [slots]. The message cites the job's line for the key.
    EXPECT_EQ("--latency is given on the command line and set by the job (wo.toml:4: latency); give it in one place",
              givenTwice(j, {"--json", "--latency"}).value_or(""));
    EXPECT_EQ("FILE is given on the command line and set by the job (wo.toml:2: file); give it in one place",
              givenTwice(j, {"FILE"}).value_or(""));
    EXPECT_TRUE(givenTwice(j, {"--port"}));
    std::vector<std::string> options;
    for (const SharedSetting &s : sharedSettings(j))
        options.push_back(s.option);
    // Settings come in a fixed order, FILE, --latency, --port, and only those the job sets.
    EXPECT_EQ((std::vector<std::string>{"FILE", "--latency", "--port"}), options);
}

TEST(NewJob, SlotsNamedInLocationOrder)
{
    const std::vector<AttachedMeter> meters = {{"1-2.10", "C"}, {"0x5", "D"}, {"1-2.9", "B"}, {"1-1", "A"}, {"2-1", "E"}};
    // Slots are numbered by sorted location but returned in input order. Sorting compares numbers,
    // so 1-2.9 (S2) comes before 1-2.10 (S3), and the D2XX ID 0x5 sorts after every sysfs form
    // (S5): 1-1 S1, 1-2.9 S2, 1-2.10 S3, 2-1 S4, 0x5 S5.
    EXPECT_EQ((std::vector<std::string>{"S3", "S5", "S2", "S1", "S4"}), slotNames(meters));
}

TEST(NewJob, TextIsAJobWithEveryKeyExplained)
{
    NewJob n;
    n.name = "WO \"7\"";
    n.file = "../build/m\\x.exe";
    n.sha256 = kHash;
    n.databaseBytes = 70085;
    n.meters = {{"1-2.2", "KP000002"}, {"1-2.1", ""}};
    // The name's quotes and the file's backslash must survive escaping in newJobText and come back
    // unchanged from parseJob.
    const std::string text = newJobText(n);
    const JobRead r = parseJob(text, "jobs/wo.toml");
    ASSERT_TRUE(r.ok()) << all(r) << text;
    EXPECT_EQ("WO \"7\"", r.job.job.value);
    EXPECT_EQ("../build/m\\x.exe", r.job.file.value);
    EXPECT_EQ("S1", slotOf(r.job, "1-2.1").value_or("?"));
    EXPECT_EQ("S2", slotOf(r.job, "1-2.2").value_or("?"));
    for (const char *key : {"# station = ", "# latency = ", "# retries = ", "# meter-versions = ", "# quota = "})
        EXPECT_NE(std::string::npos, text.find(key)) << key;
    // Taking the # away gives a job that is still good.
    std::string uncommented = text;
    for (const char *key : {"station", "latency", "retries", "meter-versions", "quota"}) {
        const size_t at = uncommented.find(std::string("# ") + key + " = ");
        // The "# " removed is exactly two characters. Each key must be found first: erase at npos
        // would throw std::out_of_range.
        uncommented.erase(at, 2);
    }
    const JobRead set = parseJob(uncommented, "jobs/wo.toml");
    EXPECT_TRUE(set.ok()) << all(set);
    // The commented-out examples are themselves valid values, quota's being 500.
    EXPECT_EQ(500u, set.job.quota.value);
}

}  // namespace
