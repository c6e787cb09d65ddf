#pragma once
// A monotonic millisecond clock that wraps at 2^32, like the system tick count
// the timing rules were written against. Callers compare ticks by unsigned
// subtraction, which stays right across the wrap.

#include <cstdint>

namespace clipvane {

std::uint32_t GetTickCount();

} // namespace clipvane
