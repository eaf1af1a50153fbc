"""The sidecar the handler writes beside a cached report (CloudReport/): a
28-byte head (magic, size, version, the report's digest) and the project id,
zero-filled, after it."""

import hashlib
import struct

HEAD_BYTES = 28
# The report's bytes, padded to four bytes, then this (CloudReport/ReportDigest.cpp).
DIGEST_TRAILER = b"KorvoCrashReportDigestTrailer v1"


def report_digest(report):
    return hashlib.md5(report + b"\0" * (-len(report) % 4) + DIGEST_TRAILER).digest()


def read_sidecar(data):
    """(magic, size, version, digest, project id as bytes) of a sidecar of at
    least HEAD_BYTES bytes."""
    magic, size, version = struct.unpack_from("<4sII", data, 0)
    return magic, size, version, data[12:HEAD_BYTES], data[HEAD_BYTES:].split(b"\0", 1)[0]
