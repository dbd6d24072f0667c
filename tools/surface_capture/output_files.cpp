/*
 * Decides whether output names lead to one file by asking the file system, then uses the same
 * identities to keep the summary out of an output. outputsThatMeet turns each path into a
 * FileIdentity and looks it up among those of the earlier outputs. summaryStream compares the
 * identities collected there with what the standard streams are open on, so it runs after
 * outputsThatMeet.
 */
#include "output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <unordered_map>

#include "png_file.h"
#include "program_options.h"

namespace {

FileIdentity ofStatus(const struct stat& status) { return {true, status.st_dev, status.st_ino, {}}; }

struct IdentityHash {
    // exists is left out of the hash: equal identities still hash alike, and operator== tells the
    // rest apart.
    std::size_t operator()(const FileIdentity& id) const {
        return std::hash<std::string>()(id.name) ^ (std::hash<unsigned long long>()(id.inode) * 31) ^
               std::hash<unsigned long long>()(id.device);
    }
};

// A descriptor that fstat cannot read counts as no output. An output not yet made has exists
// false, so it never matches a stream.
bool streamIs(int fd, const std::vector<FileIdentity>& outputs) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return false;
    return std::find(outputs.begin(), outputs.end(), ofStatus(status)) != outputs.end();
}

std::string spelling(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

}  // namespace

FileIdentity fileIdentity(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) return ofStatus(status);
    // A new file, or a link to one: the name that will be made, in the directory it goes to.
    const std::filesystem::path end(linkEnd(path));
    const std::filesystem::path directory = end.has_parent_path() ? end.parent_path() : ".";
    if (stat(directory.c_str(), &status) == 0) {
        FileIdentity identity = ofStatus(status);
        // The device and inode here are the directory's; exists and name keep the new file from
        // equalling the directory itself.
        identity.exists = false;
        identity.name = end.filename().string();
        return identity;
    }
    std::error_code ignored;
    return {false, 0, 0, std::filesystem::absolute(end, ignored).lexically_normal().string()};
}

std::optional<std::string> outputsThatMeet(const std::vector<NamedOutput>& outputs,
                                           std::vector<FileIdentity>& identities) {
    identities.clear();
    identities.reserve(outputs.size());
    std::unordered_map<FileIdentity, std::size_t, IdentityHash> first;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        identities.push_back(fileIdentity(outputs[k].path));
        const auto [met, added] = first.emplace(identities.back(), k);
        // emplace leaves an entry already there alone, so met is the first output with this
        // identity. Returning below leaves identities filled only up to output k.
        if (added) continue;
        const NamedOutput &earlier = outputs[met->second], &later = outputs[k];
        if (spelling(earlier.path) == spelling(later.path))
            return later.option + " and " + earlier.option + " both name " + quotedValue(earlier.path);
        return later.option + " " + quotedValue(later.path) + " and " + earlier.option + " " +
               quotedValue(earlier.path) + " name the same file";
    }
    return std::nullopt;
}

std::FILE* summaryStream(const std::vector<FileIdentity>& outputs) {
    if (!streamIs(STDOUT_FILENO, outputs)) return stdout;
    if (!streamIs(STDERR_FILENO, outputs)) return stderr;
    return nullptr;
}
