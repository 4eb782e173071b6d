// What people read, live on a terminal or a plain line at a time: each meter's PASS, FAIL or
// SKIP (output/wording.h), the lines meant for them, the database's news, and the problems on
// stderr. The live and the plain lines differ in how a line is written and how wide a result is.
#pragma once

#include "kplx/output/sink.h"
#include "kplx/output/wording.h"

#include <cstddef>
#include <string>

namespace kplx {

class PeopleLines : public Sink {
public:
    void say(const std::string &text) override { message(text, false); }
    void complain(const std::string &text) override { message("kplx: " + text, true); }
    void skipped(const MeterReport &report) override;
    void result(const MeterReport &report, const Record &record) override;
    void database(const DatabaseNews &news) override;

protected:
    // `station`: the advice is a station's (a replug loads again); `colour`: PASS green, FAIL red.
    PeopleLines(bool station, bool colour) : station_(station), colour_(colour) {}

    virtual void message(const std::string &text, bool error) = 0;   // a whole line, stdout or stderr
    virtual size_t resultWidth() const { return kResultWidth; }

private:
    ResultStyle style() const { return ResultStyle{station_, colour_, resultWidth()}; }

    bool station_;
    bool colour_;
};

}  // namespace kplx
