#!/usr/bin/env python3
"""Writes the sample articles of this folder from sunset.jpg, beach.gif and a
generated clip.mpg. Each .txt is an article body as a news server delivers it
(dot-unstuffed, CR LF line ends). Run it again after changing an input."""

import base64
import binascii
import random
import zlib

CRLF = b"\r\n"


def lines(*parts):
    return CRLF.join(parts) + CRLF


def uu_lines(data):
    out = []
    for i in range(0, len(data), 45):
        out.append(binascii.b2a_uu(data[i:i + 45], backtick=True).rstrip(b"\n"))
    out.append(b"`")
    return out


def yenc_encode(data, line=128):
    out, cur = [], bytearray()
    for b in data:
        e = (b + 42) % 256
        critical = e in (0, 10, 13, 61) or (not cur and e in (9, 32, 46)) or (len(cur) >= line - 1 and e in (9, 32))
        if critical:
            cur += b"=" + bytes([(e + 64) % 256])
        else:
            cur.append(e)
        if len(cur) >= line:
            out.append(bytes(cur))
            cur = bytearray()
    if cur:
        out.append(bytes(cur))
    return out


def yenc_single(data, name):
    return [b"=ybegin line=128 size=%d name=%s" % (len(data), name)] + yenc_encode(data) + [
        b"=yend size=%d crc32=%08x" % (len(data), zlib.crc32(data))]


def yenc_parts(data, name, count):
    size = len(data)
    step = (size + count - 1) // count
    parts = []
    for n in range(count):
        begin, end = n * step, min(size, (n + 1) * step)
        chunk = data[begin:end]
        yend = b"=yend size=%d part=%d pcrc32=%08x" % (len(chunk), n + 1, zlib.crc32(chunk))
        if n == count - 1:
            yend += b" crc32=%08x" % zlib.crc32(data)
        parts.append([b"=ybegin part=%d total=%d line=128 size=%d name=%s" % (n + 1, count, size, name),
                      b"=ypart begin=%d end=%d" % (begin + 1, end)] + yenc_encode(chunk) + [yend])
    return parts


def write(name, body):
    with open(name, "wb") as f:
        f.write(body)


sunset = open("sunset.jpg", "rb").read()
beach = open("beach.gif", "rb").read()
rng = random.Random(1)
clip = bytes(range(256)) * 4 + bytes(rng.randrange(256) for _ in range(2976))
write("clip.mpg", clip)

# uuencode, one article, chatter around it.
write("uu_single.txt", lines(b"Here is the picture I promised.", b"", b"begin 644 sunset.jpg",
                             *uu_lines(sunset), b"end", b"", b"-- ", b"posted with care"))

# uuencode in three parts, each article with its own chatter between the slices.
uu = uu_lines(sunset)
third = (len(uu) + 2) // 3
slices = [uu[:third], uu[third:2 * third], uu[2 * third:]]
write("uu_multi_1.txt", lines(b"sunset.jpg part 1 of 3", b"", b"begin 644 sunset.jpg", *slices[0], b"",
                              b"-- ", b"more tomorrow"))
write("uu_multi_2.txt", lines(b"sunset.jpg part 2 of 3", b"BEGIN -- cut here -- part 2", *slices[1],
                              b"END -- cut here -- part 2", b"-- ", b"more tomorrow"))
write("uu_multi_3.txt", lines(b"sunset.jpg part 3 of 3", b"", *slices[2], b"end", b"", b"-- ", b"that's all"))

# MIME: a text part, then the picture as a Base64 part with its own headers.
b64 = base64.encodebytes(beach).rstrip(b"\n").split(b"\n")
write("mime_base64.txt", lines(b"This is a multi-part message in MIME format.", b"", b"--=_b0undary",
                               b"Content-Type: text/plain; charset=us-ascii",
                               b"Content-Transfer-Encoding: base64", b"",
                               *base64.encodebytes(b"Nice one, is it not?\r\n").rstrip(b"\n").split(b"\n"), b"",
                               b"--=_b0undary", b"Content-Type: image/gif; name=\"beach.gif\"",
                               b"Content-Transfer-Encoding: base64",
                               b"Content-Disposition: attachment; filename=\"beach.gif\"", b"", *b64, b"",
                               b"--=_b0undary--", b""))
# A bare Base64 body, as an article whose own header says base64 carries it.
write("bare_base64.txt", lines(*b64))

# yEnc, one article and three parts.
write("yenc_single.txt", lines(b"clip for you", b"", *yenc_single(clip, b"clip.mpg"), b"", b"-- ", b"bye"))
for n, part in enumerate(yenc_parts(clip, b"clip.mpg", 3), 1):
    write("yenc_multi_%d.txt" % n, lines(b"clip.mpg (%d/3)" % n, b"", *part, b"", b"-- ", b"bye"))

# Broken samples.
bad = uu_lines(sunset)
bad[40] = bad[40][:30]
write("broken_uu_line_length.txt", lines(b"begin 644 sunset.jpg", *bad, b"end"))
write("broken_uu_no_end.txt", lines(b"begin 644 sunset.jpg", *uu_lines(sunset)))
junk = list(b64)
junk.insert(len(junk) // 2, b"this line is not base64 at all!")
write("broken_base64_junk.txt", lines(b"--=_b0undary", b"Content-Type: image/gif",
                                      b"Content-Transfer-Encoding: base64", b"", *junk, b"", b"--=_b0undary--"))
single = yenc_single(clip, b"clip.mpg")
crc = single[-1]
flipped = b"%08x" % (zlib.crc32(clip) ^ 1)
single[-1] = crc[:crc.index(b"crc32=") + 6] + flipped
write("broken_yenc_crc.txt", lines(*single))
write("broken_yenc_truncated.txt", lines(*yenc_single(clip, b"clip.mpg")[:-6]))
write("text_only.txt", lines(b"Does anyone have the sunset pictures from last week?", b"", b"Thanks,", b"Ann"))
