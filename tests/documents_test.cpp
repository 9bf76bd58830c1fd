// What each program's documents say it does, against what the list of
// programs says it is: its README row, its man page, its AppStream file, its
// item in the package's description and its source's header comment each
// name its key, its line, its title where they give one, its step and its
// frame rate; the package's description names every program and no other;
// and each man page's EXIT STATUS gives the lines that the program's source
// can end it with. A document that still
// says what the program no longer does fails here, naming the document and the fact. Label "lint":
// it reads the files, it runs no program.
#include "desktop_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace harness;

namespace {

std::string read(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string folderOf(const Program& p)
{
    return std::string(PROJECT_SOURCE_DIR) + "/" + p.name;
}

// The program's row of the README's table of programs.
std::string readmeRow(const Program& p)
{
    std::istringstream readme(read(std::string(PROJECT_SOURCE_DIR) + "/README.md"));
    for (std::string line; std::getline(readme, line);)
        if (line.starts_with("| `" + p.name + "` |"))
            return line;
    return "";
}

std::string manPage(const Program& p)
{
    // Without roff's escapes for the characters that matter here.
    std::string text = read(folderOf(p) + "/" + p.name + ".1");
    text = std::regex_replace(text, std::regex(R"(\\\(mu)"), "x");
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

std::string metainfo(const Program& p)
{
    for (const auto& entry : std::filesystem::directory_iterator(folderOf(p)))
        if (entry.path().string().ends_with(".metainfo.xml"))
            return read(entry.path());
    return "";
}

// The items of the package's description in debian/control (" * NAME: what
// it shows", continued on the lines indented under it), by program.
std::map<std::string, std::string> packageItems()
{
    std::istringstream control(read(std::string(PROJECT_SOURCE_DIR) + "/debian/control"));
    std::map<std::string, std::string> items;
    std::string* item = nullptr;
    const std::regex starts(R"(^  \* ([a-z0-9-]+): (.*)$)");
    std::smatch match;
    for (std::string line; std::getline(control, line);) {
        if (std::regex_match(line, match, starts))
            item = &(items[match[1].str()] = match[2].str());
        else if (item && line.starts_with("    "))
            *item += "\n" + line.substr(4);
        else
            item = nullptr;
    }
    return items;
}

std::string packageItem(const Program& p)
{
    const auto items = packageItems();
    const auto found = items.find(p.name);
    return found == items.end() ? "" : found->second;
}

// The comment that opens the source, which says what it shows, its keys and
// what it prints.
std::string headerComment(const Program& p)
{
    std::istringstream source(read(p.source));
    std::string comment;
    for (std::string line; std::getline(source, line) && line.starts_with("//");)
        comment += line.substr(2) + "\n";
    return comment;
}

struct Document {
    const char* name;
    std::string (*text)(const Program&);
    std::optional<XServerOptions> server = std::nullopt; // none: it reads files
};
const std::vector<Document> kDocuments = {
    { .name = "ReadmeRow", .text = readmeRow },
    { .name = "ManPage", .text = manPage },
    { .name = "Metainfo", .text = metainfo },
    { .name = "PackageItem", .text = packageItem },
    { .name = "HeaderComment", .text = headerComment },
};

// A number as a document may write it, in figures or in words ("30",
// "thirty"; "twenty-five" or "twenty five"): a pattern that matches either
// and no other number.
std::string numberInWords(int n)
{
    static const char* const ones[] = { "zero", "one", "two", "three", "four", "five", "six",
        "seven", "eight", "nine", "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen",
        "sixteen", "seventeen", "eighteen", "nineteen" };
    static const char* const tens[]
        = { "", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety" };
    if (n < 20)
        return ones[n];
    if (n < 100)
        return std::string(tens[n / 10]) + (n % 10 ? "[- ]" + numberInWords(n % 10) : "");
    if (n < 1000)
        return numberInWords(n / 100) + " hundred"
            + (n % 100 ? " (and )?" + numberInWords(n % 100) : "");
    return numberInWords(n / 1000) + " thousand"
        + (n % 1000 ? "(,? (and )?)" + numberInWords(n % 1000) : "");
}
std::string number(int n)
{
    return R"(\b()" + std::to_string(n) + "|" + numberInWords(n) + R"()\b)";
}
// Any number, in figures or in words.
const std::string kAnyNumber
    = R"(\b([0-9]+|(zero|one|two|three|four|five|six|seven|eight|nine|ten|)"
      R"(eleven|twelve|thirteen|fourteen|fifteen|sixteen|seventeen|)"
      R"(eighteen|nineteen|twenty|thirty|forty|fifty|sixty|seventy|eighty|)"
      R"(ninety|hundred|thousand|and|,|[- ])+)\b)";

class Documents : public DesktopTest<std::tuple<Program, Document>> {
protected:
    std::string text() const
    {
        // Lines joined: a fact may be wrapped over two.
        return std::regex_replace(testCase().text(program()), std::regex(R"(\s+)"), " ");
    }
    bool says(const std::string& pattern) const
    {
        return std::regex_search(text(), std::regex(pattern, std::regex::icase));
    }
};

TEST_P(Documents, SayWhichKeyItAnswersAndWhatItWrites)
{
    const Program& p = program();
    ASSERT_FALSE(testCase().text(p).empty()) << testCase().name << " of " << p.name << " not found";
    const std::string releases = R"(\brelease(s|d)? of\b|\breleasing\b|\bis released\b)";
    if (p.key) {
        const std::string letter(1, p.key->letter);
        EXPECT_TRUE(says(releases)) << "it does not say that releases of a key count";
        // It names the key whose releases count, and every key it says a
        // release of is this one.
        const std::regex released(
            R"((releases? of|releasing|release of the) \**([A-Z])\**([^A-Za-z]|$))");
        const std::string all = text();
        int named = 0;
        for (auto it = std::sregex_iterator(all.begin(), all.end(), released);
             it != std::sregex_iterator(); ++it, ++named)
            EXPECT_EQ((*it)[2].str(), letter) << "it says \"" << (*it)[0] << "\"";
        EXPECT_GT(named, 0) << "it does not name the key " << letter << " whose releases count";
    } else {
        EXPECT_FALSE(says(releases)) << "it says that releases of a key count; none does";
    }
    if (p.prints()) {
        EXPECT_NE(text().find(p.line), std::string::npos) << "it does not give the line " << p.line;
    } else {
        for (const Program& other : programs())
            if (other.prints()) {
                EXPECT_EQ(text().find(other.line), std::string::npos)
                    << "it gives the line " << other.line << ", which it never writes";
            }
    }
}

TEST_P(Documents, GiveItsTitleStepAndFrameRateRight)
{
    const Program& p = program();
    // Every title a document gives is the window's.
    const std::regex titled(R"re(titled ["`“]([^"`”]+)["`”])re");
    const std::string all = text();
    for (auto it = std::sregex_iterator(all.begin(), all.end(), titled);
         it != std::sregex_iterator(); ++it)
        EXPECT_EQ((*it)[1].str(), p.title) << "it gives the window's title as " << (*it)[0];
    if (const int step = p.shows.step; step > 0) {
        EXPECT_TRUE(says(number(step) + " pixels (right|to the right|further)"))
            << "it does not give the step, " << step << " pixels";
    }
    // Every frame rate it gives is the program's frame limit; one without a
    // limit gives none.
    const std::regex rate(kAnyNumber + " (times|frames) a second", std::regex::icase);
    for (auto it = std::sregex_iterator(all.begin(), all.end(), rate); it != std::sregex_iterator();
         ++it) {
        if (const auto limit = p.frameLimit) {
            EXPECT_TRUE(std::regex_match((*it)[0].str(),
                std::regex(number(static_cast<int>(*limit)) + " (times|frames) a second",
                    std::regex::icase)))
                << "it says \"" << (*it)[0] << "\"; its frames come " << *limit
                << " times a second";
        } else {
            ADD_FAILURE() << "it says \"" << (*it)[0] << "\"; it sets no frame limit";
        }
    }
    if (const auto limit = p.frameLimit) {
        EXPECT_TRUE(says(number(static_cast<int>(*limit)) + " times a second"))
            << "it does not say that frames come " << *limit << " times a second";
    }
}

TEST_P(Documents, NameTheReleaseAndTheHomepageWhereTheyGiveThem)
{
    // The man page's footer and the AppStream file's releases give the
    // version; the AppStream file the homepage, as the package does.
    const std::string all = text();
    if (std::string(testCase().name) == "ManPage") {
        EXPECT_TRUE(
            says(R"(^ ?\.TH \S+ 1 \S+ "sfml-desktop-demos )" + std::string(PROJECT_VERSION) + "\""))
            << "its footer does not give the version " << PROJECT_VERSION;
        // The programs are commands in /usr/bin: their pages and the ones
        // they name are in section 1.
        const std::regex named(R"(\.BR [a-z-]+ \((\w+)\))");
        for (auto it = std::sregex_iterator(all.begin(), all.end(), named);
             it != std::sregex_iterator(); ++it)
            EXPECT_EQ((*it)[1].str(), "1") << "it names " << (*it)[0];
    }
    if (std::string(testCase().name) == "Metainfo") {
        EXPECT_NE(all.find("<release version=\"" + std::string(PROJECT_VERSION) + "\""),
            std::string::npos)
            << "its releases do not list " << PROJECT_VERSION;
        EXPECT_NE(all.find("<url type=\"homepage\">" + std::string(PROJECT_HOMEPAGE) + "</url>"),
            std::string::npos)
            << "its homepage is not " << PROJECT_HOMEPAGE;
    }
}

INSTANTIATE_TEST_SUITE_P(, Documents, everyOneOn(programs(), kDocuments), Documents::testName);

// ---- the lines a program can end with ------------------------------------------

// A line the program writes to standard error, as its source writes it: the
// parts of a `std::cerr << ... << std::endl;` statement, each a text (a
// string literal, or the program's name) or a value filled in as it runs.
struct ErrLine {
    struct Part {
        std::string text; // a text, or the operand that gives a value
        bool value = false;
    };
    std::string statement; // as the source has it, for messages
    std::vector<Part> parts;
    bool hasText() const
    {
        return std::ranges::any_of(parts, [](const Part& part) { return !part.value; });
    }
    // The line with any values: a value is one word (a display's name, a
    // number), but a function's result (the system's reason) may be several.
    std::regex pattern() const
    {
        std::string pattern;
        for (const Part& part : parts)
            if (!part.value)
                pattern += std::regex_replace(
                    part.text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
            else
                pattern += part.text.find('(') != std::string::npos ? ".+" : R"(\S+)";
        return std::regex(pattern);
    }
};

// Whether the quote at `i` opens a literal: a string's, or a character's
// (not a digit separator, as in 1'000).
bool opensLiteral(const std::string& code, size_t i)
{
    return code[i] == '"'
        || (code[i] == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(code[i - 1]))));
}

// The source with its comments left out, literals kept whole.
std::string withoutComments(const std::string& source)
{
    std::string code;
    char quote = 0; // within a literal: its quote
    for (size_t i = 0; i < source.size(); ++i) {
        if (!quote && source.compare(i, 2, "//") == 0) {
            i = std::min(source.find('\n', i), source.size()) - 1;
            continue;
        }
        if (!quote && source.compare(i, 2, "/*") == 0) {
            i = std::min(source.find("*/", i), source.size()) + 1;
            code += ' ';
            continue;
        }
        code += source[i];
        if (quote && source[i] == '\\' && i + 1 < source.size())
            code += source[++i];
        else if (quote ? source[i] == quote : opensLiteral(source, i))
            quote = quote ? '\0' : source[i];
    }
    return code;
}

// `code` cut at each `separator` outside literals.
std::vector<std::string> splitOutsideLiterals(const std::string& code, const std::string& separator)
{
    std::vector<std::string> pieces(1);
    char quote = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        if (!quote && code.compare(i, separator.size(), separator) == 0) {
            pieces.emplace_back();
            i += separator.size() - 1;
            continue;
        }
        pieces.back() += code[i];
        if (quote && code[i] == '\\' && i + 1 < code.size())
            pieces.back() += code[++i];
        else if (quote ? code[i] == quote : opensLiteral(code, i))
            quote = quote ? '\0' : code[i];
    }
    return pieces;
}

