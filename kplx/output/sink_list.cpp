// Each step passed on to every sink of a load, in order.
#include "kplx/output/sink_list.h"

namespace kplx {

// tell hands each step to every sink in the order they were added, so their outputs come in that
// order.
void SinkList::fileRead(const FileFacts &file) { tell(&Sink::fileRead, file); }
// This is looped by hand because tell passes its arguments as const, and starting needs a writable
// RunStart. Each sink sees whatever the sinks before it filled in.
void SinkList::starting(RunStart &start)
{
    for (auto &s : sinks_)
        s->starting(start);
}

void SinkList::started(const RunStart &start) { tell(&Sink::started, start); }
void SinkList::refused(int exitCode, const std::string &error) { tell(&Sink::refused, exitCode, error); }
void SinkList::meterStarted(const std::string &name, const MeterProgress &progress, const MeterIdentity &meter)
{
    tell(&Sink::meterStarted, name, progress, meter);
}
void SinkList::meterEnded(const MeterProgress &progress, const MeterReport &report) { tell(&Sink::meterEnded, progress, report); }
void SinkList::meterGone(const MeterProgress &progress) { tell(&Sink::meterGone, progress); }
void SinkList::update() { tell(&Sink::update); }
void SinkList::finishMeters() { tell(&Sink::finishMeters); }
void SinkList::showSlots(const std::vector<std::string> &slots) { tell(&Sink::showSlots, slots); }
void SinkList::meterLeft(const MeterIdentity &meter) { tell(&Sink::meterLeft, meter); }
void SinkList::skipped(const MeterReport &report) { tell(&Sink::skipped, report); }
void SinkList::ignored(const MeterReport &report) { tell(&Sink::ignored, report); }
void SinkList::kept(const MeterReport &report, const Record &record) { tell(&Sink::kept, report, record); }
void SinkList::result(const MeterReport &report, const Record &record) { tell(&Sink::result, report, record); }
void SinkList::namedByError(const Record &record) { tell(&Sink::namedByError, record); }
void SinkList::say(const std::string &text) { tell(&Sink::say, text); }
void SinkList::complain(const std::string &text) { tell(&Sink::complain, text); }
void SinkList::status(const std::string &text) { tell(&Sink::status, text); }
void SinkList::idle(const IdleState &state) { tell(&Sink::idle, state); }
void SinkList::turned(const StationTurn &turn) { tell(&Sink::turned, turn); }
void SinkList::stopping(const std::string &cause, const std::string &text) { tell(&Sink::stopping, cause, text); }
void SinkList::database(const DatabaseNews &news) { tell(&Sink::database, news); }
// Each sender's news goes to `to`. Through poll(claims) that is the list itself, so a database's
// news reaches every sink, the sender among them.
void SinkList::poll(Sink &to, const std::string &claims)
{
    for (auto &s : sinks_)
        s->poll(to, claims);
}
// Like starting, each sink fills in its part of one shared RunEnd before ended() says it. An
// earlier sink's fields are visible to later ones.
void SinkList::closing(RunEnd &end)
{
    for (auto &s : sinks_)
        s->closing(end);
}
void SinkList::ended(const RunEnd &end) { tell(&Sink::ended, end); }

// Opening stops at the first sink that fails, leaving its reason in `error`. The sinks after it
// are never opened, while those before it stay open.
bool SinkList::open(std::string &error)
{
    for (auto &s : sinks_)
        if (!s->open(error))
            return false;
    return true;
}

// The first non-empty backlog line in sink order wins. If no sink is away, the result is "".
std::string SinkList::backlog() const
{
    for (const auto &s : sinks_)
        if (std::string line = s->backlog(); !line.empty())
            return line;
    return "";
}

// The first sink that knows a waiting count answers for the whole list. A count of zero is still
// an answer.
std::optional<size_t> SinkList::recordsWaiting() const
{
    for (const auto &s : sinks_)
        if (std::optional<size_t> waiting = s->recordsWaiting())
            return waiting;
    return std::nullopt;
}

// A single sink that lost a record is enough to report loss for the whole load.
bool SinkList::lostRecords() const
{
    for (const auto &s : sinks_)
        if (s->lostRecords())
            return true;
    return false;
}

}  // namespace kplx
