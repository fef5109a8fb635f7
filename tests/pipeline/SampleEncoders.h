/*
 * Turns bytes into uuencode, Base64 and yEnc articles, whole or cut into parts, so that a decoder
 * can be checked against data known in advance. The line encoders produce the body only; the
 * functions above them add the begin and end lines, sizes and checksums. The part functions round
 * the share of each article up, so the last one may be shorter. Nothing here keeps state, and the
 * same input gives the same text.
 */
#pragma once

#include "pipeline/Crc32.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRandomGenerator>

// Encoders that write articles as posting programs do, for tests and the
// decoder benchmark. Lines end in CR LF.
namespace SampleEncoders {

// size bytes of noise, the same for the same seed: a file that compresses
// to nothing and decodes to itself only.
inline QByteArray randomBytes(quint32 seed, qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    // Only whole 32-bit words are filled here; the loop below fills the rest. For a size of 10,
    // two words cover bytes 0 to 7 and the loop writes bytes 8 and 9.
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    for (qint64 i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

// uuencode lines of 45 bytes, without the begin and end lines.
inline QList<QByteArray> uuLines(const QByteArray& data) {
    QList<QByteArray> lines;
    // Zero becomes a backquote, not a space, so no line ends in blanks that could be stripped on
    // the way.
    auto enc = [](unsigned v) { return char(v ? (v & 0x3F) + 0x20 : '`'); };
    for (qsizetype i = 0; i < data.size(); i += 45) {
        const qsizetype n = std::min<qsizetype>(45, data.size() - i);
        QByteArray line;
        line.reserve(62);
        line += enc(unsigned(n));
        for (qsizetype j = 0; j < n; j += 3) {
            const auto* p = reinterpret_cast<const unsigned char*>(data.constData() + i + j);
            // Bytes past the end count as zero, and the length character tells the decoder how
            // many to keep. The single byte 0x41 gives "!00``": length 1, then the values 16, 16,
            // 0 and 0.
            const unsigned a = p[0], b = j + 1 < n ? p[1] : 0, c = j + 2 < n ? p[2] : 0;
            line += enc(a >> 2);
            line += enc(((a << 4) | (b >> 4)) & 0x3F);
            line += enc(((b << 2) | (c >> 6)) & 0x3F);
            line += enc(c & 0x3F);
        }
        lines.append(line);
    }
    return lines;
}

inline QByteArray join(const QList<QByteArray>& lines) {
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + "\r\n";
    return text;
}

inline QByteArray uuencode(const QByteArray& data, const QByteArray& name) {
    return "begin 644 " + name + "\r\n" + join(uuLines(data)) + "`\r\nend\r\n";
}

// The uuencoded file cut into count articles, each with a line of chatter.
inline QList<QByteArray> uuencodeParts(const QByteArray& data, const QByteArray& name, int count) {
    QList<QByteArray> lines = uuLines(data);
    lines.prepend("begin 644 " + name);
    lines.append("`");
    lines.append("end");
    QList<QByteArray> parts;
    // Rounded up so that no line is left over: 10 lines in 3 articles give 4, 4 and 2. With few
    // lines and many articles, the later ones may hold chatter only.
    const qsizetype per = (lines.size() + count - 1) / count;
    for (int n = 0; n < count; ++n)
        parts.append("Part " + QByteArray::number(n + 1) + " of " + QByteArray::number(count) +
                     " follows.\r\n\r\n" + join(lines.mid(n * per, per)) + "\r\n-- \r\nposted by a test\r\n");
    return parts;
}

inline QByteArray base64(const QByteArray& data) {
    const QByteArray flat = data.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < flat.size(); i += 76)
        out += flat.mid(i, 76) + "\r\n";
    return out;
}

inline QByteArray yencLines(const QByteArray& data) {
    QByteArray out;
    out.reserve(data.size() * 103 / 100 + 256);
    int col = 0;
    for (const char ch : data) {
        const auto e = static_cast<unsigned char>(static_cast<unsigned char>(ch) + 42);
        // NUL, LF, CR and "=" are escaped anywhere; a dot, tab or space only where it would start
        // a line, and a tab or space also in the last column. Byte 214 shifts to 256, which wraps
        // to 0 and is written as "=@".
        if (e == 0 || e == '\n' || e == '\r' || e == '=' ||
            (col == 0 && (e == '.' || e == '\t' || e == ' ')) || (col >= 127 && (e == '\t' || e == ' '))) {
            out += '=';
            out += char(e + 64);
            col += 2;
        } else {
            out += char(e);
            ++col;
        }
        if (col >= 128) {
            out += "\r\n";
            col = 0;
        }
    }
    if (col > 0)
        out += "\r\n";
    return out;
}

inline QByteArray crcHex(const QByteArray& data) {
    return QByteArray::number(Crc32::update(0, data.constData(), std::size_t(data.size())), 16)
        .rightJustified(8, '0');
}

inline QByteArray yenc(const QByteArray& data, const QByteArray& name) {
    return "=ybegin line=128 size=" + QByteArray::number(data.size()) + " name=" + name + "\r\n" +
           yencLines(data) + "=yend size=" + QByteArray::number(data.size()) + " crc32=" + crcHex(data) +
           "\r\n";
}

inline QList<QByteArray> yencParts(const QByteArray& data, const QByteArray& name, int count) {
    QList<QByteArray> parts;
    const qsizetype per = (data.size() + count - 1) / count;
    for (int n = 0; n < count; ++n) {
        const QByteArray slice = data.mid(n * per, per);
        // yEnc counts bytes from 1 and includes the end. 4000 bytes in 3 parts give 1 to 1334,
        // 1335 to 2668 and 2669 to 4000.
        const qsizetype begin = n * per + 1;
        QByteArray text = "=ybegin part=" + QByteArray::number(n + 1) +
                          " total=" + QByteArray::number(count) +
                          " line=128 size=" + QByteArray::number(data.size()) + " name=" + name +
                          "\r\n=ypart begin=" + QByteArray::number(begin) +
                          " end=" + QByteArray::number(begin + slice.size() - 1) + "\r\n" + yencLines(slice) +
                          "=yend size=" + QByteArray::number(slice.size()) +
                          " part=" + QByteArray::number(n + 1) + " pcrc32=" + crcHex(slice);
        if (n == count - 1)
            text += " crc32=" + crcHex(data);
        parts.append(text + "\r\n");
    }
    return parts;
}

// A picture as a JPEG file's bytes.
inline QByteArray jpeg(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", quality);
    return bytes;
}

} // namespace SampleEncoders
