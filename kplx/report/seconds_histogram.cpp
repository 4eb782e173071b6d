// Seconds counted per millisecond, for a median and p95 without holding every value.
#include "kplx/report/seconds_histogram.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kplx::report {

// Values that fail `seconds >= 0` are dropped: negatives and NaN alike, with count_ unchanged.
void SecondsHistogram::add(double seconds, uint32_t times)
{
    if (!(seconds >= 0))
        return;   // unknown, or NaN
    const double ms = std::round(seconds * 1000);
    // Rounded to the millisecond and clamped at kBoundMs, so 90000 s falls in the last millisecond
    // with a day's; `at / 64` picks the piece and `at % 64` the slot within it.
    const uint32_t at = ms >= kBoundMs ? kBoundMs : static_cast<uint32_t>(ms);
    pieces_[at / kPieceMs][at % kPieceMs] += times;
    count_ += times;
}

double SecondsHistogram::percentile(unsigned percent) const
{
    if (count_ == 0)
        return -1;
    // Nearest rank, ceil(count_ * percent / 100) and never below 1: 7 values at 95 give (665 + 99)
    // / 100 = 7, the largest; at 50 they give 4.
    const uint64_t rank = std::max<uint64_t>(1, (count_ * percent + 99) / 100);
    std::vector<uint32_t> order;
    order.reserve(pieces_.size());
    for (const auto &piece : pieces_)
        order.push_back(piece.first);
    // The map keeps no order, so the pieces are walked by sorted key to add the counts up from the
    // smallest value.
    std::sort(order.begin(), order.end());
    uint64_t seen = 0;
    for (uint32_t p : order) {
        const auto &counts = pieces_.at(p);
        for (uint32_t i = 0; i < kPieceMs; ++i) {
            seen += counts[i];
            if (seen >= rank)
                return (double(p) * kPieceMs + i) / 1000;
        }
    }
    return double(kBoundMs) / 1000;   // not reached: the counts add up to count_
}

uint64_t SecondsHistogram::atMost(double seconds) const
{
    if (!(seconds >= 0))
        return 0;
    // The bound is rounded as add rounds values, so a value equal to `seconds` at the millisecond
    // is counted.
    const double bound = std::round(seconds * 1000);
    uint64_t n = 0;
    for (const auto &[piece, counts] : pieces_)
        for (uint32_t i = 0; i < kPieceMs; ++i)
            if (double(piece) * kPieceMs + i <= bound)
                n += counts[i];
    return n;
}

double SecondsHistogram::sum() const
{
    double ms = 0;
    for (const auto &[piece, counts] : pieces_)
        for (uint32_t i = 0; i < kPieceMs; ++i)
            ms += (double(piece) * kPieceMs + i) * counts[i];
    return ms / 1000;
}

void SecondsHistogram::merge(const SecondsHistogram &other)
{
    for (const auto &[piece, counts] : other.pieces_) {
        // A piece missing here is made with zero counts by operator[].
        auto &mine = pieces_[piece];
        for (uint32_t i = 0; i < kPieceMs; ++i)
            mine[i] += counts[i];
    }
    count_ += other.count_;
}

size_t SecondsHistogram::bytes() const
{
    // a node per piece (its key, counts and the list's pointer and hash), and a bucket
    return pieces_.size() * (sizeof(std::array<uint32_t, kPieceMs>) + 3 * sizeof(void *) + sizeof(void *)) +
           sizeof(*this);
}

}  // namespace kplx::report
