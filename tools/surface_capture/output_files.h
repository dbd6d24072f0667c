#pragma once
// Which outputs of one run are the same file, told by what their names lead to on disk
// rather than by how they are spelt: x.png, ./x.png, $PWD/x.png, a link to it and a hard
// link to it are one file, and so are /dev/stdout and /dev/fd/1.
//
//   outputsThatMeet({{"--out", "x.png"}, {"--csv", "/work/x.png"}}, identities)   the usage error, if any
//   summaryStream(identities)         where the summary can go without running into an output

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// What a name leads to: an existing file by its device and inode; a file not yet made by
// its directory's device and inode and its own name (the end of any chain of links); and a
// name whose directory is missing by its absolute, lexically normal path.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // empty when exists
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity fileIdentity(const std::string& path);

// An output as the command line gave it: the option, and one file name (a sequence's
// frames each on their own).
struct NamedOutput {
    std::string option;  // "--out"
    std::string path;
};

// The first output that meets an earlier one, as the usage error's line ("--csv and --out
// both name 'x.png'", or "--csv '/dev/fd/1' and --out '/dev/stdout' name the same file");
// nullopt when every output is a file of its own. Fills identities, one per output.
std::optional<std::string> outputsThatMeet(const std::vector<NamedOutput>& outputs,
                                           std::vector<FileIdentity>& identities);

// Standard output, or standard error when an output is the file standard output is, or
// null when outputs are both: the summary never runs on into an output.
std::FILE* summaryStream(const std::vector<FileIdentity>& outputs);
