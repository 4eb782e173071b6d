// The folders kplx doctor reads the system from: the real ones, or a test's fixture tree.
#include "kplx/doctor/roots.h"

#include <sys/stat.h>

#include <cstdlib>

namespace kplx::doctor {

bool isDirectory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const std::vector<std::string> &udevRuleFolders()
{
    // As udev(7) lists them; /lib/udev is the same folder as /usr/lib/udev on a merged-/usr system.
    static const std::vector<std::string> folders = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                                     "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
                                                     "/lib/udev/rules.d"};
    return folders;
}

DoctorRoots DoctorRoots::under(const std::string &dir)
{
    return DoctorRoots{dir, dir, dir, dir, ""};
}

DoctorRoots DoctorRoots::system()
{
    DoctorRoots roots;
    const char *test = std::getenv(kTestRootVariable);
    if (test == nullptr || *test == '\0')
        return roots;
    const std::string dir = test;
    roots.testRoot = dir;
    roots.udev = dir;
    // Where the tree has none, the system's own: under the FT232R emulator, its /sys and /dev.
    if (isDirectory(dir + "/sys"))
        roots.sys = dir;
    if (isDirectory(dir + "/dev"))
        roots.dev = dir;
    if (isDirectory(dir + "/proc"))
        roots.proc = dir;
    return roots;
}

}  // namespace kplx::doctor
