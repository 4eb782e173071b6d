// What a report keeps of each meter (a job's serial number) while it streams: the group of its
// first load and whether its latest load was ok. Meters are told apart by a 64-bit hash of job
// and serial, in an open-addressing table at most three quarters full: 12 bytes a cell, 16 to
// 32 bytes a meter. Two of a million meters share a hash with odds of about 3 in 100 million.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kplx::report {

uint64_t meterKey(std::string_view job, bool hasJob, std::string_view serial);

class MeterTable {
public:
    struct State {
        uint32_t group = 0;    // where its first load was counted
        bool lastOk = false;   // its latest load's result
    };

    // The meter's state; `added` says whether it was not there yet (then its state is new).
    State find(uint64_t key, bool &added);
    void set(uint64_t key, State state);
    size_t size() const { return size_; }
    size_t bytes() const { return keys_.capacity() * sizeof(uint64_t) + values_.capacity() * sizeof(uint32_t); }

    template <typename Each>
    void forEach(Each each) const
    {
        for (size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i] != 0)
                each(unpack(values_[i]));
    }

private:
    static constexpr uint32_t kOkBit = 0x80000000u;
    static State unpack(uint32_t v) { return {v & ~kOkBit, (v & kOkBit) != 0}; }
    size_t cellOf(uint64_t key) const;
    void grow();

    std::vector<uint64_t> keys_;     // 0: empty
    std::vector<uint32_t> values_;   // group, and the top bit for lastOk
    size_t size_ = 0;
};

}  // namespace kplx::report
