"""Writes a tar (gzip) or zip archive whose odd entry names are rooted on
some system: a drive letter, a drive with a path, a leading backslash, as a
file, a folder with a file and a hard link. The release's main program
comes last, as "Corvalen-gui".

usage: make_rooted_names_archive.py OUT.tar.gz|OUT.zip GOOD_FILE
"""

import io
import sys
import tarfile
import zipfile

NAMES = ["x:colon-evil", "c:/drive-evil.txt", "\\back-evil", "\\evil-dir\\inside.txt", "d:evil-dir/inside.txt"]


def main():
    out, good = sys.argv[1], sys.argv[2]
    with open(good, "rb") as f:
        program = f.read()
    files = [(name, b"written beside the staging\n") for name in NAMES] + [("Corvalen-gui", program)]
    if out.endswith(".zip"):
        with zipfile.ZipFile(out, "w") as archive:
            for name, data in files:
                info = zipfile.ZipInfo(name)
                info.external_attr = 0o755 << 16
                archive.writestr(info, data)
        return
    with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for name, data in files:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o755
            archive.addfile(info, io.BytesIO(data))
        # A hard link from a plain name to a rooted one.
        link = tarfile.TarInfo("hard-evil")
        link.type = tarfile.LNKTYPE
        link.linkname = "c:/drive-evil.txt"
        archive.addfile(link)


if __name__ == "__main__":
    main()
