// The seconds of a group's ok loads, for their median and 95th percentile without holding
// every value: a count per millisecond (the records' own resolution), kept in 64-ms pieces
// made only where a value falls. Loads cluster (a healthy station's within a few hundred
// milliseconds, retries a few seconds later), so a group takes a few KB whatever its count;
// the worst case is bounded by the range, kBoundMs / 64 pieces of 256 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace kplx::report {

class SecondsHistogram {
public:
    static constexpr uint32_t kBoundMs = 24 * 3600 * 1000;   // longer counts as a day

    // `times` values of `seconds` at once (the database counts equal values for the report).
    void add(double seconds, uint32_t times = 1);
    uint64_t count() const { return count_; }
    // The nearest-rank percentile: the smallest value that at least `percent` % of the values
    // do not exceed (rank ceil(percent / 100 * count)). Negative when there is no value.
    double percentile(unsigned percent) const;
    // How many values are at or under `seconds`, and the values' sum, both at the histogram's
    // millisecond: a Prometheus histogram's buckets and sum.
    uint64_t atMost(double seconds) const;
    double sum() const;
    // Adds another's values: groups rolled up into a larger one.
    void merge(const SecondsHistogram &other);
    size_t bytes() const;

private:
    static constexpr uint32_t kPieceMs = 64;
    std::unordered_map<uint32_t, std::array<uint32_t, kPieceMs>> pieces_;
    uint64_t count_ = 0;
};

}  // namespace kplx::report
