// What the job file and the station file share in reading TOML through toml++: a value as the
// user wrote it, the line of a key, the keys in the file's order, and an unknown key's message.
#pragma once

// Errors as values: a file's faults are the user's, reported with their lines, never thrown.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kplx::job {

// `text` in quotes as kplx shows it, cut after `keep` bytes.
std::string quotedText(std::string_view text, size_t keep = 40);

// A value as the user wrote it, for "..., not X".
std::string described(const toml::node &node);

inline int lineOf(const toml::source_region &where) { return static_cast<int>(where.begin.line); }

// A table's entries in the order the file has them (toml++ keeps them sorted by key), so that
// "first" and "again" mean what the reader sees.
std::vector<std::pair<const toml::key *, const toml::node *>> inFileOrder(const toml::table &table);

// "unknown key "retry" (did you mean retries?)", or with no near one the keys `holder` ("a job")
// has.
std::string unknownKeyText(const std::string &key, const std::vector<std::string> &keys, const std::string &holder);

}  // namespace kplx::job
