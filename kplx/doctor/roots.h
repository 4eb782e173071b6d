// Where kplx doctor reads the system from. Facts keep the system's own paths (/dev/ttyUSB0,
// /etc/udev/rules.d/60-kplx.rules); each is read below its root's prefix, "" on the real
// system, so that a test can hand it a fixture tree instead.
#pragma once

#include <string>
#include <vector>

namespace kplx::doctor {

struct DoctorRoots {
    std::string sys;    // before /sys
    std::string dev;    // before /dev
    std::string proc;   // before /proc
    std::string udev;   // before udev's rule folders and its database (/run/udev/data)
    std::string testRoot;   // kTestRootVariable's folder, where it is set

    // The real system. For kplx's own tests only, KPLX_TEST_ONLY_DOCTOR_ROOT=DIR reads udev's
    // files below DIR, and /sys, /dev and /proc below it too where DIR has them; kplx doctor
    // says so on stderr, so that a report made so is never taken for the machine's.
    static DoctorRoots system();
    // Everything below `dir`: a fixture tree.
    static DoctorRoots under(const std::string &dir);
};

// Whether `path` is a folder (following links).
bool isDirectory(const std::string &path);

// udev's rule folders, the first one's files overriding the others' of the same name.
const std::vector<std::string> &udevRuleFolders();

constexpr const char kTestRootVariable[] = "KPLX_TEST_ONLY_DOCTOR_ROOT";

// The folder for a rule the administrator installs.
constexpr const char kLocalRuleFolder[] = "/etc/udev/rules.d";

}  // namespace kplx::doctor
