// A figure of the benchmark: how it is measured and the rows it adds to the
// table. Each figure is one file of bench/figures/ that adds itself to the
// list, so a new figure is a new file there (and its paragraph in
// bench/README.md).
#pragma once

#include "measure.hpp"
#include "table.hpp"

#include <string>
#include <vector>

namespace bench {

// What every figure is measured under.
struct Conditions {
    const Cores& cores;
    int rounds; // of the timed figures
    int countRounds; // of the counts, each a callgrind run of every subject
};

class Figure {
public:
    Figure() = default;
    Figure(const Figure&) = delete;
    Figure& operator=(const Figure&) = delete;
    virtual ~Figure() = default;

    // Its number in bench/README.md, by which the figures are ordered.
    virtual int figureNumber() const = 0;
    // The name that picks it alone (demo-bench --figure NAME).
    virtual std::string name() const = 0;
    // Whether its values depend on time: such figures run after the others,
    // with this process pinned to its core.
    virtual bool timed() const { return true; }
    virtual void measure(const Conditions& conditions) = 0;
    virtual void report(Table& table) const = 0;

    // Whether CI holds the programs to it (demo-bench --gate), and the rows
    // it holds them to: by default its own.
    virtual bool gated() const { return false; }
    virtual void gate(Table& table) const { report(table); }
    // A figure that does not depend on time: its values of one subject, as
    // demo-bench --counts prints them, one line a subject, tab-separated.
    virtual std::vector<std::string> values(const Subject& /*subject*/) const { return {}; }
};

// Every figure, by number.
std::vector<Figure*> figures();
void add(Figure& figure);

// A figure's one object, added to the list as the program starts.
template<class F> struct Registered {
    F figure;
    Registered() { add(figure); }
};

} // namespace bench
