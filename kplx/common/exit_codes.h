// kplx's exit codes, as each command's --help, the man page and the README list them.
#pragma once

namespace kplx {

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,            // the command line; several meters (or a meter and an unchecked
                               // candidate) attached and none chosen
    kExitFile = 2,             // unreadable, not a regular file, too large, no trailer, under 128 bytes,
                               // size beyond the file; pack: a utility that is not a PE image
    kExitNoMeter = 3,          // no meter attached, a named serial or port absent, --wait ran out,
                               // fewer than --expect, not a meter, or a device that could not be checked
    kExitPort = 4,             // the port cannot be opened or configured, is held elsewhere, or its
                               // serial number is shared
    kExitHandshake = 5,        // no ACK: NAK, another reply or silence
    kExitEndNotConfirmed = 6,  // the meter did not confirm "END"
    kExitUnplugged = 7,        // the meter was unplugged during the transfer
    kExitSomeFailed = 8,       // several meters and not all succeeded
    kExitJobRefusal = 9,       // the job file (--job) refused a meter: its version, loaded already, or
                               // its quota reached; several meters: those refusals and no other failure
    kExitDatabase = 10,        // the plant's database cannot be used, or records were not stored
    kExitInterrupted = 130,    // Ctrl-C, SIGTERM, SIGHUP, the console closed
};

}  // namespace kplx
