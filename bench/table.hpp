// The benchmark's table: one row a figure, a program against its baseline,
// printed as Markdown. A row leaves out what does not apply ("—").
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

struct Row {
    std::string figure;
    std::string program = "—", value = "—";
    std::string baseline = "—", baselineValue = "—";
    std::string ratio = "—", target = "—", holds = "—";
};

class Table {
public:
    void add(const Row& row) { rows_.push_back(row); }
    // Whether every row with a target holds it.
    bool allHold() const
    {
        return std::ranges::all_of(
            rows_, [](const Row& r) { return r.holds == "—" || r.holds == "yes"; });
    }

    std::string markdown() const
    {
        std::ostringstream out;
        out << "| Figure | Program | Program's value | Baseline | Baseline's value | Ratio | "
               "Target | Holds |\n"
            << "|---|---|---|---|---|---|---|---|\n";
        for (const Row& r : rows_)
            out << "| " << r.figure << " | " << r.program << " | " << r.value << " | " << r.baseline
                << " | " << r.baselineValue << " | " << r.ratio << " | " << r.target << " | "
                << r.holds << " |\n";
        return out.str();
    }

private:
    std::vector<Row> rows_;
};

// "yes" or, in bold, "no".
inline std::string holds(bool yes)
{
    return yes ? "yes" : "**no**";
}

} // namespace bench
