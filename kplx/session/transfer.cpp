// One meter's transfer step by step, its retries after silence, and the bridge's latency timer.
#include "kplx/session/transfer.h"

#include "core/frame.h"
#include "core/replies.h"
#include "core/steps.h"
#include "kplx/common/reply_bytes.h"

#include <chrono>

namespace kplx {

namespace {

using core::Step;

constexpr char kInterruptedBeforeTransfer[] = "interrupted before the transfer began";
constexpr char kUnpluggedBeforeTransfer[] = "the meter was unplugged before the first block";

struct Attempt {
    Outcome outcome = Outcome::ok;
    std::string message;
    uint32_t framesSent = 0;
};

class Transfer {
public:
    Transfer(link::MeterLink &link, const core::DatabaseView &database, MeterProgress &progress,
             const StopRequest &stop)
        : link_(link), db_(database), progress_(progress), stop_(stop),
          stepCount_(core::stepCount(database.blockCount())), blocks_(static_cast<uint32_t>(database.dataFrames()))
    {
    }

    Attempt run()
    {
        Attempt a;
        progress_.blocksSent = 0;
        progress_.phase = MeterPhase::loading;
        if (!prepare(a))
            return a;

        for (int step = 0; step < stepCount_; ++step) {
            // At step 0 this is the last look before "DATABASE": a stop asked for by now sends nothing.
            if (stop_.stop)
                return interrupted(a, step);
            // Left-over bytes (a meter that answered twice) must not pass for this reply. What
            // the host holds is dropped without a USB request, which would cost a round trip a
            // frame. A byte still in the chip is left there, and it can pass for this reply only
            // if the meter sent it after its ACK to the last frame had left the chip: the
            // packet that took the ACK took every byte the chip held then, and this frame is
            // written only once that ACK has been read.
            // Bytes the host could not drop could pass for the reply: then nothing is sent.
            link::Status dropped = link_.dropReceived();
            if (dropped == link::Status::gone)
                return unplugged(a, step);
            if (dropped != link::Status::ok)
                return portError(a, "cannot send " + stepName(step) + ": " + link_.detail());

            uint8_t payload[core::kMaxStepPayload];
            uint8_t frame[core::kMaxFrameSize];
            size_t size = core::buildFrame(payload, core::stepPayload(db_, step, payload), frame);
            link::Status st = link_.write(frame, size);
            if (st == link::Status::gone)
                return unplugged(a, step);
            if (st != link::Status::ok)
                return portError(a, "cannot send " + stepName(step) + ": " + link_.detail());
            a.framesSent += 1;

            Step kind = core::stepAt(step, stepCount_);
            uint8_t reply[core::kReplyBufferSize] = {};
            size_t received = 0;
            std::string readFailure;
            link::Status waited = collectReply(reply, core::replyLength(kind), received, readFailure);
            if (waited == link::Status::gone)
                return unplugged(a, step);
            if (waited == link::Status::cancelled) {
                a.outcome = Outcome::interrupted;
                a.message = "interrupted: gave up waiting for the reply to " + stepName(step);
                return a;
            }
            if (waited != link::Status::ok)
                return portError(a, "cannot read the reply to " + stepName(step) + ": " + readFailure);

            if (kind == Step::end) {
                if (!core::endConfirmed(reply)) {
                    a.outcome = Outcome::endNotConfirmed;
                    a.message = "the meter did not confirm the end of the database (" +
                                (received ? "it answered " + replyBytes(reply, received) : std::string("no answer")) + ")";
                }
                return a;
            }
            if (!core::acknowledged(reply)) {
                a.outcome = received == 0 ? Outcome::silent : reply[0] == core::kNak ? Outcome::nak : Outcome::badReply;
                a.message = handshakeMessage(step, reply, received);
                return a;
            }
            if (kind == Step::block)
                progress_.blocksSent = static_cast<uint32_t>(step);
        }
        return a;
    }

    // Why a purge was refused, from the first attempt it was ("" when every one was done).
    const std::string &purgeProblem() const { return purgeProblem_; }

private:
    // Step -1: nothing is sent. The one purge of the transfer, as the utility starts one:
    // what the meter said before (to an earlier attempt, or at all) leaves chip and host.
    // False, with `a` saying why, when the transfer cannot begin.
    bool prepare(Attempt &a)
    {
        // A refused purge does not stop the load: what the host holds is dropped before each
        // frame anyway, and only a byte left in the chip could pass for a reply. It is said on
        // the meter's lines and in its record, so a load that then fails can be judged.
        link::Status purged = link_.purgeReceive();
        if (purged == link::Status::gone) {
            unplugged(a, 0);
            return false;
        }
        if (purged != link::Status::ok && purgeProblem_.empty())
            purgeProblem_ = "the bridge's buffers could not be purged before the transfer (" + link_.detail() +
                            "): a byte the meter sent earlier could be taken for a reply";
        // Without its timeouts D2XX's FT_Read returns only when bytes come: a silent meter
        // would hold the load for ever. So a refusal is the port's set-up failing, and nothing
        // is sent.
        link::Status timed = link_.setTimeouts(core::kTransferReadTimeoutMs, core::kTransferWriteTimeoutMs);
        if (timed == link::Status::gone) {
            unplugged(a, 0);
            return false;
        }
        if (timed != link::Status::ok) {
            a.outcome = Outcome::portError;
            a.message = "the port cannot be set up: " + link_.detail();
            return false;
        }
        return true;
    }

