#include "ArchiveCopy.h"

#include "Logger.h"

#include <archive.h>

int CopyArchiveData(archive* reader, archive* writer, archive** failed)
{
    for (;;) {
        const void* buffer = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int result = archive_read_data_block(reader, &buffer, &size, &offset);
        if (result == ARCHIVE_EOF) return ARCHIVE_OK;
        if (result < ARCHIVE_OK) {
            if (failed) *failed = reader;
            return result;
        }
        const la_ssize_t written = archive_write_data_block(writer, buffer, size, offset);
        if (written < ARCHIVE_OK) {
            LOG_ERROR("archive_write_data_block error: {}", ArchiveErrorText(writer));
            if (failed) *failed = writer;
            return static_cast<int>(written);
        }
    }
}

const char* ArchiveErrorText(archive* handle)
{
    const char* text = handle ? archive_error_string(handle) : nullptr;
    return text ? text : "";
}
