/*
 * Deletes writer temporaries left by ended processes. removeDead splits the path into folder and
 * name, reads the folder once, and asks temporaryOwner for the pid each entry name encodes; it
 * removes only entries whose pid kill reports as gone.
 */
#include "common/WriterTemporaries.h"

#include <cerrno>
#include <string>

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The pid of "<prefix><pid>-<n><suffix>", or 0 when `name` is not of that form.
pid_t temporaryOwner(const std::string& name, const std::string& prefix, const std::string& suffix)
{
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0
        || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const size_t dash = middle.find('-');
    // Accepts only one to nine digits, one dash and at least one more digit: "1234-7" passes,
    // while "-7", "1234-", "12-3-4" and "1234567890-1" give 0.
    if (dash == 0 || dash == std::string::npos || dash > 9 || dash + 1 == middle.size()
        || middle.find_first_not_of("0123456789-") != std::string::npos || middle.find('-', dash + 1) != std::string::npos)
        return 0;
    return static_cast<pid_t>(std::stol(middle.substr(0, dash)));
}

} // namespace

namespace WriterTemporaries {

std::vector<std::string> removeDead(const std::string& path, const std::string& suffix)
{
    std::vector<std::string> removed;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    // For "/data/a.ini" the folder is "/data" and entries must start with "a.ini."; a path with no
    // slash looks in ".".
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return removed;
    while (const dirent* entry = readdir(dir)) {
        const pid_t owner = temporaryOwner(entry->d_name, prefix, suffix);
        // Only a process known to be gone: one of another user still answers EPERM.
        if (owner <= 0 || kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        // The name is resolved against the open folder's descriptor; an entry that cannot be
        // removed is left out of the result.
        if (unlinkat(dirfd(dir), entry->d_name, 0) == 0)
            removed.push_back(folder + "/" + entry->d_name);
    }
    closedir(dir);
    return removed;
}

} // namespace WriterTemporaries