    // Reads into the start of `reply` until something arrives or two reads come back empty.
    // Gone when the meter is; cancelled when the wait was given up (abandon). A failed read
    // counts as an empty one, but when nothing came the failure, not a silent meter, is why:
    // failed, with `failure` in the library's words.
    link::Status collectReply(uint8_t *reply, size_t length, size_t &received, std::string &failure)
    {
        core::ReplyWait wait;
        link_.cancelReadsWhen(&stop_.abandon);
        link::Status result = link::Status::ok;
        while (!wait.finished()) {
            size_t got = 0;
            link::Status st = link_.read(reply, length, got);
            if (st == link::Status::gone || st == link::Status::cancelled) {
                result = st;
                break;
            }
            if (st != link::Status::ok)
                failure = link_.detail();
            wait.record(st == link::Status::ok ? got : 0);
        }
        link_.cancelReadsWhen(nullptr);
        received = wait.total < length ? wait.total : length;
        if (result == link::Status::ok && received == 0 && !failure.empty())
            result = link::Status::failed;
        return result;
    }

    std::string stepName(int step) const
    {
        switch (core::stepAt(step, stepCount_)) {
        case Step::setup: return "the set-up";
        case Step::database: return "the DATABASE command";
        case Step::end: return "END";
        case Step::block: break;
        }
        return "block " + std::to_string(step) + " of " + std::to_string(blocks_);
    }

    std::string handshakeMessage(int step, const uint8_t *reply, size_t received) const
    {
        if (received == 0)
            return "the meter stopped answering at " + stepName(step) + " (nothing in two read timeouts of " +
                   std::to_string(core::kTransferReadTimeoutMs / 1000) + " s)";
        if (reply[0] == core::kNak)
            return "the meter answered " + replyByte(reply[0]) + " to " + stepName(step);
        return "the meter answered " + replyByte(reply[0]) + " instead of " + replyByte(0x06) + " to " + stepName(step);
    }

    Attempt &portError(Attempt &a, std::string message)
    {
        a.outcome = Outcome::portError;
        a.message = std::move(message);
        return a;
    }

    Attempt &unplugged(Attempt &a, int step)
    {
        a.outcome = Outcome::unplugged;
        a.message = step <= 0 ? std::string(kUnpluggedBeforeTransfer)
                              : "the meter was unplugged at " + stepName(step);
        return a;
    }

    Attempt &interrupted(Attempt &a, int step)
    {
        a.outcome = Outcome::interrupted;
        a.message = step == 0 ? std::string(kInterruptedBeforeTransfer)
                              : "interrupted at block " + std::to_string(progress_.blocksSent.load()) + " of " +
                                    std::to_string(blocks_);
        return a;
    }

