// A test case over a table of programs (each row has a `program`, and may
// name a `desktop`), with a private X server and a desktop on it.
#pragma once

#include "harness.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace harness {

// A row of a table, tried on one kind of desktop.
template<class Row> struct OnDesktop : Row {
    DesktopKind desktop;
};

template<class Row> void PrintTo(const OnDesktop<Row>& row, std::ostream* out)
{
    *out << row.program.name << " on " << nameOf(row.desktop);
}

// Every row on each of these desktops.
template<class Row, size_t N>
std::vector<OnDesktop<Row>> onDesktops(
    const Row (&rows)[N], std::initializer_list<DesktopKind> kinds)
{
    std::vector<OnDesktop<Row>> table;
    for (const DesktopKind kind : kinds)
        for (const Row& row : rows)
            table.push_back({ row, kind });
    return table;
}

// A test's name for a row: "TarnelSquare", or "TarnelSquareOnOpenbox".
template<class Row> std::string nameOfRow(const ::testing::TestParamInfo<Row>& info)
{
    std::string name = info.param.program.testName;
    if constexpr (requires { info.param.desktop; })
        name += "On" + nameOf(info.param.desktop);
    return name;
}

template<class Row> class DesktopTest : public ::testing::TestWithParam<Row> {
protected:
    static DesktopKind desktopKind()
    {
        if constexpr (requires { DesktopTest::GetParam().desktop; })
            return DesktopTest::GetParam().desktop;
        else
            return DesktopKind::Bare;
    }

    XServer server { { .kind = desktopKind() } };
    Desktop desktop { server };

    // The row's program on this server.
    Demo start(Launch launch = {})
    {
        launch.display = server.display();
        return Demo(this->GetParam().program.path, launch);
    }
};

} // namespace harness
