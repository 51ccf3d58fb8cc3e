"""Plain reference implementations that the tests hold the module (and the
benchmark's fast pure-Python forms) to: written for obviousness, not speed."""

TRUNCATED = "Unexpected end of stream after 0xFF"


def wildcard_decode(data: bytes) -> bytes:
    """The wildcard-compressed stream decoded one token at a time."""
    out = bytearray()
    n = len(data)
    i = 0
    while i < n:
        b = data[i]
        if b < 0xF0:
            out.append(b)
            i += 1
        elif b == 0xF0:
            if i + 1 < n:
                out.append(data[i + 1])
            i += 2
        elif b == 0xF1:
            if i + 1 < n:
                x = data[i + 1]
                out.append(0xF0 | x >> 4)
                out.append(0xF0 | x & 0x0F)
            i += 2
        elif b == 0xFF:
            if i + 2 >= n:
                raise ValueError(TRUNCATED)
            out += b"\0\0\0"
            out.append(data[i + 1])
            out += b"\0\0\0"
            out.append(data[i + 2])
            out += b"\0\0\0"
            i += 3
        else:
            out += bytes(b & 0x0F)
            i += 1
    return bytes(out)
