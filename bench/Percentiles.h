#pragma once

// Order statistics shared by the benchmarks' reports.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// The nearest-rank p-th percentile of values sorted ascending; 0 when there are none.
inline double percentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const size_t rank = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.999999);
    return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

// The lower median (the 50th percentile by nearest rank).
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return percentile(values, 50);
}

} // namespace bench
