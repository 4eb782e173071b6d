// kplx's commands, one file each in this folder (kplx/README.md says how to add one). A command
// adds its subcommand to the app, with its options and its help, and hands back what runs it once
// the command line is parsed; main.cpp keeps the table of commands and runs the one given.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <string>

namespace kplx {

struct Command {
    CLI::App *sub = nullptr;       // the subcommand, as the command defined it
    std::function<int()> run;      // runs it with what was parsed; the exit code
};

// A command that cannot go on: its message on stderr, its exit code back.
inline int commandFailure(int code, const std::string &message)
{
    std::fprintf(stderr, "kplx: %s\n", message.c_str());
    return code;
}

// kplx station run FILE: the station a station file describes, and its exit code.
int runStationFile(const std::string &path);

Command defineLoad(CLI::App &app);
Command defineList(CLI::App &app);
Command defineInfo(CLI::App &app);
Command definePack(CLI::App &app);
Command defineJob(CLI::App &app);
Command defineStation(CLI::App &app);
Command defineReport(CLI::App &app);
Command defineBoard(CLI::App &app);
Command defineLog(CLI::App &app);
Command defineDoctor(CLI::App &app);
#if defined(_WIN32)
Command defineService(CLI::App &app);      // Windows only: the station as a Windows service
#endif
Command defineCompletion(CLI::App &app);   // made from the whole app: defined last

}  // namespace kplx
