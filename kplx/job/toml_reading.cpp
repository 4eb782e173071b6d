// The TOML reading the job file and the station file share: values as written, keys in order.
#include "kplx/job/toml_reading.h"

#include "kplx/common/device_text.h"
#include "kplx/common/edit_distance.h"

#include <algorithm>

namespace kplx::job {

// The shown form, not the raw input, is cut at `keep` bytes: a 50-byte shown text with keep 40
// gives its first 40 bytes, "..." and the quotes.
std::string quotedText(std::string_view text, size_t keep)
{
    std::string shown = shownText(text);
    if (shown.size() > keep)
        shown = shown.substr(0, keep) + "...";
    return "\"" + shown + "\"";
}

std::string described(const toml::node &node)
{
    switch (node.type()) {
    case toml::node_type::string: return "the text " + quotedText(node.as_string()->get());
    case toml::node_type::integer: return std::to_string(node.as_integer()->get());
    // std::to_string prints six decimals, so 2.5 shows as "the fraction 2.500000".
    case toml::node_type::floating_point: return "the fraction " + std::to_string(node.as_floating_point()->get());
    case toml::node_type::boolean: return node.as_boolean()->get() ? "true" : "false";
    case toml::node_type::array: return "a list";
    case toml::node_type::table: return "a table";
    // The TOML value kinds left are date, time and date-time.
    default: return "a date or time";
    }
}

std::vector<std::pair<const toml::key *, const toml::node *>> inFileOrder(const toml::table &table)
{
    std::vector<std::pair<const toml::key *, const toml::node *>> entries;
    // Pointers into `table`, valid only while the table is.
    for (auto &&[key, node] : table)
        entries.emplace_back(&key, &node);
    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        const toml::source_position &pa = a.first->source().begin, &pb = b.first->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return entries;
}

std::string unknownKeyText(const std::string &key, const std::vector<std::string> &keys, const std::string &holder)
{
    std::string nearest;
    // A typo, not another word: two edits away at most, three for a longer key.
    size_t best = key.size() >= 5 ? 4 : 3;
    for (const std::string &known : keys) {
        const size_t d = editDistance(key, known);
        if (d < best) {
            best = d;
            nearest = known;
        }
    }
    std::string text = "unknown key " + quotedText(key) + " (";
    if (!nearest.empty())
        return text + "did you mean " + nearest + "?)";
    text += holder + " has";
    for (size_t i = 0; i < keys.size(); ++i)
        text += (i == 0 ? " " : ", ") + keys[i];
    return text + ")";
}

}  // namespace kplx::job
