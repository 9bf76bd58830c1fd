// What only the counts figure (figures 1 and 2) gives, besides its rows: the
// gate CI holds the programs to, and the values the roots' table is made of.
#pragma once

#include "table.hpp"

#include <ostream>

namespace bench::counts {

// The figure's name (demo-bench --figure counts).
inline constexpr const char* kName = "counts";

// The rows of the gate (demo-bench --gate), from the counts last measured:
// the spread of each subject over the rounds, then the figure's rows.
void gate(Table& table);

// The counts last measured, one subject a line,
// "NAME<TAB>INSTRUCTIONS / FRAME<TAB>ALLOCATIONS / FRAME" (demo-bench --counts).
void lines(std::ostream& out);

} // namespace bench::counts
