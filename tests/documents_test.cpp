// What each program's documents say it does, against what the list of
// programs says it is: its README row, its man page, its AppStream file, its
// item in the package's description and its source's header comment each
// name its key, its line, its title where they give one, its step and its
// frame rate; the package's description names every program and no other. A document that still
// says what the program no longer does fails here, naming the document and the fact. Label "lint":
// it reads the files, it runs no program.
#include "desktop_test.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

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
