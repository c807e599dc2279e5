#pragma once

// Removal of a folder's tree that never leaves the folder's file system and
// never follows a symbolic link (a link is removed as a link). The whole
// tree is checked before anything goes: a folder that is a mount point, or
// holds one anywhere below (a tmpfs, a bind mount), stays whole; so does
// one holding an entry this process may not remove (its folder not
// writable for it or on a read-only mount, the entry or its folder
// immutable or append-only, another user's entry in a sticky folder).

#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace FolderRemoval {

// Removes `path`: a folder with everything in it as above, anything else (a
// file, a link) itself; nothing there is fine. False, with `problem` set,
// when something stays. (Windows: std::filesystem::remove_all.)
bool RemoveTree(const std::filesystem::path& path, std::string& problem);

// The checks of RemoveTree alone: whether it would remove `path` whole
// (true when nothing is there). Nothing is changed. (Windows: always true.)
bool CanRemoveTree(const std::filesystem::path& path, std::string& problem);

#ifndef _WIN32
// A descriptor closed with the object.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// `name` in the folder open as `at` ("" for `at` itself), a link never followed.
bool Stat(int at, const char* name, struct statx& info);

// Whether `entry` lies on the mount of `home` and is not the root of a mount.
bool OnMountOf(const struct statx& entry, const struct statx& home);

// Whether this process may remove (or replace) `entry` (named `path` in the
// messages) from the folder open as `folder` (`folderInfo`), judged as
// RemoveTree judges each entry; false with `problem` set.
bool MayUnlink(int folder, const struct statx& folderInfo, const struct statx& entry, const std::string& path,
               std::string& problem);

// For a caller that opened and checked the folder itself: removes the
// folder open as `folder`, named `name` in the folder open as `parent`
// (`path` names it in the messages), its entry `last` after all others
// (none of that name there is fine). With `aside`, `last` is moved beside
// the folder under that name in `parent` before the emptied folder goes,
// and removed after it: a removal cut short at any step leaves `last` in
// the folder or beside it. (When `aside` is taken, or the file system
// takes no such move, `last` goes inside as without it.) Only the folder
// open as `folder` goes: when another was put under `name` meanwhile, that
// one stays, and `last` stays in the folder.
bool RemoveOpenFolder(int parent, const char* name, int folder, const std::string& path, std::string& problem,
                      const char* last = nullptr, const char* aside = nullptr);
#endif

}  // namespace FolderRemoval
