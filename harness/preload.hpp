// What the libraries preloaded into a program share (the test probe and the
// benchmark's): the real function each one stands in for, and the run's
// folder, DEMO_PROBE_DIR, with its script and journal.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace harness::preload {

// The function `symbol` of the next library after the probe; a probe that
// cannot find it ends the program, saying which probe and which function.
template<class Function> Function next(const char* probe, const char* symbol)
{
    void* function = dlsym(RTLD_NEXT, symbol);
    if (!function) {
        std::fprintf(stderr, "%s: %s not found\n", probe, symbol);
        std::abort();
    }
    return reinterpret_cast<Function>(function);
}

// Hands each line of the run's script to `onVerb(verb, restOfLine)` and
// returns the journal, opened for appending (both probes journal there);
// nullptr without a run's folder.
template<class OnVerb> std::FILE* readScript(const std::string& dir, OnVerb onVerb)
{
    std::ifstream script(dir + "/script");
    for (std::string line; std::getline(script, line);) {
        std::istringstream fields(line);
        std::string verb;
        fields >> verb;
        onVerb(verb, fields);
    }
    return std::fopen((dir + "/journal").c_str(), "a");
}

} // namespace harness::preload
