// The benchmark's results as its table: each demo against its baseline, with
// the targets and whether they hold.
#pragma once

#include "measure.hpp"
#include "table.hpp"

#include <string>

namespace bench {

Table tabulate(const Results& results);
// Only figure 6, W held under load.
Table heldKeyTable(const Results& results);
// Only the figures that do not depend on time (instructions and allocations
// per frame), one subject a line: "NAME<TAB>INSTRUCTIONS<TAB>ALLOCATIONS".
std::string countsOnly(const Results& results);

} // namespace bench
