#pragma once

#include <filesystem>
#include <string>

inline constexpr const char* kSetAsideSuffix = ".corvalen-update-old";

// Moves everything below `staging` to the same place below `target`,
// replacing files there; folders are merged. Places are worked out from the
// names alone: no symbolic link is ever followed, neither in `staging` nor in
// `target`, so nothing outside `target` is removed, renamed or written. A
// symbolic link in `target` where the release has a folder is replaced by a
// real folder. A staged symbolic link is installed as a link when it stays
// inside `target` (see SymlinkStaysInside); any other is refused, logged as
// "Warning: {}" and left out.
// Before the first move every entry of `target` in the way is checked: one
// that cannot go (a folder holding a mount or an entry this process may
// not remove, see FolderRemoval; a file it may not replace; a folder the
// release merges into that is another file system's or takes no new entry)
// refuses the whole install, and nothing moves. The moves stop at the first
// failure. The staged entry `last` (relative, e.g. the main program) moves
// after all others, and only when they all moved: a failed install keeps
// the old one, so the installation never passes for the new release.
// An installed file that cannot be replaced (a running program's, on
// Windows) is renamed to "<name>" + kSetAsideSuffix first, replacing an
// earlier one of that name; it goes back to its name when the release's
// file still cannot take it.
// Returns an empty text on success, else what failed.
std::string MoveStagedFiles(const std::filesystem::path& staging, const std::filesystem::path& target,
                            const std::filesystem::path& last = {});

// Whether a symbolic link at `linkPath` (relative to the installation
// folder) with the target text `linkTarget` leads to a place inside that
// folder, judged from the texts alone. The target must be relative, and its
// ".." elements may only come first: they climb the real folders that hold
// the link, never above the installation folder. A ".." after a name is
// refused, because that name may itself be a link and where it leads cannot
// be told without resolving it.
bool SymlinkStaysInside(const std::filesystem::path& linkPath, const std::filesystem::path& linkTarget);
