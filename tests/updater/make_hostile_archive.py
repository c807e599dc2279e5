"""Writes a gzip tar archive that tries to escape the folder it is unpacked in.

usage: make_hostile_archive.py OUT GOOD_FILE OUTSIDE_DIR

Besides the main program GOOD_FILE (as "Corvalen-gui") it holds a ".." path,
an absolute path into OUTSIDE_DIR, a symbolic link to OUTSIDE_DIR with a file
written through it, a hard link to OUTSIDE_DIR/victim.txt, and a hard link
"h" to the symbolic link "sub/deep/l -> ../..": harmless where it stands, the
same link text at the top leads out of the folder.
"""

import io
import os
import sys
import tarfile


def add_file(tar, name, data, mode=0o644):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = mode
    tar.addfile(info, io.BytesIO(data))


def main():
    out, good, outside = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(good, "rb") as f:
        program = f.read()
    with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        add_file(tar, "../dotdot-escape.txt", b"escaped by ..\n")
        add_file(tar, os.path.join(outside, "absolute-escape.txt"), b"escaped by an absolute path\n")
        link = tarfile.TarInfo("link")
        link.type = tarfile.SYMTYPE
        link.linkname = outside
        tar.addfile(link)
        add_file(tar, "link/symlink-escape.txt", b"escaped through a symlink\n")
        hard = tarfile.TarInfo("hard")
        hard.type = tarfile.LNKTYPE
        hard.linkname = os.path.join(outside, "victim.txt")
        tar.addfile(hard)
        deep = tarfile.TarInfo("sub/deep/l")
        deep.type = tarfile.SYMTYPE
        deep.linkname = "../.."
        tar.addfile(deep)
        copy = tarfile.TarInfo("h")
        copy.type = tarfile.LNKTYPE
        copy.linkname = "sub/deep/l"
        tar.addfile(copy)
        add_file(tar, "Corvalen-gui", program, 0o755)


if __name__ == "__main__":
    main()
