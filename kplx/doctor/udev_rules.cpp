// Reads udev rule text: the same rule, the group it gives, whether it matches 0403:6001.
#include "kplx/doctor/udev_rules.h"

#include <fnmatch.h>

#include <regex>
#include <sstream>

namespace kplx::doctor {

namespace {

struct Match {
    std::string key;   // ATTRS{idVendor}
    std::string op;    // ==, !=, =, +=, -=, :=
    std::string value;
};

std::vector<Match> matchesOf(const std::string &rule)
{
    // A key of letters and underscores with an optional {...} part, an operator, and a
    // double-quoted value whose backslash escapes are kept as written; "==" is tried before "=",
    // so ATTRS{idVendor}=="0403" gives key ATTRS{idVendor}, op "==", value 0403.
    static const std::regex pair(R"re(([A-Za-z_]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)")re");
    std::vector<Match> found;
    for (auto it = std::sregex_iterator(rule.begin(), rule.end(), pair); it != std::sregex_iterator(); ++it)
        found.push_back(Match{(*it)[1], (*it)[2], (*it)[3]});
    return found;
}

// udev's patterns: shell globs, with | between alternatives.
bool patternMatches(const std::string &pattern, const std::string &value)
{
    // Each '|'-separated alternative is tried with fnmatch and no flags: "0403|0404" matches
    // "0404" by its second; an empty pattern yields no alternative and matches nothing.
    std::istringstream alternatives(pattern);
    std::string one;
    while (std::getline(alternatives, one, '|'))
        if (fnmatch(one.c_str(), value.c_str(), 0) == 0)
            return true;
    return false;
}

}  // namespace

std::vector<std::string> ruleLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line, rule;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A trailing backslash joins the next line to this rule, with a space where the line break
        // was.
        const bool continued = !line.empty() && line.back() == '\\';
        if (continued)
            line.pop_back();
        rule += line + " ";
        if (continued)
            continue;
        std::string collapsed;
        std::istringstream words(rule);
        // Collapsing splits on all whitespace, quoted values included, and '#' is tested only
        // after it, so an indented comment line is dropped too.
        for (std::string w; words >> w;)
            collapsed += (collapsed.empty() ? "" : " ") + w;
        if (!collapsed.empty() && collapsed[0] != '#')
            lines.push_back(collapsed);
        rule.clear();
    }
    return lines;
}

// Rules are scanned in file order; only "=" and ":=" assign, so a "+=" or "-=" of the key is
// passed over.
std::string assignedValue(const std::string &text, const std::string &key)
{
    for (const std::string &rule : ruleLines(text))
        for (const Match &m : matchesOf(rule))
            if (m.key == key && (m.op == "=" || m.op == ":="))
                return m.value;
    return "";
}

bool appliesToFt232r(const std::string &rule)
{
    // Vendor and product start as matching so that a key the rule lacks does not reject it;
    // operators other than "==" are skipped below.
    bool vendorNamed = false, vendorMatches = true, productMatches = true, productString = false;
    for (const Match &m : matchesOf(rule)) {
        if (m.op != "==")
            continue;
        if (m.key == "ATTR{idVendor}" || m.key == "ATTRS{idVendor}" || m.key == "SYSFS{idVendor}" ||
            m.key == "ENV{ID_VENDOR_ID}") {
            vendorNamed = true;
            vendorMatches = vendorMatches && patternMatches(m.value, "0403");
        } else if (m.key == "ATTR{idProduct}" || m.key == "ATTRS{idProduct}" || m.key == "SYSFS{idProduct}" ||
                   m.key == "ENV{ID_MODEL_ID}") {
            productMatches = productMatches && patternMatches(m.value, "6001");
        } else if (m.key == "ENV{PRODUCT}") {
            // The kernel's PRODUCT: vendor/product/bcdDevice in hex without leading zeros.
            productString = patternMatches(m.value, "403/6001/600");
            if (!productString)
                return false;
        }
    }
    // Every vendor and product match present must hold; without a matching PRODUCT the rule must
    // also name the vendor.
    return productString ? vendorMatches && productMatches : vendorNamed && vendorMatches && productMatches;
}

}  // namespace kplx::doctor
