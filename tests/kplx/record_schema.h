// kplx's record held against its documented schema (tests/kplx/record_schema.json): the fields
// in order and no others, each of its type or null where it may be, never "" for unknown, the
// patterns of id, time and digest, and a result whose exit code and pass are the schema's.
#pragma once

#include "kplx_run.h"

#include <nlohmann/json.hpp>

#include <regex>
#include <string>

namespace kplxtest {

using ordered = nlohmann::ordered_json;

inline const nlohmann::json &recordSchema()
{
    // Parsed on the first call only, then shared by every later caller as a function-local static.
    static const nlohmann::json schema = nlohmann::json::parse(readText(KPLX_RECORD_SCHEMA));
    return schema;
}

inline bool hasType(const ordered &value, const std::string &type)
{
    // "integer" excludes floating values, while "number" accepts both kinds. Null is handled by
    // the caller, and any type name not listed here is false.
    if (type == "string")
        return value.is_string();
    if (type == "integer")
        return value.is_number_integer();
    if (type == "number")
        return value.is_number();
    if (type == "boolean")
        return value.is_boolean();
    return type == "array" && value.is_array();
}

// What is wrong with `object` against a list of fields ("" when nothing).
inline std::string fieldProblems(const ordered &object, const nlohmann::json &fields)
{
    if (!object.is_object())
        return "not an object";
    std::string problems;
    size_t i = 0;
    // Keys are compared with fields by position in the order written. A wrong name is reported
    // without checking its value, so a single missing field shifts every later key and each of
    // them is reported.
    for (auto it = object.begin(); it != object.end(); ++it, ++i) {
        if (i >= fields.size()) {
            problems += "extra field " + it.key() + "; ";
            continue;
        }
        const nlohmann::json &f = fields[i];
        const std::string name = f["name"];
        if (it.key() != name) {
            problems += "field " + std::to_string(i) + " is " + it.key() + ", not " + name + "; ";
            continue;
        }
        const ordered &v = it.value();
        // The else-if chain gives each field at most one problem. "" is refused only where the
        // field may be null, since there null is the way to say unknown.
        if (v.is_null()) {
            if (!f["null"].get<bool>())
                problems += name + " is null; ";
        } else if (!hasType(v, f["type"])) {
            problems += name + " is not a " + f["type"].get<std::string>() + "; ";
        } else if (v.is_string() && v.get<std::string>().empty() && f["null"].get<bool>()) {
            problems += name + " is \"\" where unknown is null; ";
        } else if (f.contains("pattern") && !std::regex_match(v.get<std::string>(), std::regex(f["pattern"].get<std::string>()))) {
            problems += name + " \"" + v.get<std::string>() + "\" is not of the form " + f["pattern"].get<std::string>() + "; ";
        }
    }
    // Only the first missing field is named; the rest are covered by "and after".
    if (i < fields.size())
        problems += "no field " + fields[i]["name"].get<std::string>() + " and after; ";
    return problems;
}

inline const nlohmann::json *resultEntry(const std::string &result)
{
    // Linear search through the schema's results; nullptr means the name is not among them.
    for (const nlohmann::json &r : recordSchema()["results"])
        if (r["result"] == result)
            return &r;
    return nullptr;
}

// Every way `record` departs from the schema ("" when it does not).
inline std::string schemaProblems(const ordered &record)
{
    std::string problems = fieldProblems(record, recordSchema()["fields"]);
    // Later lookups assume every field is present and of its type, so any field problem ends the
    // check here.
    if (!problems.empty())
        return problems;
    // Comparing dumped text makes the JSON type matter, so 1.0 does not pass for 1.
    if (record["schema"].dump() != recordSchema()["schema"].dump())
        problems += "schema is not 1; ";
    const nlohmann::json *result = resultEntry(record["result"]);
    if (result == nullptr)
        return problems + "result " + record["result"].get<std::string>() + " is not the schema's; ";
    // A result with no "reserved" key counts as not reserved.
    if (result->value("reserved", false))
        problems += "result " + record["result"].get<std::string>() + " is reserved; ";
    if (record["exitCode"].dump() != (*result)["exitCode"].dump() || record["passed"].dump() != (*result)["passed"].dump())
        problems += "exitCode or passed is not its result's; ";
    // meterVersion may be filled only when versionAsked is true.
    if (!record["versionAsked"].get<bool>() && !record["meterVersion"].is_null())
        problems += "a version not asked for; ";
    for (const ordered &a : record["attempts"]) {
        problems += fieldProblems(a, recordSchema()["attemptFields"]);
        // An attempt's result is looked up only when it is a string; fieldProblems has already
        // reported one that is missing or of the wrong type.
        if (a.is_object() && a.contains("result") && a["result"].is_string() && resultEntry(a["result"]) == nullptr)
            problems += "an attempt's result is not the schema's; ";
    }
    return problems;
}

}  // namespace kplxtest