std::string trimmed(const std::string& text)
{
    return std::regex_replace(text, std::regex(R"(^\s+|\s+$)"), "");
}

// Every line the program's source writes to standard error: each statement
// `std::cerr << ...;`, whose operands are texts or values. The programs
// write each message so, ending its line with std::endl; `name`, which
// begins them, is the program's name.
std::vector<ErrLine> errLines(const Program& p)
{
    std::vector<ErrLine> lines;
    for (const std::string& statement :
        splitOutsideLiterals(withoutComments(read(p.source)), ";")) {
        const std::vector<std::string> operands = splitOutsideLiterals(statement, "<<");
        if (!trimmed(operands.front()).ends_with("std::cerr") || operands.size() < 2)
            continue;
        // From std::cerr on, on one line.
        const std::string written
            = statement.substr(statement.rfind("std::cerr", operands.front().size()));
        ErrLine line { .statement = std::regex_replace(written, std::regex(R"(\s+)"), " "),
            .parts = {} };
        for (size_t i = 1; i < operands.size(); ++i) {
            const std::string operand = trimmed(operands[i]);
            if (operand == "std::endl")
                continue;
            if (operand == "name") {
                line.parts.push_back({ .text = p.name });
                continue;
            }
            // One literal, or several side by side, which C++ joins.
            const std::regex literal(R"re(^\s*"((?:[^"\\]|\\.)*)")re");
            std::string text, rest = operand;
            bool literals = false;
            for (std::smatch match; std::regex_search(rest, match, literal);
                 rest = match.suffix()) {
                text += std::regex_replace(match[1].str(), std::regex(R"(\\(.))"), "$1");
                literals = true;
            }
            if (literals && trimmed(rest).empty())
                line.parts.push_back({ .text = text });
            else
                line.parts.push_back({ .text = operand, .value = true });
        }
        lines.push_back(line);
    }
    return lines;
}

// The lines that the man page's EXIT STATUS section gives as a tag each
// (the line after a .TP).
std::vector<std::string> exitStatusTags(const Program& p)
{
    std::istringstream page(manPage(p));
    std::vector<std::string> tags;
    bool inSection = false, tag = false;
    for (std::string row; std::getline(page, row);) {
        if (row.starts_with(".SH "))
            inSection = row == ".SH EXIT STATUS";
        else if (inSection && tag)
            tags.push_back(row);
        tag = row.starts_with(".TP");
    }
    return tags;
}

struct ReadsFiles {
    const char* name = "";
    std::optional<XServerOptions> server = std::nullopt;
};

class ManPage : public DesktopTest<std::tuple<Program, ReadsFiles>> { };

TEST_P(ManPage, GivesInItsExitStatusEveryLineTheProgramEndsWith)
{
    // Each line that a program writes to standard error ends it, with status
    // 1: its man page's EXIT STATUS gives each, as a tag of its own, with
    // values of the page's choice. A line added to the program without its
    // page fails here, and so does a line of the page that the program no
    // longer writes.
    const Program& p = program();
    const std::vector<ErrLine> lines = errLines(p);
    ASSERT_FALSE(lines.empty()) << p.source << " writes no line to standard error";
    const std::vector<std::string> tags = exitStatusTags(p);
    for (const ErrLine& line : lines) {
        // The server's reason for refusing the connection, passed on as it
        // came, has no words of the program's to look for: the page gives
        // examples of it where it says so.
        if (!line.hasText())
            continue;
        EXPECT_TRUE(std::ranges::any_of(
            tags, [&](const std::string& tag) { return std::regex_match(tag, line.pattern()); }))
            << p.name << ".1's EXIT STATUS does not give the line that `" << line.statement
            << "` writes";
    }
    for (const std::string& tag : tags)
        if (tag.starts_with(p.name + ":")) {
            EXPECT_TRUE(std::ranges::any_of(lines,
                [&](const ErrLine& line) {
                    return line.hasText() && std::regex_match(tag, line.pattern());
                }))
                << p.name << ".1's EXIT STATUS gives \"" << tag
                << "\", which the program never writes";
        }
}

INSTANTIATE_TEST_SUITE_P(
    , ManPage, everyOneOn(programs(), std::vector { ReadsFiles {} }), ManPage::testName);

// The package's description lists the programs the package installs: each
// of the list has its item (the cases above), and no item names another.
TEST(PackageDescription, NamesNoProgramThatIsNotInTheList)
{
    std::set<std::string> listed;
    for (const Program& p : programs())
        listed.insert(p.name);
    const auto items = packageItems();
    ASSERT_FALSE(items.empty()) << "debian/control's description lists no program";
    for (const auto& [name, text] : items)
        EXPECT_TRUE(listed.contains(name)) << "it describes " << name << ", not in the list";
}

} // namespace
