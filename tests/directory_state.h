#pragma once
// What a directory holds, for the tests that hold a failed or refused write to leaving every
// file as it was: each name below it with its kind and permission bits, owner, group and
// number of links, a file's bytes and a link's target (links not followed).

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

inline std::map<std::string, std::string> stateOf(const std::filesystem::path& directory) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        struct stat status {};
        lstat(entry.path().c_str(), &status);
        std::string& shown = state[entry.path().lexically_relative(directory).string()];
        // Appended piece by piece: GCC 12 warns falsely on "literal" + std::string temporaries.
        shown = std::to_string(status.st_mode);
        shown.append(" ").append(std::to_string(status.st_uid)).append(":").append(std::to_string(status.st_gid));
        shown.append(" links ").append(std::to_string(status.st_nlink));
        if (S_ISREG(status.st_mode)) {
            std::ifstream file(entry.path(), std::ios::binary);
            shown.append(" ").append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        if (S_ISLNK(status.st_mode)) shown.append(" to ").append(fs::read_symlink(entry.path()).string());
    }
    return state;
}
