#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The console report, plus the real time per iteration and the user counters of every repetition,
// for closing ratios of ours against a peer measured in the same run (the median and the best
// repetition of each side).
class YBenchRatioReporter : public benchmark::ConsoleReporter {
public:
    // `ratioName` names the quotient in the printed lines, e.g. "YJSON / nlohmann::json".
    explicit YBenchRatioReporter(const char* ratioName) : m_ratioName(ratioName) {}
    // Names the ratio of the lines printed from here on.
    void setRatioName(const char* ratioName) { m_ratioName = ratioName; }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
                m_seconds[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
                for (const auto& [counter, value] : run.counters)
                    m_counters[run.benchmark_name() + "\n" + counter].push_back(value.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The command line for an interleaved run: unless it already chooses its repetitions, every
    // benchmark runs `repetitions` times and the repetitions of all benchmarks in random order, so
    // that a burst of load elsewhere on the machine falls on ours and the peer alike. Call before
    // benchmark::Initialize; the answer keeps pointers into `argv` and into itself.
    class Arguments {
    public:
        Arguments(int argc, char** argv, int repetitions = 5) {
            bool chosen = false;
            for (int i = 0; i < argc; ++i) {
                m_argv.push_back(argv[i]);
                if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0)
                    chosen = true;
            }
            if (!chosen) {
                m_extra.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
                m_extra.push_back("--benchmark_enable_random_interleaving=true");
            }
            for (std::string& extra : m_extra)
                m_argv.push_back(extra.data());
            m_argc = static_cast<int>(m_argv.size());
            m_argv.push_back(nullptr);
        }
        Arguments(const Arguments&) = delete;
        Arguments& operator=(const Arguments&) = delete;
        int* argc() { return &m_argc; }
        char** argv() { return m_argv.data(); }

    private:
        std::vector<std::string> m_extra;
        std::vector<char*> m_argv;
        int m_argc = 0;
    };

    // Initialises Google Benchmark with the interleaved command line (see Arguments) and runs the
    // registered benchmarks into this reporter; false when the command line has unknown flags.
    bool run(int argc, char** argv, int repetitions = 5) {
        m_arguments = std::make_unique<Arguments>(argc, argv, repetitions);
        benchmark::Initialize(m_arguments->argc(), m_arguments->argv());
        if (benchmark::ReportUnrecognizedArguments(*m_arguments->argc(), m_arguments->argv()))
            return false;
        benchmark::RunSpecifiedBenchmarks(this);
        return true;
    }

    // Prints "<label>: <ratio name> = <median ratio> (median of n), <best ratio> (best)" when both
    // benchmarks ran. The ratio is of times per iteration: below 1 ours is faster.
    void printRatio(const char* label, const std::string& ours, const std::string& theirs) {
        double medians[2], best[2];
        size_t count = 0;
        if (!times(label, ours, theirs, medians, best, &count))
            return;
        std::printf("%s: %s = %.2f (median of %zu), %.2f (best)\n", label, m_ratioName,
                    medians[0] / medians[1], count, best[0] / best[1]);
    }

    // Prints our speed as a share of the peer's (its time over ours: above 1 ours is faster) and
    // the share `target` asks for.
    void printSpeedShare(const char* label, const std::string& ours, const std::string& theirs,
                         double target) {
        double medians[2], best[2];
        size_t count = 0;
        if (!times(label, ours, theirs, medians, best, &count))
            return;
        std::printf("%s: speed %s = %.2f (median of %zu), %.2f (best); target at least %.2f\n", label,
                    m_ratioName, medians[1] / medians[0], count, best[1] / best[0], target);
    }

    // Prints "<label>: <ratio name> = <median ratio> (median of n), <best ratio> (best); ours <median>,
    // theirs <median>; target <target>" for a counter both benchmarks set, where a smaller value is
    // the better one (a latency, a CPU time): below 1 ours is better.
    void printCounterRatio(const char* label, const std::string& counter, const std::string& ours,
                           const std::string& theirs, const char* target) {
        double medians[2], best[2];
        size_t count = 0;
        if (!values(label, m_counters, ours + "\n" + counter, theirs + "\n" + counter, medians, best, &count, true))
            return;
        std::printf("%s: %s = %.2f (median of %zu), %.2f (best); ours %.3g, theirs %.3g; target %s\n", label,
                    m_ratioName, medians[0] / medians[1], count, best[0] / best[1], medians[0], medians[1], target);
    }

    // The same for one benchmark that measured both sides in every iteration and set one counter for
    // each (`oursCounter`, `theirsCounter`); a null `target` prints none.
    void printPairedRatio(const char* label, const std::string& benchmark, const std::string& oursCounter,
                          const std::string& theirsCounter, const char* target) {
        double medians[2], best[2];
        size_t count = 0;
        if (!values(label, m_counters, benchmark + "\n" + oursCounter, benchmark + "\n" + theirsCounter, medians,
                    best, &count, false))
            return;
        std::printf("%s: %s = %.2f (median of %zu), %.2f (best); ours %.3g, theirs %.3g%s%s\n", label, m_ratioName,
                    medians[0] / medians[1], count, best[0] / best[1], medians[0], medians[1],
                    target ? "; target " : "", target ? target : "");
    }

    // The median over the repetitions of a counter the benchmark set; -1 when it did not run.
    double counterMedian(const std::string& benchmark, const std::string& counter) {
        auto found = m_counters.find(benchmark + "\n" + counter);
        return found == m_counters.end() ? -1 : median(found->second);
    }

private:
    // The medians and best times of ours [0] and the peer [1]; false (and a line saying so) when
    // either did not run.
    bool times(const char* label, const std::string& ours, const std::string& theirs, double* medians,
               double* best, size_t* count) {
        return values(label, m_seconds, ours, theirs, medians, best, count, false);
    }

    // The same over the values recorded under two keys of `recorded`; `oursMayBeZero` for a counter
    // where nothing at all is ours' best (the CPU of an idle wait).
    static bool values(const char* label, const std::map<std::string, std::vector<double>>& recorded,
                       const std::string& ours, const std::string& theirs, double* medians, double* best,
                       size_t* count, bool oursMayBeZero) {
        auto a = recorded.find(ours);
        auto b = recorded.find(theirs);
        if (a == recorded.end() || b == recorded.end()) {
            std::printf("%s: not measured\n", label);
            return false;
        }
        medians[0] = median(a->second);
        medians[1] = median(b->second);
        best[0] = *std::min_element(a->second.begin(), a->second.end());
        best[1] = *std::min_element(b->second.begin(), b->second.end());
        *count = std::min(a->second.size(), b->second.size());
        const double oursFloor = oursMayBeZero ? 0 : 1e-300;
        if (medians[0] < oursFloor || medians[1] <= 0 || best[0] < oursFloor || best[1] <= 0) {
            std::printf("%s: not measured\n", label);
            return false;
        }
        return true;
    }

    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    const char* m_ratioName;
    std::unique_ptr<Arguments> m_arguments;
    std::map<std::string, std::vector<double>> m_seconds;
    // Keyed by "<benchmark>\n<counter>".
    std::map<std::string, std::vector<double>> m_counters;
};
