"""Opens a backup archive without the core: zipfile, then PBKDF2-HMAC-SHA256
and AES-256-GCM from the cryptography module (Debian's python3-cryptography).

usage: /usr/bin/python3 open_backup.py ARCHIVE PASSWORD
Prints one JSON object describing the archive, the envelope and the plaintext.
"""
import base64
import calendar
import json
import sys
import time
import zipfile

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC


def main() -> int:
    path, password = sys.argv[1], sys.argv[2]
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
        info = archive.getinfo("backup.json.enc")
        envelope_text = archive.read(info).decode("utf-8")
    envelope = json.loads(envelope_text)
    kdf = PBKDF2HMAC(
        algorithm=hashes.SHA256(),
        length=32,
        salt=base64.b64decode(envelope["salt"], validate=True),
        iterations=100000,
    )
    key = kdf.derive(password.encode("utf-8"))
    nonce = base64.b64decode(envelope["nonce"], validate=True)
    sealed = base64.b64decode(envelope["ciphertext"], validate=True)
    plaintext = AESGCM(key).decrypt(nonce, sealed, None).decode("utf-8")
    stamp = calendar.timegm(info.date_time + (0, 0, 0))
    print(json.dumps({
        "entries": [i.filename for i in infos],
        "compress_type": info.compress_type,
        "create_system": info.create_system,
        "create_version": info.create_version,
        "mode": info.external_attr >> 16,
        "comment": archive.comment.decode("latin-1"),
        "flag_bits": info.flag_bits,
        "mtime_skew": abs(stamp - time.time()),
        "envelope_text": envelope_text,
        "salt_bytes": len(base64.b64decode(envelope["salt"])),
        "nonce_bytes": len(nonce),
        "plaintext": plaintext,
    }))
    return 0


if __name__ == "__main__":
    sys.exit(main())
