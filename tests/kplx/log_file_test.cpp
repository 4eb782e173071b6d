// The pieces of kplx's load log: the database's SHA-256, and a file that several processes
// append whole lines to at once.
#include "kplx/platform/append_file.h"
#include "kplx/platform/host_clock.h"
#include "kplx/platform/sha256.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using kplx::platform::AppendFile;

namespace {

TEST(Sha256, KnownDigests)
{
    // FIPS 180-2's examples.
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", kplx::platform::sha256Hex(nullptr, 0));
    const std::string abc = "abc";
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
              kplx::platform::sha256Hex(reinterpret_cast<const uint8_t *>(abc.data()), abc.size()));
}

TEST(StationClock, TimestampIsUtcWithMilliseconds)
{
    EXPECT_TRUE(std::regex_match(kplx::platform::utcTimestamp(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

class AppendLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/kplx-log-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(AppendLog, LinesFromProcessesWritingAtOnceStayWhole)
{
    const std::string path = (dir / "bench.jsonl").string();
    constexpr int kProcesses = 4, kLines = 200;
    for (int p = 0; p < kProcesses; ++p) {
        if (fork() == 0) {
            AppendFile log;
            std::string error;
            if (!log.open(path, error))
                _exit(1);
            // Lines longer than a pipe's atomic size, so that only the append makes them whole.
            const std::string filler(5000, static_cast<char>('a' + p));
            for (int i = 0; i < kLines; ++i)
                if (!log.append(std::to_string(p) + " " + std::to_string(i) + " " + filler + "\n", error))
                    _exit(2);
            _exit(0);
        }
    }
    for (int p = 0; p < kProcesses; ++p) {
        int status = 0;
        wait(&status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::ifstream in(path);
    std::map<int, int> next;
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        int p = -1, i = -1;
        char filler[5001] = {};
        ASSERT_EQ(3, std::sscanf(line.c_str(), "%d %d %5000s", &p, &i, filler)) << line.substr(0, 40);
        ASSERT_EQ(std::string(5000, static_cast<char>('a' + p)), filler);
        EXPECT_EQ(next[p]++, i);   // each process's lines in its own order
    }
    EXPECT_EQ(kProcesses * kLines, count);
}

// Appends numbered records of `size` bytes (newline included) under a file-size limit of
// `limitBytes` (none: 0) in a process of its own; returns its exit code, and in `errors` what
// each failed append said.
int appendInChild(const std::string &path, const std::string &tag, int records, size_t size, rlim_t limitBytes,
                  const std::string &errors)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (limitBytes > 0) {
            // A full disk, for this process: writes stop at the limit (EFBIG, no SIGXFSZ).
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{limitBytes, limitBytes};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(3);
        }
        AppendFile log;
        std::string error;
        if (!log.open(path, error))
            _exit(1);
        std::ofstream said(errors);
        for (int i = 0; i < records; ++i) {
            std::string line = tag + " " + std::to_string(i) + " ";
            line += std::string(size - line.size() - 1, tag[0]) + "\n";
            if (!log.append(line, error))
                said << error << std::endl;   // flushed: the child ends with _exit
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every line of the file is a whole record, as appendInChild writes them, of its tag's size;
// how many each tag has.
std::map<std::string, int> wholeRecords(const std::string &path, const std::map<std::string, size_t> &sizes)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, int> count;
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the file ends in a fragment: ..."
                                                      << text.substr(text.size() > 40 ? text.size() - 40 : 0);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::string tag = line.substr(0, line.find(' '));
        if (sizes.count(tag) == 0) {
            ADD_FAILURE() << "not a record: " << line.substr(0, 60);
            continue;
        }
        EXPECT_EQ(sizes.at(tag) - 1, line.size()) << line.substr(0, 60);
        EXPECT_EQ(std::string::npos, line.find_first_not_of(tag[0], line.find(' ', tag.size() + 1) + 1))
            << line.substr(0, 60);
        ++count[tag];
    }
    return count;
}

TEST_F(AppendLog, RecordThatDoesNotFitIsCutOffWholeAndSaidToBeLost)
{
    const std::string path = (dir / "full.jsonl").string(), errors = (dir / "errors.txt").string();
    // Room for six records of 300 bytes and part of a seventh.
    ASSERT_EQ(0, appendInChild(path, "A", 10, 300, 2000, errors));
    EXPECT_EQ((std::map<std::string, int>{{"A", 6}}), wholeRecords(path, {{"A", 300}, {"B", 300}}));
    std::ifstream said(errors);
    std::string first;
    std::getline(said, first);
    EXPECT_NE(std::string::npos, first.find("the record was not kept")) << first;
    EXPECT_NE(std::string::npos, first.find("200 of its 300 bytes")) << first;
    // The next writer, with room, starts on a line of its own.
    ASSERT_EQ(0, appendInChild(path, "B", 1, 300, 0, errors));
    EXPECT_EQ((std::map<std::string, int>{{"A", 6}, {"B", 1}}), wholeRecords(path, {{"A", 300}, {"B", 300}}));
}

TEST_F(AppendLog, WriterThatRunsOutOfRoomTearsNoLineOfAnotherWritingAtOnce)
{
    // A, under a file-size limit, meets it mid-record while B goes on appending: A's part of a
    // record is cut off again, under the lock, before B's next record lands behind it.
    for (int round = 0; round < 5; ++round) {
        const std::string path = (dir / ("shared" + std::to_string(round) + ".jsonl")).string();
        pid_t b = fork();
        if (b == 0)
            _exit(appendInChild(path, "B", 400, 100, 0, (dir / "b.txt").string()));
        EXPECT_EQ(0, appendInChild(path, "A", 100, 3000, 90000, (dir / "a.txt").string()));
        int status = 0;
        waitpid(b, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::map<std::string, int> records = wholeRecords(path, {{"A", 3000}, {"B", 100}});
        EXPECT_EQ(400, records.count("B") ? records.at("B") : 0);
    }
}

// Whether a writer through an open file of its own would have to wait for the lock.
bool lockedForAnotherOpenFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool asked = fd >= 0 && fcntl(fd, F_OFD_GETLK, &probe) == 0;
    if (fd >= 0)
        ::close(fd);
    return asked && probe.l_type != F_UNLCK;
}

// The load's thread holds the lock while the database sender, in the same process, opens and
// closes the log: the lock must stay, and keep out another writer of this process too.
TEST_F(AppendLog, TheLockIsTheOpenFilesNotTheProcesss)
{
    const std::string path = (dir / "bench.jsonl").string();
    AppendFile log;
    std::string error;
    ASSERT_TRUE(log.open(path, error)) << error;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        kplx::platform::FileLock held(fd);
        ASSERT_EQ(0, held.error());
        EXPECT_TRUE(lockedForAnotherOpenFile(path));
        ::close(::open(path.c_str(), O_RDONLY | O_CLOEXEC));   // the sender's own descriptor, closed
        EXPECT_TRUE(lockedForAnotherOpenFile(path));
    }
    EXPECT_FALSE(lockedForAnotherOpenFile(path));
    ::close(fd);
    ASSERT_TRUE(log.append("a whole line\n", error)) << error;   // and the writer takes it in turn
}

TEST_F(AppendLog, ARunRefusesWhatItCannotAppendTo)
{
    AppendFile log;
    std::string error;
    EXPECT_FALSE(log.open((dir / "no" / "such" / "folder.jsonl").string(), error));
    EXPECT_NE(std::string::npos, error.find("cannot open")) << error;
    EXPECT_FALSE(log.open(dir.string(), error));   // a directory
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    EXPECT_FALSE(log.open(fifo.string(), error));   // and does not block on it
    if (geteuid() != 0) {
        const fs::path readOnly = dir / "ro.jsonl";
        std::ofstream(readOnly).put('\n');
        fs::permissions(readOnly, fs::perms::owner_read);
        EXPECT_FALSE(log.open(readOnly.string(), error));
    }
}

}  // namespace
