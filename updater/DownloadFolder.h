#pragma once

// The private folder of one downloaded release archive:
// "<temp>/Corvalen-update-<pid>-XXXXXX", owner-only, made by this process
// and locked by it (flock on the folder) for as long as the object lives;
// removed with its contents when the object goes. A run ended by a signal
// leaves its folder behind: RemoveLeftovers, called when the updater starts,
// removes such folders of the same user once their process has ended.

#include <QString>

#include <filesystem>
#include <memory>

class QTemporaryDir;

class DownloadFolder {
public:
    static constexpr const char* kPrefix = "Corvalen-update-";

    // Makes the folder in `root` (the system's temporary folder).
    explicit DownloadFolder(const QString& root);
    ~DownloadFolder();
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;

    bool IsValid() const;
    QString FilePath(const QString& name) const;

    // Removes every folder "<root>/Corvalen-update-*" that this user owns
    // and no process uses: its name's process has ended and nobody holds
    // its lock (a folder named without a process, as earlier builds made
    // them, once it is an hour old and unlocked). Symbolic links are never
    // followed: a link of that name, or inside such a folder, is not
    // followed (a link inside is removed as a link). Returns how many were
    // removed. Only where flock exists (not on Windows: none there).
    static int RemoveLeftovers(const std::filesystem::path& root);

private:
    std::unique_ptr<QTemporaryDir> dir_;
    int lock_ = -1;  // descriptor of the folder, holding its lock
};
