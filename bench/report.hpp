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
// The gate CI holds the programs to: figures 1 and 2 with their targets,
// from three or more rounds. A subject whose counts spread more than 1 %
// over the rounds makes the run invalid, a failure too: something other
// than the program's work was counted.
Table gateTable(const Results& results);
// Only the figures that do not depend on time (instructions and allocations
// per frame), one subject a line: "NAME<TAB>INSTRUCTIONS<TAB>ALLOCATIONS".
std::string countsOnly(const Results& results);

} // namespace bench
