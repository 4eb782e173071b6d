// The station's board: each slot's state and counts, and its lines at a width.
#include "kplx/output/slot_board.h"

#include <algorithm>
#include <cstdio>

namespace kplx {

namespace {

// `text` in at most `width` characters: cut with "..." where it is longer.
std::string fit(const std::string &text, size_t width)
{
    // Text that already fits comes back unchanged, so a short name or state never gets the "...".
    if (text.size() <= width)
        return text;
    // The dots take three of the width: fit("loading KP000101", 10) keeps the first 7 characters,
    // "loading", and adds "...". Below a width of 3 there is no room for them, so the text is only
    // cut.
    return width >= 3 ? text.substr(0, width - 3) + "..." : text.substr(0, width);
}

// Pads on the right so that the next column starts at the same place on every line; longer text is
// left as it is, never cut.
std::string padded(const std::string &text, size_t width)
{
    return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}

}  // namespace

// Every slot starts empty, with no serial, no last result and zero counts; this order is the order
// of the board's lines.
SlotBoard::SlotBoard(const std::vector<std::string> &slots)
{
    for (const std::string &name : slots) {
        Slot s;
        s.name = name;
        slots_.push_back(s);
    }
}

// The first slot with the name wins, so with a duplicate name the later one never gets an event.
// The nullptr for an unknown name is what makes each event method ignore it.
SlotBoard::Slot *SlotBoard::find(const std::string &name)
{
    for (Slot &s : slots_)
        if (s.name == name)
            return &s;
    return nullptr;
}

// Clearing `pulled` keeps a pull-out noted for an earlier meter from emptying the slot at this
// meter's result. The counts and `last` stay.
void SlotBoard::started(const std::string &slot, const std::string &serial)
{
    if (Slot *s = find(slot)) {
        s->state = State::loading;
        s->serial = serial;
        s->percent = 0;
        s->pulled = false;
    }
}

void SlotBoard::progress(const std::string &slot, unsigned percent)
{
    Slot *s = find(slot);
    // Only a loading slot takes progress, so a late report cannot turn a done or empty slot back
    // to loading; 130 is shown as 100.
    if (s && s->state == State::loading)
        s->percent = std::min(percent, 100u);
}

void SlotBoard::result(const std::string &slot, const std::string &serial, bool ok, const std::string &result,
                       double seconds)
{
    Slot *s = find(slot);
    if (!s)
        return;
    // "ok", "KP000101" and 7.73 s give "ok KP000101 7.7 s"; a failure leads with "failed" and puts
    // the result after the serial.
    if (ok) {
        char time[32];
        std::snprintf(time, sizeof time, " %.1f s", seconds);
        s->last = result + " " + serial + time;
        ++s->ok;
    } else {
        s->last = "failed " + serial + " " + result;
        ++s->failed;
    }
    // A meter pulled out while loading leaves the slot empty once its result is in, and the result
    // stays in `last` for the empty line.
    s->state = s->pulled ? State::empty : State::done;
    s->pulled = false;
}

void SlotBoard::left(const std::string &slot)
{
    Slot *s = find(slot);
    if (!s)
        return;
    // A loading slot stays as it is, because its result still has to be counted; any other slot is
    // empty at once and keeps `last`.
    if (s->state == State::loading)
        s->pulled = true;   // its result is on its way
    else
        s->state = State::empty;
}

void SlotBoard::ignored(const std::string &port)
{
    // Each port is kept once, in the order first reported.
    if (std::find(ignored_.begin(), ignored_.end(), port) == ignored_.end())
        ignored_.push_back(port);
}

std::string SlotBoard::stateText(const Slot &s)
{
    switch (s.state) {
    case State::loading: return "loading " + s.serial + " " + std::to_string(s.percent) + " %";
    case State::done: return s.last;
    case State::empty: break;
    }
    // An empty slot names its last result in brackets once it has had one.
    return s.last.empty() ? "empty" : "empty (last: " + s.last + ")";
}

std::vector<std::string> SlotBoard::lines(int columns) const
{
    // The width is clamped to 1..kWidest: 0 or a negative width gives 1, and 150 gives 100.
    const size_t width = static_cast<size_t>(std::max(1, std::min(columns, kWidest)));
    size_t nameWidth = 0, stateWidth = 0, countsWidth = 0;
    std::vector<std::string> states, counts;
    for (const Slot &s : slots_) {
        states.push_back(stateText(s));
        // A slot without results has no counts, and the counts column takes no room unless some
        // slot has them.
        counts.push_back(s.ok + s.failed == 0 ? std::string()
                                              : std::to_string(s.ok) + " ok, " + std::to_string(s.failed) + " failed");
        nameWidth = std::max(nameWidth, s.name.size());
        stateWidth = std::max(stateWidth, states.back().size());
        countsWidth = std::max(countsWidth, counts.back().size());
    }
    // The states share what the names and the counts leave; a narrow board cuts them first.
    const size_t fixed = nameWidth + 2 + (countsWidth ? countsWidth + 2 : 0);
    // Names 6 wide and counts "3 ok, 1 failed" 14 wide give fixed = 6+2+14+2 = 24, so at 80
    // columns states get at most 56. Once fixed reaches the width, states keep their size and the
    // cut of the whole line below shortens them.
    if (fixed < width)
        stateWidth = std::min(stateWidth, width - fixed);
    std::vector<std::string> lines;
    for (size_t i = 0; i < slots_.size(); ++i) {
        std::string line = padded(slots_[i].name, nameWidth) + "  " + fit(states[i], stateWidth);
        if (!counts[i].empty())
            line = padded(line, nameWidth + 2 + stateWidth) + "  " + counts[i];
        line = fit(line, width);
        // Trailing spaces go; a line of spaces only becomes empty, as npos + 1 wraps to 0.
        lines.push_back(line.erase(line.find_last_not_of(' ') + 1));
    }
    if (!ignored_.empty()) {
        std::string line = "ignored:";
        for (size_t i = 0; i < ignored_.size(); ++i)
            line += (i ? ", " : " ") + ignored_[i];
        lines.push_back(fit(line, width));
    }
    return lines;
}

}  // namespace kplx
