// The code every program holds a copy of, word for word: the start-up
// block, from the standard descriptors' check to the window's opening, and
// the SFML-version block that reads events, which the benchmark's bare loop
// holds too. The programs define no functions, so the copies are kept alike
// here: a copy that drifts fails, naming the program and its first line that
// differs. Label "lint": it reads the sources, it runs no program.
#include "program.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace harness;

namespace {

struct Line {
    int number; // in its file, from 1
    std::string text;
};

std::vector<Line> linesOf(const std::string& path)
{
    std::ifstream in(path);
    std::vector<Line> lines;
    int number = 0;
    for (std::string text; std::getline(in, text);)
        lines.push_back({ ++number, text });
    return lines;
}

bool contains(const Line& line, const std::string& part)
{
    return line.text.find(part) != std::string::npos;
}

// The lines after the first that holds `start` (or from it, if startIncluded)
// up to and including the first after it that holds `until`.
std::optional<std::vector<Line>> block(const std::vector<Line>& lines, const std::string& start,
    bool startIncluded, const std::string& until)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!contains(lines[i], start))
            continue;
        std::vector<Line> found;
        for (size_t j = startIncluded ? i : i + 1; j < lines.size(); ++j) {
            found.push_back(lines[j]);
            if (j > i && contains(lines[j], until))
                return found;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// A block's statements, each whitespace-collapsed, so that a line that
// clang-format wraps differently in one copy still reads the same; each
// with the number of the line it starts on.
std::vector<Line> statements(const std::vector<Line>& lines)
{
    std::vector<Line> result;
    std::string current;
    int first = 0;
    for (const Line& line : lines) {
        std::string text = std::regex_replace(line.text, std::regex("^\\s+|\\s+$"), "");
        if (text.empty())
            continue;
        if (current.empty())
            first = line.number;
        current += (current.empty() ? "" : " ") + text;
        const char last = current.back();
        if (last == ';' || last == '{' || last == '}' || current.starts_with("#")
            || current.starts_with("//")) {
            result.push_back({ first, current });
            current.clear();
        }
    }
    if (!current.empty())
        result.push_back({ first, current });
    return result;
}

// A program's copy with its own key written as the bare loop's variable,
// so that every copy reads alike.
std::vector<Line> withKeyAsVariable(std::vector<Line> lines, const Program& p)
{
    if (!p.key)
        return lines;
    const std::string letter(1, p.key->letter);
    for (Line& line : lines) {
        line.text = std::regex_replace(
            line.text, std::regex("sf::Keyboard::(Key::)?" + letter + "\\b"), "key");
        line.text
            = std::regex_replace(line.text, std::regex("released" + letter + "\\b"), "releasedKey");
    }
    return lines;
}

// Whether two copies are the same statements; if not, the first that differs.
::testing::AssertionResult same(const std::string& what, const Program& p,
    const std::vector<Line>& copy, const std::string& otherName, const std::vector<Line>& other)
{
    for (size_t i = 0; i < copy.size() || i < other.size(); ++i) {
        if (i < copy.size() && i < other.size() && copy[i].text == other[i].text)
            continue;
        auto failure = ::testing::AssertionFailure()
            << p.name << "'s " << what << " differs from " << otherName << "'s at " << p.source
            << ":" << (i < copy.size() ? copy[i].number : copy.back().number) << ":\n";
        failure << "  " << p.name << ": " << (i < copy.size() ? copy[i].text : "(ends here)")
                << "\n  " << otherName << ": "
                << (i < other.size() ? other[i].text : "(ends here)");
        return failure;
    }
    return ::testing::AssertionSuccess();
}

// The start-up block: after the constants that name the program and title
// its window, up to the check that SFML's window opened.
std::optional<std::vector<Line>> startUpBlock(const Program& p)
{
    const auto found
        = block(linesOf(p.source), "const char* const title", false, "SFML has already said why");
    if (!found)
        return std::nullopt;
    return statements(*found);
}

// The event reading: the SFML-version block whose first branch polls.
std::optional<std::vector<Line>> eventBlock(const std::string& source)
{
    const auto lines = linesOf(source);
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].text == "#if SFML_VERSION_MAJOR >= 3" && contains(lines[i + 1], "pollEvent"))
            return statements(*block(std::vector(lines.begin() + static_cast<long>(i), lines.end()),
                "#if SFML_VERSION_MAJOR >= 3", true, "#endif"));
    return std::nullopt;
}

class SharedCode : public ::testing::TestWithParam<Program> {
public:
    static std::string testName(const ::testing::TestParamInfo<Program>& info)
    {
        return info.param.testName;
    }
};

TEST_P(SharedCode, ItsStartUpBlockIsTheSameAsEveryOtherProgramsWordForWord)
{
    const Program& p = GetParam();
    const auto own = startUpBlock(p);
    ASSERT_TRUE(own)
        << p.source << ": no start-up block: it runs from the line after `const "
        << "char* const title = ...;` to the one that says \"SFML has already said why\"";
    for (const Program& other : programs()) {
        if (other.name == p.name)
            continue;
        const auto theirs = startUpBlock(other);
        ASSERT_TRUE(theirs) << other.source << ": no start-up block";
        EXPECT_TRUE(same("start-up block", p, *own, other.name, *theirs));
    }
}

TEST_P(SharedCode, ItReadsEventsAsTheBareLoopDoes)
{
    // The bare loop reads a key release as a program with a key does; a
    // program without one reads the rest alike.
    const Program& p = GetParam();
    const auto own = eventBlock(p.source);
    ASSERT_TRUE(own) << p.source << ": no `#if SFML_VERSION_MAJOR >= 3` block that polls events";
    auto loop = eventBlock(BASELINE_SOURCE);
    ASSERT_TRUE(loop) << BASELINE_SOURCE << ": no block that polls events";
    if (!p.key)
        std::erase_if(
            *loop, [](const Line& s) { return s.text.find("released") != std::string::npos; });
    EXPECT_TRUE(same("event reading", p, withKeyAsVariable(*own, p), "the bare loop", *loop));
}

INSTANTIATE_TEST_SUITE_P(, SharedCode, ::testing::ValuesIn(programs()), SharedCode::testName);

} // namespace
