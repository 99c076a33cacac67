#pragma once

// Our side and its peer timed on the same work, one of each per round, and the report of their
// figures. Single thread; no timing of its own.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Percentiles.h"

namespace bench {

// One report line, "  <label> median M  min m  max x  <unit>": the label padded to `width`, the
// figures with `decimals` places. Nothing for no values.
inline void printSpread(FILE* out, int width, const char* label, std::vector<double> values, int decimals,
                        const char* unit)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    std::fprintf(out, "  %-*s median %10.*f  min %10.*f  max %10.*f  %s\n", width, label, decimals, median(values),
                 decimals, values.front(), decimals, values.back(), unit);
}

// Runs both sides once, ours first in even rounds and the peer first in odd ones, so neither
// always meets the caches the other left.
template <typename Ours, typename Peer>
void runInTurn(int round, Ours ours, Peer peer)
{
    if (round % 2 == 0) {
        ours();
        peer();
    } else {
        peer();
        ours();
    }
}

// The times of one case over the rounds.
struct PairedTimes {
    std::vector<double> ours, peer, ratio; // ratio: ours / peer, per round

    void add(double oursTime, double peerTime)
    {
        ours.push_back(oursTime);
        peer.push_back(peerTime);
        ratio.push_back(oursTime / peerTime);
    }

    // Three lines: ours, the peer's and the ratio, under the given labels.
    void print(FILE* out, int width, int decimals, const char* oursLabel, const char* peerLabel, const char* unit,
               const char* ratioUnit) const
    {
        printSpread(out, width, oursLabel, ours, decimals, unit);
        printSpread(out, width, peerLabel, peer, decimals, unit);
        printSpread(out, width, "ratio", ratio, decimals, ratioUnit);
    }
};

} // namespace bench
