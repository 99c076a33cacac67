// The export listing behind the plugin listing: readExportedFunctions over large system
// libraries, each read once unmeasured (so the file is in the page cache) and then timed over
// several rounds.
//
//   bench_plugin_list [rounds] [library ...]
//       (defaults 9, and libQt5WebEngineCore.so.5 and libc.so.6 from /usr/lib/x86_64-linux-gnu)
//
// No peer: no ELF reader is linked in-process here (no libelf), and readelf or nm would add a
// process start and their printing to each run, which is not the same work.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/LibraryExports.h"

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::vector<std::string> libraries;
    for (int i = 2; i < argc; ++i)
        libraries.push_back(argv[i]);
    if (libraries.empty())
        libraries = {"/usr/lib/x86_64-linux-gnu/libQt5WebEngineCore.so.5", "/usr/lib/x86_64-linux-gnu/libc.so.6"};

    std::printf("bench_plugin_list: %d rounds per library\n", rounds);
    bool allRead = true;
    for (const std::string& library : libraries) {
        std::vector<std::string> names;
        std::string error;
        if (!platform::readExportedFunctions(library, names, error)) {
            std::printf("%s: not read: %s\n", library.c_str(), error.c_str());
            allRead = false;
            continue;
        }
        const size_t count = names.size();
        std::vector<double> ms;
        for (int round = 0; round < rounds; ++round) {
            names.clear();
            const auto started = std::chrono::steady_clock::now();
            const bool read = platform::readExportedFunctions(library, names, error);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
            if (!read || names.size() != count)
                allRead = false;
        }
        std::sort(ms.begin(), ms.end());
        struct stat info {};
        stat(library.c_str(), &info);
        std::printf("%s (%.1f MiB): %zu names; median %.3f ms, min %.3f ms, max %.3f ms\n", library.c_str(),
                    double(info.st_size) / (1024.0 * 1024.0), count, ms[ms.size() / 2], ms.front(), ms.back());
    }
    return allRead ? 0 : 1;
}
