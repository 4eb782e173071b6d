// Levenshtein's distance, one row at a time.
#include "kplx/common/edit_distance.h"

#include <algorithm>
#include <vector>

namespace kplx {

// Keeps one row of the table at a time. `diagonal` holds the previous row's value at j-1. For
// example, "kitten" and "sitting" give 3, and an empty `a` gives b.size().
size_t editDistance(std::string_view a, std::string_view b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace kplx
