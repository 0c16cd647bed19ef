// The figures of the program's capture-cost lines, read from outside as a runner reads them.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace vantor::testing {

struct CostFigures {
    double ms = 0;      // a capture's median
    double p99_ms = 0;  // its 99th percentile (the log's line alone)
    int per_second = 0;
    int core_percent = 0;
};

// "capture 0.4 ms a frame, 98 a second; Vantor 2 % of a core": the status window's line.
inline std::optional<CostFigures> shown_cost(const std::string& text) {
    CostFigures figures;
    int end = -1;
    const int read = std::sscanf(text.c_str(), "capture %lf ms a frame, %d a second; Vantor %d %% of a core%n",
                                 &figures.ms, &figures.per_second, &figures.core_percent, &end);
    if (read != 3 || end != static_cast<int>(text.size())) return std::nullopt;
    return figures;
}

// "Capture cost: 0.4 ms a frame (99th percentile 1.2 ms), 98 a second; Vantor 2 % of a core": the log's.
inline std::optional<CostFigures> logged_cost(const std::string& line) {
    CostFigures figures;
    int end = -1;
    const int read =
        std::sscanf(line.c_str(),
                    "Capture cost: %lf ms a frame (99th percentile %lf ms), %d a second; Vantor %d %% of a core%n",
                    &figures.ms, &figures.p99_ms, &figures.per_second, &figures.core_percent, &end);
    if (read != 4 || end != static_cast<int>(line.size())) return std::nullopt;
    return figures;
}

}  // namespace vantor::testing
