"""A Debian source package's .dsc read with python3-debian's deb822: its name, version and the
archives it lists with their SHA-256 and size."""
from debian import deb822


def read_dsc(path):
    """{"source": str, "version": str, "files": [(name, sha256_hex, size), ...]}."""
    with open(path, encoding="utf-8") as f:
        fields = deb822.Dsc(f)
    files = [(entry["name"], entry["sha256"], int(entry["size"])) for entry in fields.get("Checksums-Sha256", [])]
    return {"source": fields.get("Source", ""), "version": fields.get("Version", ""), "files": files}


def dsc_files(path):
    """[(name, sha256_hex, size), ...]: the archives the .dsc lists."""
    return read_dsc(path)["files"]
