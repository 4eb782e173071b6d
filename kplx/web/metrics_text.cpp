// Writes samples in Prometheus' exposition format, label values escaped as it asks.
#include "kplx/web/metrics_text.h"

#include <cmath>
#include <cstdio>

namespace kplx::web {

namespace {

// A label value escapes backslash, double quote and line feed; nothing else is special.
std::string escaped(const std::string &value)
{
    // Each character is copied or replaced by its escape; for example, the value a"b\c becomes
    // a\"b\\c.
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Infinities and NaN take the format's own spellings. Any other value is printed with 17
// significant digits, enough for the text to read back as the same double, so 5 prints as 5 and
// 0.1 as 0.10000000000000001.
std::string number(double value)
{
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    if (std::isnan(value))
        return "NaN";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// No labels gives no braces at all. Otherwise names go as given and values are escaped, so the
// pairs job a and result ok become {job="a",result="ok"}.
std::string labelText(const Labels &labels)
{
    if (labels.empty())
        return "";
    std::string out = "{";
    for (size_t i = 0; i < labels.size(); ++i)
        out += (i ? "," : "") + labels[i].first + "=\"" + escaped(labels[i].second) + "\"";
    return out + "}";
}

}  // namespace

void MetricsText::family(const std::string &name, const char *type, const std::string &help)
{
    text_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void MetricsText::sample(const std::string &name, const Labels &labels, double value)
{
    text_ += name + labelText(labels) + " " + number(value) + "\n";
}

void MetricsText::histogram(const std::string &name, const Labels &labels, const std::vector<double> &bounds,
                            const std::vector<uint64_t> &counts, uint64_t over, double sum)
{
    // seen carries the running total, so each le line counts everything at or under its bound, and
    // a bound without a count adds 0. Bounds {1, 2}, counts {3, 4} and over 1 give le 1 = 3, le 2
    // = 7, le +Inf = 8 and _count = 8.
    uint64_t seen = 0;
    for (size_t i = 0; i < bounds.size(); ++i) {
        seen += i < counts.size() ? counts[i] : 0;
        Labels withBound = labels;
        withBound.emplace_back("le", number(bounds[i]));
        sample(name + "_bucket", withBound, static_cast<double>(seen));
    }
    Labels all = labels;
    all.emplace_back("le", "+Inf");
    sample(name + "_bucket", all, static_cast<double>(seen + over));
    sample(name + "_sum", labels, sum);
    sample(name + "_count", labels, static_cast<double>(seen + over));
}

// A function-local static, built on the first call and the same vector for every caller after.
const std::vector<double> &loadSecondsBounds()
{
    static const std::vector<double> bounds = {1, 2, 5, 10, 20, 30, 60, 120, 300};
    return bounds;
}

}  // namespace kplx::web
