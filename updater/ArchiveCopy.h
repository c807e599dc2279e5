#pragma once

struct archive;

// Copies the data of the reader's current entry to the disk writer, block by
// block at each block's offset. Returns libarchive's result: ARCHIVE_OK at
// the end of the entry, else the first result below ARCHIVE_OK. `failed`,
// when given, receives the archive that produced that result.
int CopyArchiveData(archive* reader, archive* writer, archive** failed = nullptr);

// The error text of an archive handle; empty when it has none.
const char* ArchiveErrorText(archive* handle);
