// The data file's way to the working directory: mirn.dat is unscrambled into mirn.tmp and every
// entry of that archive is written under base/; at exit both are removed again. mirn.dat is found
// in the working directory, else beside the program; the run works in a fresh private directory
// (mode 0700, under the system's temporary directory) that becomes the working directory, so
// nothing is written or deleted beside the user's files and two runs never collide.
#pragma once

/// Unscrambles mirn.dat and extracts every entry. Failures leave fewer (or no) files; no result.
/// On success the working directory is the run's private directory until RemoveExtractedFiles.
/// First removes the private directories that runs no longer alive left behind (their names,
/// "mirn-<pid>-XXXXXX", record the owner), never one whose owner still runs.
void UnpackDataArchive();
/// Deletes mirn.tmp and the extracted base tree, returns to the working directory the run started
/// in and removes the private directory. Does nothing when UnpackDataArchive made none.
void RemoveExtractedFiles();
/// Copies source to target with the data file's per-byte offset subtracted (modulo 256) from
/// every byte. Does nothing when source cannot be opened or target cannot be created.
void UnscrambleFile(const char* source, const char* target);
/// Deletes the directory name of the working directory and everything below it, never following
/// a symbolic link and leaving dot-named entries (and so the directories above them) in place.
void DeleteDirectoryTree(const char* name);
/// The private directory of the run while it exists (absolute), else an empty text.
const char* DataRunDirectory();
