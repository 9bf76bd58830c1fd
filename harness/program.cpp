// Reads the build's list of programs.
#include "program.hpp"
#include "internal.hpp"

#include <cctype>
#include <sstream>
#include <stdexcept>

#ifndef DEMO_PROGRAM_LIST
#error "DEMO_PROGRAM_LIST must name the build's programs.tsv"
#endif

namespace harness {

namespace {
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
            result += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
        return result;
    }

    Program parse(const std::string& line)
    {
        // name, path, title, keys, shows, icon, icon sizes, baseline
        const auto fields = split(line, '\t');
        if (fields.size() < 8)
            throw std::runtime_error("not a row of the list of programs: " + line);
        Program program { .name = fields[0],
            .testName = camelCase(fields[0]),
            .path = fields[1],
            .title = fields[2],
            .reactsToW = fields[3] == "W",
            .shows = {},
            .baseline = split(fields[7], ' '),
            .iconSizes = split(fields[6], ' ') };
        bool known = false;
        for (const Shows& shows : kShows)
            if (fields[4] == shows.name) {
                program.shows = shows;
                known = true;
            }
        if (!known)
            throw std::runtime_error(program.name + " shows \"" + fields[4]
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
    static const std::vector<Program> list = [] {
        std::vector<Program> rows;
        const auto lines = internal::splitLines(internal::readFile(DEMO_PROGRAM_LIST));
        if (lines.empty())
            throw std::runtime_error(std::string("no list of programs in ") + DEMO_PROGRAM_LIST);
        for (size_t i = 1; i < lines.size(); ++i) // the first line names the fields
            rows.push_back(parse(lines[i]));
        return rows;
    }();
    return list;
}

std::vector<Program> keyInputPrograms()
{
    std::vector<Program> reacting;
    for (const Program& p : programs())
        if (p.reactsToW)
            reacting.push_back(p);
    return reacting;
}

const Program& program(const std::string& name)
{
    for (const Program& p : programs())
        if (p.name == name)
            return p;
    throw std::runtime_error("no program named " + name);
}

} // namespace harness
