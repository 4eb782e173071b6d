// The steps of one database transfer, the reply each waits for and the payload it sends.
#include "core/steps.h"

#include <cstring>

namespace kplx::core {

namespace {
constexpr char kDatabaseCommand[] = "DATABASE";
constexpr char kEndCommand[] = "END";
}

// Any negative index is setup, 0 sends DATABASE, the last sends END, and everything between is a
// block. Example with stepCount 6: steps 1 to 4 are blocks and 5 is END.
Step stepAt(int stepIndex, int stepCount)
{
    if (stepIndex < 0)
        return Step::setup;
    if (stepIndex == 0)
        return Step::database;
    if (stepIndex == stepCount - 1)
        return Step::end;
    return Step::block;
}

size_t replyLength(Step step)
{
    return step == Step::end ? kEndReplyLength : kAckReplyLength;
}

// `payload` must hold kMaxStepPayload bytes. Commands are sent without their terminators, e.g.
// DATABASE as 8 bytes.
size_t stepPayload(const DatabaseView &database, int stepIndex, uint8_t payload[kMaxStepPayload])
{
    switch (stepAt(stepIndex, stepCount(database.blockCount()))) {
    case Step::setup:
        return 0;
    case Step::database:
        std::memcpy(payload, kDatabaseCommand, sizeof kDatabaseCommand - 1);
        return sizeof kDatabaseCommand - 1;
    case Step::end:
        std::memcpy(payload, kEndCommand, sizeof kEndCommand - 1);
        return sizeof kEndCommand - 1;
    case Step::block:
        copyDataBlock(database, blockOfStep(stepIndex), payload);
        return kBlockSize;
    }
    // Reached only for a value outside the enum's named cases.
    return 0;
}

}  // namespace kplx::core
