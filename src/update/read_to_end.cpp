/*
 * Collects what a descriptor delivers, retrying reads that a signal interrupted; after another
 * error the bytes so far are returned. The descriptor stays open.
 */
#include "update/read_to_end.h"

#include <unistd.h>
#include <cerrno>

namespace corvane::update {

std::string read_to_end(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count > 0)
            bytes.append(buffer, static_cast<std::size_t>(count));
        else if (count == 0 || errno != EINTR)
            return bytes;
    }
}

}  // namespace corvane::update
