// --quiet, and --json without --watch: nothing on stdout while meters load; a failure is said
// all the same, on stderr, on one line, as is every problem.
#pragma once

#include "kplx/output/sink.h"

#include <cstdio>

namespace kplx {

class QuietLines : public Sink {
public:
    explicit QuietLines(bool station, std::FILE *err = stderr) : station_(station), err_(err) {}

    void complain(const std::string &text) override;
    void result(const MeterReport &report, const Record &record) override;   // FAIL only
    void database(const DatabaseNews &news) override;                        // its problems only

private:
    bool station_;
    std::FILE *err_;
};

}  // namespace kplx
