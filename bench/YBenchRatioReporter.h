#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The console report, plus the real time per iteration of every repetition, for closing ratios of
// ours against a peer measured in the same run (the median and the best repetition of each side).
class YBenchRatioReporter : public benchmark::ConsoleReporter {
public:
    // `ratioName` names the quotient in the printed lines, e.g. "YJSON / nlohmann::json".
    explicit YBenchRatioReporter(const char* ratioName) : m_ratioName(ratioName) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                m_seconds[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "<label>: <ratio name> = <median ratio> (median of n), <best ratio> (best)" when both
    // benchmarks ran.
    void printRatio(const char* label, const std::string& ours, const std::string& theirs) {
        auto a = m_seconds.find(ours);
        auto b = m_seconds.find(theirs);
        if (a == m_seconds.end() || b == m_seconds.end())
            return;
        const double oursMedian = median(a->second), theirsMedian = median(b->second);
        const double oursBest = *std::min_element(a->second.begin(), a->second.end());
        const double theirsBest = *std::min_element(b->second.begin(), b->second.end());
        if (theirsMedian <= 0 || theirsBest <= 0)
            return;
        std::printf("%s: %s = %.2f (median of %zu), %.2f (best)\n", label, m_ratioName,
                    oursMedian / theirsMedian, a->second.size(), oursBest / theirsBest);
    }

private:
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    const char* m_ratioName;
    std::map<std::string, std::vector<double>> m_seconds;
};
