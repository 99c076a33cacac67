#pragma once

#include <QString>

#include <functional>

// The pages' second-based timers: one process-wide table of tasks keyed by tag (a tag is global:
// one page's tag blocks or clears it for every page) and one 1000 ms clock that exists while the
// table is not empty. On each clock expiry every task present at the start of the pass is ticked
// once, in ascending tag order; a task fires when its countdown reaches 0 (a period of 0 or less
// fires on every tick), a one-shot task then leaves the table.
//
// Guarantees: a callback may add or remove tasks, its own included; the pass then goes on with
// the tags it started with that are still in the table, and nothing of a removed task is touched
// after its callback was called. Does not: tie a task to a page (a callback must check that its
// receiver still exists); catch up ticks the event loop missed.
// GUI thread only: the table has no lock and the clock is a QTimer of that thread.
class TimerUtils {
public:
    using Callback = std::function<void(const QString& tag)>;

    // False, changing nothing, when the tag is already in the table.
    static bool addTask(const QString& tag, int seconds, bool repeat, Callback callback);
    // False when the tag is not in the table. Removing the last task ends the clock.
    static bool removeTask(const QString& tag);
    // Ticks since the task was added; 0 when the tag is not in the table.
    static int elapsedSeconds(const QString& tag);

    // Whether the clock exists (it does exactly while the table holds a task).
    static bool hasClock();

    // For tests: with `manual` true, clocks made from now on never start, so only tickForTesting
    // drives the tasks; false restores the 1000 ms clock for clocks made later.
    static void useManualClockForTesting(bool manual);
    // One pass, as the clock's expiry runs it.
    static void tickForTesting();
};
