// A load's sinks as one: each step told to every sink in the order they were added, which is the
// order their output comes in (the log before the database, the screen before the document).
#pragma once

#include "kplx/output/sink.h"

#include <memory>
#include <vector>

namespace kplx {

class SinkList : public Sink {
public:
    void add(std::unique_ptr<Sink> sink) { sinks_.push_back(std::move(sink)); }
    const std::vector<std::unique_ptr<Sink>> &members() const { return sinks_; }

    void poll(const std::string &claims) { poll(*this, claims); }

    void fileRead(const FileFacts &file) override;
    bool open(std::string &error) override;   // stops at the first that cannot
    void starting(RunStart &start) override;
    void started(const RunStart &start) override;
    void refused(int exitCode, const std::string &error) override;
    void meterStarted(const std::string &name, const MeterProgress &progress, const MeterIdentity &meter) override;
    void meterEnded(const MeterProgress &progress, const MeterReport &report) override;
    void meterGone(const MeterProgress &progress) override;
    void update() override;
    void finishMeters() override;
    void showSlots(const std::vector<std::string> &slots) override;
    void meterLeft(const MeterIdentity &meter) override;
    void skipped(const MeterReport &report) override;
    void ignored(const MeterReport &report) override;
    void kept(const MeterReport &report, const Record &record) override;
    void result(const MeterReport &report, const Record &record) override;
    void namedByError(const Record &record) override;
    void say(const std::string &text) override;
    void complain(const std::string &text) override;
    void status(const std::string &text) override;
    void idle(const IdleState &state) override;
    void turned(const StationTurn &turn) override;
    void stopping(const std::string &cause, const std::string &text) override;
    void database(const DatabaseNews &news) override;
    void poll(Sink &to, const std::string &claims) override;
    std::string backlog() const override;
    std::optional<size_t> recordsWaiting() const override;
    bool lostRecords() const override;
    void closing(RunEnd &end) override;
    void ended(const RunEnd &end) override;

private:
    // `step` told to every sink, with the same arguments.
    template <typename... Params, typename... Args>
    void tell(void (Sink::*step)(Params...), const Args &...args)
    {
        for (auto &s : sinks_)
            ((*s).*step)(args...);
    }

    std::vector<std::unique_ptr<Sink>> sinks_;
};

}  // namespace kplx
