// A few results of a pure function kept by the bits of its arguments. The
// library's elements evaluate one closed form for every instance at every
// frequency; instances of one cross-section ask for the same arguments in
// turn, and one instance over a sweep asks for its frequency-independent
// terms again at each point. A hit returns exactly what the function would
// give (the key is every argument, compared bit for bit, so -0 and 0 or two
// NaNs of different payload are different keys and merely miss); a changed
// argument misses and computes afresh. One memo per thread and per use.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corva {

template <size_t KeySize, typename Value, size_t Slots = 8> class ValueMemo {
public:
    using Key = std::array<double, KeySize>;

    // The value kept for key, or null. The slot of the last hit is tried
    // first: the lines of one cross-section come in runs.
    const Value *find(const Key &key)
    {
        Bits bits;
        std::memcpy(bits.data(), key.data(), sizeof(Key));
        if (last_ < used_ && same(keys_[last_], bits))
            return &values_[last_];
        for (size_t i = 0; i < used_; ++i)
            if (i != last_ && same(keys_[i], bits)) {
                last_ = i;
                return &values_[i];
            }
        return nullptr;
    }

    // Keeps value for key, in place of the oldest entry once every slot is
    // taken.
    const Value &keep(const Key &key, const Value &value)
    {
        const size_t at = used_ < Slots ? used_++ : next_;
        if (used_ == Slots)
            next_ = (at + 1) % Slots;
        std::memcpy(keys_[at].data(), key.data(), sizeof(Key));
        values_[at] = value;
        last_ = at;
        return values_[at];
    }

private:
    using Bits = std::array<std::uint64_t, KeySize>;

    // Bit for bit; the first argument, the one that changes most often,
    // decides most misses.
    static bool same(const Bits &a, const Bits &b)
    {
        for (size_t i = 0; i < KeySize; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }

    std::array<Bits, Slots> keys_{};
    std::array<Value, Slots> values_{};
    size_t used_ = 0, next_ = 0, last_ = 0;
};

} // namespace corva
