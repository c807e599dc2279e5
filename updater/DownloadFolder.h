#pragma once

// A private folder of one run of the updater: the downloaded release archive
// in the temporary folder, the release unpacked from it in the installation:
// "<root>/Corvalen-update-<pid>-XXXXXX", owner-only, made by this process
// and locked by it (flock on the folder) for as long as the object lives;
// removed with its contents when the object goes, unless a mount lies in it
// (see FolderRemoval).
//
// From its first moment to its last the folder is marked, so that a run
// ended by a signal at any step leaves nothing the next start cannot show
// the updater made. Its name is first reserved by a marker beside it
// ("<folder name>" + kMarkerName, saying a folder is being made); it is
// made as ".Corvalen-update-<pid>-XXXXXX" (kMakingMark in front), locked,
// given its marker file inside (kMarkerName, naming the process, the folder
// itself and when it made the folder), synced, and only then renamed, and
// the reservation goes: under its own name it always holds its marker. When
// the marker cannot be written the folder goes again and the object is not
// valid. Its removal empties it but for its marker, moves the marker beside
// it, removes the folder (only while its name is still that very folder's,
// never one another program put there) and then the marker.
//
// A run ended by a signal leaves its folder behind, or a marker beside one:
// RemoveLeftovers, called on both roots when the updater starts, removes
// such folders of the same user once their process has ended.

#include <QString>

#include <filesystem>
#include <string_view>

class DownloadFolder {
public:
    static constexpr const char* kPrefix = "Corvalen-update-";
    // Inside every folder from its making on: "Corvalen-Updater download
    // folder\npid <pid>\nfolder <the folder's inode>\ncreated <seconds
    // since 1970>\n". Beside a folder, the folder's name followed by this,
    // while it is made ("folder being made") and as it goes (moved out).
    static constexpr const char* kMarkerName = ".corvalen-download";
    // In front of kPrefix while the folder is being made.
    static constexpr const char* kMakingMark = ".";

    // Makes the folder in `root`.
    explicit DownloadFolder(const QString& root);
    ~DownloadFolder();
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;

    bool IsValid() const;
    QString FilePath(const QString& name) const;

    // The process of a folder named exactly as this class names them:
    // kPrefix, the process number in decimal, a dash and six characters of
    // [A-Za-z0-9] (the template's), with kMakingMark in front while it is
    // made; 0 for any other name.
    static long ProcessOfName(std::string_view name);

    // Removes what the updater can show it made and nobody uses, once its
    // process has ended, in `root`:
    // - a folder "<root>/<name>" whose name has the exact form above
    //   (either one), that this user owns, whose lock nobody holds and
    //   which holds this class's marker naming that process and that very
    //   folder (not a copy of it);
    // - a marker beside a folder, "<root>/<name>" + kMarkerName, a file of
    //   this user naming that process: the folder it names goes when it is
    //   that very folder (its inode; for one being made, a folder of this
    //   user holding nothing but, perhaps, its marker), and the marker goes
    //   with it, or alone when that folder is gone.
    // Anything else is left alone: other names (a user's
    // "Corvalen-update-backup"), folders without the marker (those of
    // earlier builds too), a folder put under the name of one that went.
    // Symbolic links are never followed (one inside is removed as a link),
    // and the removal never leaves the folder's file system: a folder
    // holding a mount point (or being one) stays as it is, with a warning.
    // Returns how many folders were removed. Only where flock exists (not
    // on Windows: none there).
    static int RemoveLeftovers(const std::filesystem::path& root);

private:
    QString path_;   // empty when not made
    int lock_ = -1;  // descriptor of the folder, holding its lock
};
