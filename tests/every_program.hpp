// All three programs as one table, and what a test of them on a desktop
// checks: the picture each shows and the lines it writes after n releases
// of W.
#pragma once

#include "desktop_test.hpp"
#include "key_input_demos.hpp"
#include "wendrel_frames.hpp"

#include <gtest/gtest.h>

namespace harness {

struct Subject {
    Program program;
    // The picture after n releases of W; none for wendrel, which ignores W
    // and shows a phase of its cycle.
    Expectation (*pictureAfter)(int releases);
    int linesPerRelease;
};

inline const Subject kSubjects[] = {
    { .program = kWendrel, .pictureAfter = nullptr, .linesPerRelease = 0 },
    { .program = kTarnelSquare, .pictureAfter = squareAfter, .linesPerRelease = 1 },
    { .program = kTarnelCircle, .pictureAfter = circleAfter, .linesPerRelease = 1 },
};

template<class Row> class EveryProgramTest : public DesktopTest<Row> {
protected:
    // Whether a picture is what the program shows after `releases` of W.
    static bool shows(const Image& picture, int releases)
    {
        const Row& s = EveryProgramTest::GetParam();
        return s.pictureAfter ? mismatches(picture, s.pictureAfter(releases), 0).empty()
                              : phaseOf(picture) >= 0;
    }
    void expectShownAfter(XWindow window, int releases)
    {
        const Image shown
            = this->desktop.captureWhen(window, [&](const Image& i) { return shows(i, releases); });
        EXPECT_TRUE(shows(shown, releases)) << "not the picture after " << releases << " of W";
    }
    // The lines on standard output after `releases` of W.
    static size_t linesAfter(int releases)
    {
        return static_cast<size_t>(releases)
            * static_cast<size_t>(EveryProgramTest::GetParam().linesPerRelease);
    }
    // Types W `releases` times; the program answers as it should.
    void expectAnswersW(const Demo& demo, XWindow window, int releases, bool stdoutOpen = true)
    {
        for (int i = 0; i < releases; ++i)
            this->desktop.tap("w");
        expectShownAfter(window, releases);
        if (stdoutOpen && EveryProgramTest::GetParam().linesPerRelease > 0) {
            ASSERT_TRUE(demo.waitForLines(linesAfter(releases)));
            EXPECT_EQ(demo.out(), logLines(linesAfter(releases)));
        }
    }
};

} // namespace harness
