// The meters where stdout is no terminal that redraws (a pipe, a file, a dumb terminal): a plain
// line per meter at every 10 % and when it starts to wait, the results below as they come, and
// the station's idle line each time it falls idle.
#pragma once

#include "kplx/output/people_lines.h"
#include "kplx/output/progress.h"

namespace kplx {

class PlainLines : public PeopleLines {
public:
    PlainLines(bool station, bool colour, ProgressOutput output = ProgressOutput());

    void fileRead(const FileFacts &file) override { blocks_ = static_cast<uint32_t>(file.blocks); }
    void meterStarted(const std::string &name, const MeterProgress &progress, const MeterIdentity &meter) override;
    void meterEnded(const MeterProgress &progress, const MeterReport &report) override;
    void meterGone(const MeterProgress &progress) override { watch_.remove(progress); }
    void update() override { printSteps(); }
    void finishMeters() override { printSteps(); }
    void idle(const IdleState &state) override { message(state.line, false); }

protected:
    void message(const std::string &text, bool error) override;

private:
    void printSteps();   // every meter's 10 % lines since the last look

    ProgressOutput output_;
    uint32_t blocks_ = 0;
    MeterWatch watch_;
};

}  // namespace kplx
