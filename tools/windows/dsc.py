"""Reads a Debian source package's .dsc (signed or not) with python3-debian's deb822: its name,
version and the archives it lists in Checksums-Sha256. Shared by the release tools and the
Windows tests (sys.path to tools/windows, then import dsc)."""
from debian import deb822


def read_dsc(path):
    """{"source": str, "version": str, "files": [(name, sha256_hex, size_int), ...]}."""
    with open(path, encoding="utf-8") as f:
        fields = deb822.Dsc(f)
    for key in ("Source", "Version", "Checksums-Sha256"):
        if key not in fields:
            raise ValueError(f"{path}: no {key} field")
    files = [(entry["name"], entry["sha256"], int(entry["size"])) for entry in fields["Checksums-Sha256"]]
    return {"source": fields["Source"], "version": fields["Version"], "files": files}


def dsc_files(path):
    """[(name, sha256_hex, size_int), ...]: the archives the .dsc lists."""
    return read_dsc(path)["files"]


if __name__ == "__main__":
    # dsc.py FILE.dsc: the archives it lists, one name a line (for the shell scripts).
    import sys
    for name, _, _ in dsc_files(sys.argv[1]):
        print(name)
