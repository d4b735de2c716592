/*
 * Gathers goal lines in one process-wide list and prints them as a table. Recording and printing
 * take the same mutex, so they may come from different threads.
 */
#include "goal_report.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace {

struct GoalLine {
    std::string figure;
    std::string measured;
    std::string goal;
    bool met;
};

std::mutex linesLock;
std::vector<GoalLine> lines;

}  // namespace

void RecordGoal(const std::string& figure, const std::string& measured, const std::string& goal,
                bool met) {
    std::lock_guard<std::mutex> guard(linesLock);
    lines.push_back({figure, measured, goal, met});
}

// The list is not cleared, so a second call prints and counts the same lines again.
int PrintGoals() {
    std::lock_guard<std::mutex> guard(linesLock);
    int unmet = 0;
    std::printf("\n%-38s %-36s %-26s %s\n", "figure", "measured", "goal", "");
    for (const GoalLine& line : lines) {
        unmet += line.met ? 0 : 1;
        std::printf("%-38s %-36s %-26s %s\n", line.figure.c_str(), line.measured.c_str(),
                    line.goal.c_str(), line.met ? "met" : "NOT MET");
    }
    std::fflush(stdout);
    return unmet;
}
