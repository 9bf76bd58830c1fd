// The hold between a test and the probe in its program: a small file of the
// run's folder, DIR/hold, that both map. The test asks (asked), the probe
// answers once it holds the program after a frame, all of whose requests the
// X server has handled (held, and the frame's number), and waits until the
// test is done with that ask (done).
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace harness::hold {

struct Words {
    std::int32_t asked, held, done, frame;
};

inline std::string path(const std::string& dir)
{
    return dir + "/hold";
}

// The run's file mapped, shared with the other side; nullptr if it has none.
inline Words* map(const std::string& dir)
{
    const int fd = open(path(dir).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void* words = mmap(nullptr, sizeof(Words), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return words == MAP_FAILED ? nullptr : static_cast<Words*>(words);
}

inline std::int32_t load(const std::int32_t& word)
{
    return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}
inline void store(std::int32_t& word, std::int32_t value)
{
    __atomic_store_n(&word, value, __ATOMIC_RELEASE);
}

} // namespace harness::hold
