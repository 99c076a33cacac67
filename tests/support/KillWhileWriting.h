#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Kill while writing: a child of this test program repeats one kind of write into a folder
// forever; the test SIGKILLs it at a random moment, checks what the folder holds, and starts the
// next child on what the killed one left. Children are the test program itself, started again
// with a role (support/ChildRoles.h), so each kind's writer lives in the test file that checks it.
//
// Randomness: one std::mt19937 per kind, seeded from TARN_KILL_SEED when set, else at random;
// the seed is printed so a failing run can be repeated. TARN_KILL_COUNT sets the kills per kind.
// Waits are bounded: a child that does not start writing, or ends by itself, fails the run.
// Not thread-safe; call from the test's thread.

// Child side. setUp runs once in each child before the loop (logging, database path ...);
// write does one complete write. `round` grows by one per write and never repeats across the
// children of a run (child k starts at k * 1000000); writers derive their content from it, so
// old and new differ and a check can tell which write it sees.
struct KillWriter {
    void (*setUp)(const QString& folder) = nullptr;
    void (*write)(const QString& folder, std::uint64_t round) = nullptr;
};

// Registers the writer of `kind`; call from a namespace-scope initializer. Returns true.
bool registerKillWriter(const char* kind, KillWriter writer);

// Parent side.
struct KillWriteKind {
    std::string name; // as registered with registerKillWriter
    // Once, before the first child: the old content the writes replace.
    std::function<void(const QString& folder)> prepare;
    // Optional, before each child starts (kill counts from 0): e.g. what a server hands out next.
    std::function<void(int kill)> beforeChild;
    // After each kill: "" when the folder is as it must be, else what is wrong.
    std::function<std::string(const QString& folder)> check;
    // The kill comes this long at most after the child reports that it is about to write.
    int maxDelayMicroseconds = 30000;
    // Variables set for the child on top of this process's environment.
    std::vector<std::pair<QString, QString>> environment;
};

struct KillFigures {
    int kills = 0;
    std::uint32_t seed = 0;
    std::string firstProblem; // "" when every check passed
};

// Kills per kind unless TARN_KILL_COUNT says otherwise.
int killCount(int defaultCount = 200);

// Runs `kills` rounds of the kind in `folder` and prints the figures.
KillFigures killWhileWriting(const KillWriteKind& kind, const QString& folder, int kills = killCount());
