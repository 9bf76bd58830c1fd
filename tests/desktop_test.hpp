// A test case over a table of programs (each row has a `program`), with a
// private X server and a desktop on it.
#pragma once

#include "harness.hpp"

#include <gtest/gtest.h>

namespace harness {

template<class Row> class DesktopTest : public ::testing::TestWithParam<Row> {
protected:
    XServer server;
    Desktop desktop { server };

    // The row's program on this server.
    Demo start(Launch launch = {})
    {
        launch.display = server.display();
        return Demo(this->GetParam().program.path, launch);
    }
};

} // namespace harness
