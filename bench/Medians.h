#pragma once
// Side-by-side figures: every run of a benchmark records its time per iteration, and once all have
// run the medians over the repetitions are printed with their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tarnbox::bench {

class Medians
{
public:
    void record(const std::string& name, double secondsPerIteration)
    {
        std::lock_guard lock(mutex_);
        runs_[name].push_back(secondsPerIteration);
    }

    double median(const std::string& name) const
    {
        std::lock_guard lock(mutex_);
        const auto found = runs_.find(name);
        if (found == runs_.end() || found->second.empty())
            return 0.0;
        std::vector<double> v = found->second;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    // "min-median-max" of a figure's runs, e.g. "0.91-1.02-1.30"; "-" when it has none.
    std::string spread(const std::string& name, const char* format = "%.2f") const
    {
        std::vector<double> v;
        {
            std::lock_guard lock(mutex_);
            const auto found = runs_.find(name);
            if (found != runs_.end())
                v = found->second;
        }
        if (v.empty())
            return "-";
        const auto [low, high] = std::minmax_element(v.begin(), v.end());
        char text[96];
        const std::string f = std::string(format) + "-" + format + "-" + format;
        std::snprintf(text, sizeof text, f.c_str(), *low, median(name), *high);
        return text;
    }

    // "what: a 123.4 ms, b 100.0 ms, ratio 1.23 (median of N runs each)"
    void printRatio(const char* what, const std::string& a, const std::string& b) const
    {
        if (count(a) == 0 || count(b) == 0)
            return; // one side was filtered out
        const double ma = median(a), mb = median(b);
        std::printf("%s: %s %.1f ms, %s %.1f ms, ratio %.2f (medians of %zu and %zu runs)\n", what, a.c_str(), ma * 1e3,
                    b.c_str(), mb * 1e3, mb > 0 ? ma / mb : 0.0, count(a), count(b));
    }

private:
    std::size_t count(const std::string& name) const
    {
        std::lock_guard lock(mutex_);
        const auto found = runs_.find(name);
        return found == runs_.end() ? 0 : found->second.size();
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::vector<double>> runs_;
};

inline Medians& medians()
{
    static Medians m;
    return m;
}

// Times the loop of one run (wall clock) and records it under name. Benchmarks that use it set a
// fixed iteration count, so that no trial run is recorded.
class RunTimer
{
public:
    RunTimer(benchmark::State& state, std::string name)
        : state_(state), name_(std::move(name)), start_(std::chrono::steady_clock::now())
    {}
    ~RunTimer()
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        if (state_.iterations() > 0 && !state_.error_occurred())
            medians().record(name_, seconds / static_cast<double>(state_.iterations()));
    }

private:
    benchmark::State& state_;
    std::string name_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace tarnbox::bench
