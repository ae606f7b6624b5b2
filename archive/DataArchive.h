// The data file's way to the working directory: mirn.dat is unscrambled into mirn.tmp and every
// entry of that archive is written under base/; at exit both are removed again.
#pragma once

/// Unscrambles mirn.dat and extracts every entry. Failures leave fewer (or no) files; no result.
void UnpackDataArchive();
/// Deletes mirn.tmp and the extracted base tree.
void RemoveExtractedFiles();
