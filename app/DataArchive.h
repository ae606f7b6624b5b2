// The data file's way to the working directory: mirn.dat is unscrambled into mirn.tmp and the
// entries the program loads are written under base/; at exit everything is removed again.
// mirn.dat is found in the working directory, else beside the program; the run works in a fresh
// private directory (mode 0700, under the first temporary directory that takes it) that becomes
// the working directory, so nothing is written or deleted beside the user's files and two runs
// never collide. Unpacking is bounded: the data file's start is checked before anything is
// copied, and the bytes unpacked in all are capped. Never prints: the caller is told what failed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// The further files a loaded file names, from its bytes (a camera cue file names its segment
/// files): the names as the loaders open them.
using NamedFiles = std::vector<std::string> (*)(const char* text, size_t size);

/// One file the program loads from the data file.
struct WantedFile {
    std::string name;           ///< as the loaders open it ("base/tex1.bmp")
    NamedFiles names = nullptr; ///< the files it names in turn, loaded as well; null: none
};

/// What UnpackDataArchive did.
struct UnpackReport {
    bool unpacked = false; ///< every wanted file was written into the private directory
    std::string failure;   ///< empty, or one line: what failed and why
    std::string skipped;   ///< empty, or one line: the entries left unread, not being loaded
};

/// Unscrambles mirn.dat and writes the wanted files (the names they name too) into the private
/// directory, which becomes the working directory until RemoveExtractedFiles; entries of other
/// names are left unread. At most MIRN_UNPACK_LIMIT_DEFAULT bytes are unpacked in all. First
/// removes the private directories that runs no longer alive left behind (their names,
/// "mirn-<pid>-XXXXXX", record the owner), never one whose owner still runs. A failure leaves
/// fewer (or no) files and says why in the report.
UnpackReport UnpackDataArchive(const std::vector<WantedFile>& wanted);
/// Why UnpackDataArchive would fail at once, in its words ("cannot unpack mirn.dat: ..."), as far
/// as the data file's place, kind, size and first bytes tell without copying anything; empty when
/// they pass (its entries may still fail). Writes nothing, changes nothing.
std::string DataFileProblem();
/// The start of the name of a temporary directory this process makes, "mirn-<pid>-" (the private
/// directory's, and any other a program of the project keeps in a temporary directory while it
/// runs): UnpackDataArchive removes such a directory once its owner is no longer alive.
std::string RunDirectoryPrefix();
/// Deletes the private directory with everything in it (whatever the data file held), never
/// following a link, and returns to the working directory the run started in. Does nothing when
/// UnpackDataArchive made none.
void RemoveExtractedFiles();
/// Copies source to target with the data file's per-byte offset subtracted (modulo 256) from
/// every byte. Does nothing when source cannot be opened or target cannot be created.
void UnscrambleFile(const char* source, const char* target);
/// Deletes the directory name of the working directory and everything below it, never following
/// a symbolic link and leaving dot-named entries (and so the directories above them) in place.
void DeleteDirectoryTree(const char* name);
/// The private directory of the run while it exists (absolute), else an empty text.
const char* DataRunDirectory();
