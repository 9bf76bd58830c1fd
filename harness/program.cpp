// Reads the build's list of programs, each field by its name in the header.
#include "program.hpp"
#include "internal.hpp"

#include <cctype>
#include <map>
#include <sstream>
#include <stdexcept>

#ifndef DEMO_PROGRAM_LIST
#error "DEMO_PROGRAM_LIST must name the build's programs.tsv"
#endif

namespace harness {

sf::Keyboard::Key Key::code() const
{
    // A to Z are 0 to 25 in SFML 2 and 3 alike.
    return static_cast<sf::Keyboard::Key>(letter - 'A');
}

std::string Key::keysym() const
{
    // tolower is undefined for negative values, hence the cast to unsigned char first.
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
}

// With the line "W" and two releases this gives "W\nW\n"; a program without a key or without a
// line gives "" for any count.
std::string Program::outputAfter(size_t releases) const
{
    std::string text;
    if (key && prints())
        for (size_t i = 0; i < releases; ++i)
            text += line + "\n";
    return text;
}

namespace {
    // A field "-" stands for an empty one, so "a\t-\tb" gives "a", "" and "b". getline yields
    // nothing after a final separator, so an empty last field has to be written as "-" or the row
    // comes out one short. Empty text gives no fields at all.
    std::vector<std::string> split(const std::string& text, char separator)
    {
        std::vector<std::string> fields;
        std::istringstream in(text);
        for (std::string field; std::getline(in, field, separator);)
            fields.push_back(field == "-" ? "" : field);
        return fields;
    }

    // "tarnel-square" -> "TarnelSquare"
    std::string camelCase(const std::string& name)
    {
        std::string result;
        bool upper = true;
        for (const char c : name) {
            if (c == '-') {
                upper = true;
                continue;
            }
            // Only the first letter and one that follows a dash are raised; the others keep their
            // case.
            result += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
        return result;
    }

    // A row's fields by the names of the header's.
    class Row {
    public:
        Row(const std::vector<std::string>& header, const std::string& line)
        {
            const auto values = split(line, '\t');
            // Values are matched to names by position alone, so a missing or extra field would
            // shift or lose values; such a row is refused.
            if (values.size() != header.size())
                throw std::runtime_error("not a row of the list of programs: " + line);
            for (size_t i = 0; i < header.size(); ++i)
                fields_[header[i]] = values[i];
        }
        const std::string& operator[](const std::string& name) const
        {
            // A name the header lacks throws, so a renamed column is noticed instead of being read
            // as empty.
            const auto found = fields_.find(name);
            if (found == fields_.end())
                throw std::runtime_error("the list of programs has no field \"" + name + "\"");
            return found->second;
        }

    private:
        std::map<std::string, std::string> fields_;
    };

    // List fields are split twice: a baseline of "-" becomes "" in the Row, and splitting that by
    // spaces gives an empty list, while "16 32" under "icon sizes" gives two entries.
    Program parse(const Row& row)
    {
        Program program { .name = row["name"],
            .testName = camelCase(row["name"]),
            .path = row["path"],
            .source = row["source"],
            .title = row["title"],
            .shows = {},
            .key = std::nullopt,
            .line = row["line"],
            .frameLimit = std::nullopt,
            .baseline = split(row["baseline"], ' '),
            .iconSizes = split(row["icon sizes"], ' ') };
        // The build accepts a letter A to Z and a positive number only.
        if (const std::string& key = row["key"]; !key.empty())
            program.key = Key { .letter = key[0] };
        // An empty field leaves frameLimit unset, which is distinct from a limit of 0; "60"
        // becomes 60.
        if (const std::string& limit = row["limit"]; !limit.empty())
            program.frameLimit = static_cast<unsigned>(std::stoul(limit));
        // Without this flag a name missing from kShows would leave the program with a default
        // Shows, unnoticed.
        bool known = false;
        for (const Shows& shows : kShows)
            if (row["shows"] == shows.name) {
                program.shows = shows;
                known = true;
            }
        if (!known)
            throw std::runtime_error(program.name + " shows \"" + row["shows"]
                + "\", which harness/shows.hpp does not know");
        return program;
    }
} // namespace

void PrintTo(const Program& program, std::ostream* out)
{
    *out << program.name;
}

const std::vector<Program>& programs()
{
    // Built at the first call and kept for the whole run, so references into it stay valid. One
    // bad row throws and no list is kept; the next call then reads the file again.
    static const std::vector<Program> list = [] {
        std::vector<Program> rows;
        const auto lines = internal::splitLines(internal::readFile(DEMO_PROGRAM_LIST));
        if (lines.empty())
            throw std::runtime_error(std::string("no list of programs in ") + DEMO_PROGRAM_LIST);
        std::vector<std::string> header;
        std::istringstream names(lines[0]);
        // The names are taken as they stand, without split's reading of "-" as empty.
        for (std::string name; std::getline(names, name, '\t');)
            header.push_back(name);
        for (size_t i = 1; i < lines.size(); ++i)
            rows.push_back(parse(Row(header, lines[i])));
        return rows;
    }();
    return list;
}

std::vector<Program> keyInputPrograms()
{
    std::vector<Program> reacting;
    for (const Program& p : programs())
        if (p.key)
            reacting.push_back(p);
    return reacting;
}

// The reference points into the list that programs() keeps, so callers may hold on to it.
const Program& program(const std::string& name)
{
    for (const Program& p : programs())
        if (p.name == name)
            return p;
    throw std::runtime_error("no program named " + name);
}

Key keyToType(const Program& program)
{
    if (program.key)
        return *program.key;
    // The first key in the list's order: if the first program that has one answers 'W', each
    // program without a key is sent 'W'.
    for (const Program& other : programs())
        if (other.key)
            return *other.key;
    return Key {}; // no program reacts to a key: any will do
}

} // namespace harness
