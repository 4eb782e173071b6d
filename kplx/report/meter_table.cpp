// The little a report keeps of each meter while it streams.
#include "kplx/report/meter_table.h"

namespace kplx::report {

namespace {

// FNV-1a over the bytes, then a final mix (splitmix64's) so that the low bits, which pick the
// cell, depend on every byte.
uint64_t mixed(uint64_t h)
{
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    return h ^ (h >> 31);
}

void hashIn(uint64_t &h, std::string_view bytes)
{
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
}

}  // namespace

uint64_t meterKey(std::string_view job, bool hasJob, std::string_view serial)
{
    uint64_t h = 0xcbf29ce484222325ull;
    hashIn(h, hasJob ? std::string_view("j") : std::string_view("n"));   // no job is not job ""
    hashIn(h, job);
    hashIn(h, std::string_view("\0", 1));
    hashIn(h, serial);
    h = mixed(h);
    return h == 0 ? 1 : h;   // 0 marks an empty cell
}

size_t MeterTable::cellOf(uint64_t key) const
{
    const size_t mask = keys_.size() - 1;
    size_t i = static_cast<size_t>(key) & mask;
    while (keys_[i] != 0 && keys_[i] != key)
        i = (i + 1) & mask;
    return i;
}

void MeterTable::grow()
{
    std::vector<uint64_t> keys(keys_.empty() ? 1024 : keys_.size() * 2, 0);
    std::vector<uint32_t> values(keys.size(), 0);
    keys.swap(keys_);
    values.swap(values_);
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] != 0) {
            const size_t at = cellOf(keys[i]);
            keys_[at] = keys[i];
            values_[at] = values[i];
        }
}

MeterTable::State MeterTable::find(uint64_t key, bool &added)
{
    if ((size_ + 1) * 4 > keys_.size() * 3)
        grow();
    const size_t at = cellOf(key);
    added = keys_[at] == 0;
    if (added) {
        keys_[at] = key;
        values_[at] = 0;
        ++size_;
    }
    return unpack(values_[at]);
}

void MeterTable::set(uint64_t key, State state)
{
    const size_t at = cellOf(key);
    if (keys_[at] == key)
        values_[at] = state.group | (state.lastOk ? kOkBit : 0);
}

}  // namespace kplx::report
