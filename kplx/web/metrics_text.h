// Prometheus' text format (version 0.0.4), written a family at a time: what /metrics answers,
// so that a plant's monitoring reads kplx without glue.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kplx::web {

using Labels = std::vector<std::pair<std::string, std::string>>;

// The content type /metrics answers with.
constexpr const char *kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

class MetricsText {
public:
    // "# HELP" and "# TYPE" (counter, gauge, histogram) before the family's samples.
    void family(const std::string &name, const char *type, const std::string &help);
    void sample(const std::string &name, const Labels &labels, double value);
    // A histogram's _bucket lines (cumulative, le="+Inf" last), _sum and _count. `counts[i]` are
    // the observations at or under bounds[i]; `over` those above the last bound.
    void histogram(const std::string &name, const Labels &labels, const std::vector<double> &bounds,
                   const std::vector<uint64_t> &counts, uint64_t over, double sum);
    const std::string &text() const { return text_; }

private:
    std::string text_;
};

// The load seconds' histogram bounds both pages use.
const std::vector<double> &loadSecondsBounds();

}  // namespace kplx::web
