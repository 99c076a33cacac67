// A plugin file as the plugin engine's export reader sees it: the fuzzer's bytes as a file.
// Properties: a refusal leaves no names and says why; a success lists each name once, never
// empty, every name a zero-terminated run of the file's own bytes.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/LibraryExports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzQuiet();
    const std::string bytes = fuzzText(data, size);
    const std::string path = fuzzFolder() + "/library.so";
    FILE* file = std::fopen(path.c_str(), "wb");
    fuzzRequire(file != nullptr, "the library file opens", path);
    fuzzRequire(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fclose(file) == 0,
                "the library file is written", path);

    std::vector<std::string> names{"left over"};
    std::string error = "left over";
    const bool ok = platform::readExportedFunctions(path, names, error);
    if (!ok) {
        fuzzRequire(names.empty(), "a refused file lists no names");
        fuzzRequire(!error.empty() && error != "left over", "a refused file says why");
        return 0;
    }
    fuzzRequire(error.empty(), "a read file reports no error", error);
    std::set<std::string> seen;
    for (const std::string& name : names) {
        fuzzRequire(!name.empty(), "no empty name");
        fuzzRequire(seen.insert(name).second, "each name once", name);
        fuzzRequire(bytes.find(name + '\0') != std::string::npos, "a name is the file's own bytes", name);
    }
    return 0;
}
