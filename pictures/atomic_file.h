#pragma once
// Files written whole or not at all, alone or several as one.
//
//   checkWritable(paths, error)                      before a long render: can they be written?
//   writeWholeFile(path, bytes, size, error)
//   FileBatch batch;  stageFile(batch, ...), ..., commitFiles(batch, error)
//                                                    several files, all replaced or none
//
// What path names decides how it is written. A regular file or nothing, also at the end of
// a chain of symbolic links: a temporary beside it is renamed over it once complete (the
// links stay links, a replaced file keeps its permission bits and, where the user may set
// them, its owner and group). A device or a FIFO: opened and written as it is, never
// replaced. The file that standard output or standard error already is (/dev/stdout, say):
// written through that stream.
//
// Refused, as "cannot write 'path': reason", before anything is written: a file the shell's
// > would not overwrite (the user's rights on it, root's included, or on its folder, where
// the temporary is made), a file with other hard links (a replacement would part them,
// and a write in place could not be taken back), a socket, and a name in a file system of
// the kernel's (/proc, /sys, ...), which holds no written file.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// True when every path can be written as above; otherwise error says why for the first that
// cannot, as "cannot write 'path': reason". Leaves nothing behind, and opens no device or
// FIFO (a FIFO's reader would see its input end; without one the check would wait); a
// folder's trial temporary is made once, however many of the paths are in it.
bool checkWritable(const std::vector<std::string>& paths, std::string& error);
bool checkWritable(const std::string& path, std::string& error);

// Writes size bytes to path, as above; on failure a file is as it was, no other file is left,
// and error says why.
bool writeWholeFile(const std::string& path, const void* bytes, std::size_t size, std::string& error);

// True when path names the file that standard output already is.
bool writesToStandardOutput(const std::string& path);

// The name path's chain of symbolic links ends in, which need not exist: path itself when it
// is no link, or when the chain cannot be followed.
std::string linkEnd(const std::string& path);

// A temporary not yet renamed over its file, known to the signal handler of
// removeTemporariesOnSignals until then.
struct PendingTemporary {
    std::string name;   // as created, beside the file
    std::string file;   // what it replaces
    std::string named;  // the path as given to stageFile, for messages
    std::atomic<PendingTemporary*> next{nullptr};
    PendingTemporary* previous = nullptr;
};

// The files of one run, written as one. Each regular file (or nothing, also at the end of a
// chain of links) goes to a temporary beside it, and commitFiles renames them all over their
// names once every one is complete; a batch that is not committed removes its temporaries,
// and every file keeps what it held. A device, a FIFO or a standard stream cannot wait: it is
// written when staged, and a failure after it says so ("...; already written: '/dev/stdout'").
struct FileBatch {
    std::vector<std::unique_ptr<PendingTemporary>> staged;
    std::vector<std::string> writtenAtOnce;  // as named, in order
    FileBatch() = default;
    FileBatch(const FileBatch&) = delete;
    FileBatch& operator=(const FileBatch&) = delete;
    ~FileBatch();
};

// Writes size bytes for path into the batch as above; on failure error says why and what the
// batch has written at once, and the batch is as before.
bool stageFile(FileBatch& batch, const std::string& path, const void* bytes, std::size_t size, std::string& error);
// The line of a file that cannot be written for reason (made before it reached the batch),
// as stageFile's error says it, naming what the batch has written at once.
std::string writeFailure(const FileBatch& batch, const std::string& path, const char* reason);
// Renames every staged temporary over its file; false, with error as stageFile's, naming the
// path as given, when one cannot be (those renamed before it stay so, and are named in
// error). SIGINT, SIGTERM and SIGHUP are held during the renames and come after them, so an
// interrupt finds the batch all replaced or not at all.
bool commitFiles(FileBatch& batch, std::string& error);

// From now on SIGINT, SIGTERM and SIGHUP first remove the temporaries of every batch not
// yet committed, then end the process as the signal would have. Call it on the thread that
// writes the files: the signal, whichever thread it reaches, is handled on that one.
void removeTemporariesOnSignals();

// For tests: a call commitFiles makes after each rename but the last, the signals held, as
// an interrupt that comes in the middle of the renames would.
namespace atomic_file_test_seam {
void setBetweenRenames(void (*call)(std::size_t renamed));
}  // namespace atomic_file_test_seam
