// udev rule text, read for what kplx doctor needs of it: whether two rule files say the same,
// which group a rule gives a node, and whether a rule applies to the meter's bridge (0403:6001).
#pragma once

#include <string>
#include <vector>

namespace kplx::doctor {

// The rules of a file without comments, blank lines and line continuations, each with its
// spaces collapsed: two files that say the same compare equal.
std::vector<std::string> ruleLines(const std::string &text);

// The value the first rule assigning KEY (GROUP, MODE) gives it; "" when none does.
std::string assignedValue(const std::string &text, const std::string &key);

// Whether a rule applies to an FT232R (0403:6001) by its USB ids: its vendor matched as
// 0403 and its product, where it names one, as 6001 (sysfs attributes or udev's
// ID_VENDOR_ID/ID_MODEL_ID), or its PRODUCT as 403/6001/...
bool appliesToFt232r(const std::string &rule);

}  // namespace kplx::doctor