    link::MeterLink &link_;
    const core::DatabaseView &db_;
    MeterProgress &progress_;
    const StopRequest &stop_;
    int stepCount_;
    uint32_t blocks_;
    std::string purgeProblem_;
};

// A failure here is not an error: the transfer goes on at the bridge's own pace. Nothing is
// changed that cannot be put back, so without a readable latency timer it is left alone. A
// meter gone is another matter: `gone` says so, and nothing is sent to it.
TuningReport tune(link::MeterLink &link, const Tuning &want, bool &gone)
{
    TuningReport r;
    uint8_t found = 0;
    link::Status st = link.getLatencyTimer(found);
    if (st != link::Status::ok) {
        r.problem = "the latency timer cannot be read: " + link.detail();
    } else {
        r.latencyFoundMs = r.latencyMs = found;
        if (found != want.latencyMs) {
            st = link.setLatencyTimer(want.latencyMs);
            if (st == link::Status::ok)
                r.latencyMs = want.latencyMs;
            else
                r.problem = "the latency timer cannot be set: " + link.detail();
        }
    }
    gone = st == link::Status::gone;
    return r;
}

// Puts back the latency timer found at open.
void restore(link::MeterLink &link, TuningReport &r)
{
    if (r.latencyMs != r.latencyFoundMs && link.setLatencyTimer(static_cast<uint8_t>(r.latencyFoundMs)) != link::Status::ok)
        r.restored = false;
}

bool retryable(Outcome outcome) { return isHandshake(outcome) || outcome == Outcome::endNotConfirmed; }

// How long the meter may keep talking after a failed attempt before kplx gives up on it.
constexpr int kMaxSilenceReads = 5;

enum class Silence { reached, stopped, gone, failed, endless };

// Before another attempt: the meter may still be answering the broken frame, committing what
// it had, or waiting for the rest of a frame; "DATABASE" sent into that would be misread or
// swallowed. So read, dropping what comes, until one whole read timeout passes without a byte.
// A stop ends the wait at once: no other attempt follows.
Silence waitForSilence(link::MeterLink &link, const StopRequest &stop, std::string &why)
{
    link.cancelReadsWhen(&stop.stop);
    Silence result = Silence::endless;
    for (int reads = 0; reads < kMaxSilenceReads && result == Silence::endless; ++reads) {
        uint8_t dropped[64];
        size_t got = 0;
        link::Status st = link.read(dropped, sizeof dropped, got);
        if (st == link::Status::ok && got == 0)
            result = Silence::reached;
        else if (st == link::Status::cancelled)
            result = Silence::stopped;
        else if (st == link::Status::gone)
            result = Silence::gone;
        else if (st != link::Status::ok) {
            why = link.detail();
            result = Silence::failed;
        }
    }
    link.cancelReadsWhen(nullptr);
    if (result == Silence::endless)
        why = "the meter kept sending for " + std::to_string(kMaxSilenceReads * core::kTransferReadTimeoutMs / 1000) + " s";
    return result;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

MeterReport loadMeter(link::MeterLink &link, const core::DatabaseView &database,
                      const SessionOptions &options, MeterProgress &progress, const StopRequest &stop,
                      const AttemptNotice &notice)
{
    const auto started = std::chrono::steady_clock::now();
    MeterReport report;
    if (stop.stop) {
        // Nothing touched: not even the bridge's settings.
        report.outcome = Outcome::interrupted;
        report.message = kInterruptedBeforeTransfer;
        progress.done = true;
        return report;
    }
    report.tuned = true;
    bool gone = false;
    report.tuning = tune(link, options.tuning, gone);
    if (gone) {
        report.outcome = Outcome::unplugged;
        report.message = kUnpluggedBeforeTransfer;
        report.seconds = secondsSince(started);
        progress.done = true;
        return report;
    }

    Transfer transfer(link, database, progress, stop);
    const unsigned allowed = options.retries + 1;
    progress.attempts = allowed;
    Attempt last;
    for (unsigned attempt = 1; attempt <= allowed; ++attempt) {
        if (attempt > 1) {
            if (notice)
                notice("attempt " + std::to_string(attempt - 1) + " of " + std::to_string(allowed) + " failed: " +
                       last.message + "; starting again from DATABASE once the meter has been silent for " +
                       std::to_string(core::kTransferReadTimeoutMs / 1000) + " s");
            progress.blocksSent = 0;
            progress.attempt = attempt;
            progress.phase = MeterPhase::waitingToRetry;
            std::string why;
            Silence silence = waitForSilence(link, stop, why);
            const std::string before = " before attempt " + std::to_string(attempt) + " (attempt " +
                                       std::to_string(attempt - 1) + ": " + last.message + ")";
            if (silence == Silence::gone) {
                last.outcome = Outcome::unplugged;
                last.message = "the meter was unplugged" + before;
                break;
            }
            if (silence == Silence::stopped) {
                last.outcome = Outcome::interrupted;
                last.message = "interrupted" + before;
                break;
            }
            if (silence != Silence::reached) {
                last.message += "; not tried again: " + why;
                break;
            }
        }
        progress.attempt = attempt;
        const auto attemptStarted = std::chrono::steady_clock::now();
        last = transfer.run();
        if (last.framesSent > 0 || last.outcome != Outcome::interrupted)
            report.attempts.push_back({last.outcome, last.message, last.framesSent, secondsSince(attemptStarted)});
        if (!retryable(last.outcome) || attempt == allowed || stop.stop)
            break;
    }
    report.outcome = last.outcome;
    report.message = last.message;
    report.framesSent = last.framesSent;
    if (last.outcome == Outcome::ok)
        report.message = "loaded " + std::to_string(database.size) + " bytes in " +
                         std::to_string(database.dataFrames()) + " blocks";
    if (!report.attempts.empty() && last.outcome == Outcome::ok)
        report.attempts.back().message = report.message;
    report.detail = transfer.purgeProblem();
    if (last.outcome != Outcome::unplugged)
        restore(link, report.tuning);
    report.seconds = secondsSince(started);
    progress.done = true;
    return report;
}

}  // namespace kplx
