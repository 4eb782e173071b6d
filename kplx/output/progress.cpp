// Each meter's attempts, phases and 10 % steps, as a view of its progress sees them.
#include "kplx/output/progress.h"

#include <cstdio>

namespace kplx {

std::string phaseWords(MeterPhase phase, uint32_t attempt, uint32_t attempts)
{
    switch (phase) {
    case MeterPhase::checking: return "checking that it is a meter";
    case MeterPhase::askingVersion: return "asking its version";
    case MeterPhase::queued: return "waiting for a transfer slot (--jobs)";
    case MeterPhase::waitingToRetry:
        return "waiting for the meter to fall silent before attempt " + std::to_string(attempt) + " of " +
               std::to_string(attempts);
    case MeterPhase::starting:
    case MeterPhase::loading: break;
    }
    return "";
}


void MeterWatch::add(const std::string &name, const MeterProgress &progress, const MeterIdentity &meter)
{
    Meter m;
    m.name = name;
    m.meter = meter;
    m.progress = &progress;
    m.added = Clock::now();
    m.attemptStart = m.added;
    meters_.push_back(m);
}

void MeterWatch::ended(const MeterProgress &progress, const MeterReport &report)
{
    for (Meter &m : meters_) {
        if (m.progress != &progress)
            continue;
        observe(m, Clock::now());
        if (!succeeded(report.outcome))
            m.failure = "FAIL " + fullMessage(report);
    }
}

void MeterWatch::remove(const MeterProgress &progress)
{
    for (auto it = meters_.begin(); it != meters_.end(); ++it) {
        if (it->progress == &progress) {
            meters_.erase(it);
            return;
        }
    }
}

void MeterWatch::observe(Meter &m, Clock::time_point now)
{
    const uint32_t attempt = m.progress->attempt;
    const MeterPhase phase = m.progress->phase;
    // A wait shorter than the time between two looks is told all the same.
    if (!m.toldSeat && m.progress->waitedForSeat) {
        m.toldSeat = true;
        if (m.phase != MeterPhase::queued && phase != MeterPhase::queued)
            tell(m, MeterPhase::queued);
    }
    if (attempt != m.attempt) {   // a new attempt counts from the start again
        if (m.toldLoading < m.attempt)
            tell(m, MeterPhase::loading);   // the last one came and went between two looks
        m.attempt = attempt;
        m.attemptStart = now;
        m.lastDecile = 0;
        if (phase != MeterPhase::waitingToRetry)
            tell(m, MeterPhase::waitingToRetry);
        if (phase == MeterPhase::loading)
            m.phase = MeterPhase::waitingToRetry;   // so that its loading is told below
    }
    if (phase != m.phase) {
        if (m.phase == MeterPhase::queued)
            m.queuedFor += now - m.queuedSince;
        if (phase == MeterPhase::queued)
            m.queuedSince = now;
        if (phase == MeterPhase::loading)   // its transfer begins now: its rate counts from here
            m.attemptStart = now;
        m.phase = phase;
        m.toldSeat |= phase == MeterPhase::queued;
        tell(m, phase);
    }
    if (!m.ended && m.progress->done) {
        m.ended = true;
        m.end = now;
    }
}

void MeterWatch::tell(Meter &m, MeterPhase phase)
{
    if (phase == MeterPhase::loading)
        m.toldLoading = m.attempt;
    if (tell_ && (phase == MeterPhase::loading || phase == MeterPhase::queued || phase == MeterPhase::waitingToRetry))
        tell_(m, phase);
}

void MeterWatch::look(uint32_t blocks, const Step &step)
{
    const Clock::time_point now = Clock::now();
    for (Meter &m : meters_) {
        observe(m, now);
        const uint32_t sent = m.progress->blocksSent;
        const uint32_t decile = blocks ? static_cast<uint32_t>(uint64_t{sent} * 10 / blocks) : 0;
        // Every 10 % gets its step, however many were passed since the last look.
        while (m.lastDecile < decile) {
            m.lastDecile += 1;
            step(m, m.lastDecile);
        }
    }
}

}  // namespace kplx
