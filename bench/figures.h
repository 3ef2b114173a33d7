#pragma once
// Google Benchmark runs collected by name, so a bench can print its budget figure beside the
// reference measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace corvane::bench {

class FigureReporter : public benchmark::ConsoleReporter {
public:
    FigureReporter() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            seconds_[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                           static_cast<double>(run.iterations));
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median wall time of one iteration, in milliseconds; negative when it did not run.
    double median_ms(const std::string& name) const {
        auto found = seconds_.find(name);
        if (found == seconds_.end() || found->second.empty()) return -1;
        auto values = found->second;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2] * 1000;
    }

private:
    std::map<std::string, std::vector<double>> seconds_;
};

// "<what>: 1.23 ms; reference <reference>: 2.34 ms; ratio 0.53 (budget: within 2x) ok"
inline void print_ratio_figure(const char* what, double figure_ms, const char* reference, double reference_ms,
                               double budget_ratio) {
    double ratio = reference_ms > 0 ? figure_ms / reference_ms : 0;
    bool ok = figure_ms >= 0 && reference_ms > 0 && ratio <= budget_ratio;
    std::printf("FIGURE %s: %.2f ms | reference %s: %.2f ms | ratio %.2f (budget: within %.0fx) %s\n", what, figure_ms,
                reference, reference_ms, ratio, budget_ratio, ok ? "OK" : "MISSED");
}

}  // namespace corvane::bench
