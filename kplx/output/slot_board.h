// A station's board on a terminal (kplx load --watch with a job's slots): a line per slot in the
// job's order saying what is in it now (empty, a meter loading, the last result) and its ok and
// failed loads so far, and a line naming the ports outside the slots where devices were seen.
// A plain value: the station tells it what happens, the live display draws its lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kplx {

class SlotBoard {
public:
    // The slots' names as shown, in the job's order. Events for any other name are ignored.
    explicit SlotBoard(const std::vector<std::string> &slots);

    void started(const std::string &slot, const std::string &serial);   // a meter there begins (again)
    void progress(const std::string &slot, unsigned percent);           // while it loads
    // Its result: `ok` counts it as a load, else as a failure; `result` is the record's name
    // for it ("ok", "would-load", "nak", "wrong-version", ...).
    void result(const std::string &slot, const std::string &serial, bool ok, const std::string &result,
                double seconds);
    // Its meter pulled out: the slot is empty again, its last result kept on the line. Before
    // the result (a meter pulled out while it loads) the slot is empty as soon as it comes.
    void left(const std::string &slot);
    void ignored(const std::string &port);   // a device at a port outside the slots (once each)

    // The board, each line at most min(columns, kWidest) characters: the state of a slot is
    // cut before its counts, which stay in a column of their own.
    std::vector<std::string> lines(int columns) const;
    static constexpr int kWidest = 100;

private:
    enum class State { empty, loading, done };
    struct Slot {
        std::string name;
        State state = State::empty;
        std::string serial;   // while loading
        unsigned percent = 0;
        bool pulled = false;  // left while loading: empty once its result comes
        std::string last;     // "ok KP000101 7.7 s", "failed KP000102 nak"; "" before any
        size_t ok = 0;
        size_t failed = 0;
    };
    Slot *find(const std::string &name);
    static std::string stateText(const Slot &s);

    std::vector<Slot> slots_;
    std::vector<std::string> ignored_;   // in the order first seen
};

}  // namespace kplx
