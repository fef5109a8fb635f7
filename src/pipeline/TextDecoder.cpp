/*
 * Cuts text that arrives in arbitrary pieces into lines and gives each line to the decoder that
 * the current mode selects. The mode starts at Searching, moves to one encoding when searchLine
 * recognises a start, and ends at Done or Failed, after which further text is ignored. While yEnc
 * data is running, whole lines skip the line cutting and go to the decoder in bulk. A last line
 * without a newline waits in m_carry, so finish must be called after the last feed to decode it
 * and learn the outcome.
 */
#include "pipeline/TextDecoder.h"

#include "pipeline/LineText.h"

#include <cstring>

namespace Decode {

// The line decoders write through m_bytes, so it must stay declared before them in the class:
// members are built in declaration order.
TextDecoder::TextDecoder(ByteSink& sink, bool base64Hint, Kernel kernel)
    : m_base64Hint(base64Hint)
    , m_bytes(sink)
    , m_uu(m_bytes, kernelFunctions(kernel))
    , m_base64(m_bytes)
    , m_yenc(m_bytes, kernelFunctions(kernel)) {}

void TextDecoder::feed(const char* data, std::size_t size) {
    if (m_mode == Mode::Done || m_mode == Mode::Failed)
        return;
    const char* p = data;
    const char* end = data + size;
    if (!m_carry.isEmpty()) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size));
        if (!nl) {
            m_carry.append(p, size);
            return;
        }
        // Only the rest of the cut line is joined: "=ybe" followed by "gin size=5..." becomes one
        // line, and what follows the newline is read in place.
        m_carry.append(p, nl - p);
        p = nl + 1;
        QByteArray whole;
        whole.swap(m_carry);
        line(whole.constData(), static_cast<std::size_t>(whole.size()));
    }
    while (p < end && m_mode != Mode::Done && m_mode != Mode::Failed) {
        if (m_mode == Mode::Yenc && m_yenc.inData()) {
            const char* next = m_yenc.run(p, end);
            // No progress means a control line or no whole line is next, so the single-line path
            // below must take it.
            if (next != p) {
                p = next;
                continue;
            }
        }
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!nl) {
            m_carry.append(p, end - p);
            return;
        }
        line(p, static_cast<std::size_t>(nl - p));
        p = nl + 1;
    }
}

Status TextDecoder::finish() {
    if (!m_carry.isEmpty()) {
        QByteArray last;
        last.swap(m_carry);
        line(last.constData(), static_cast<std::size_t>(last.size()));
    }
    switch (m_mode) {
    case Mode::Searching:
        return Status::NoData;
    case Mode::Uu:
    case Mode::Yenc:
        // Both formats have a closing line that moves the mode on, so still being here means it
        // never came.
        return Status::Incomplete;
    case Mode::Base64:
        // Base64 can stop without a closing line, so its decoder judges the end; no outcome from
        // it counts as finished.
        settle(m_base64.finish());
        if (m_mode == Mode::Failed)
            return m_failure;
        break;
    case Mode::Failed:
        return m_failure;
    case Mode::Done:
        break;
    }
    m_bytes.flush();
    return Status::Finished;
}

void TextDecoder::settle(LineOutcome outcome) {
    if (!outcome)
        return;
    if (*outcome == Status::Finished) {
        m_mode = Mode::Done;
    } else {
        m_failure = *outcome;
        m_mode = Mode::Failed;
    }
}

void TextDecoder::line(const char* p, std::size_t n) {
    if (n > 0 && p[n - 1] == '\r')
        --n;
    switch (m_mode) {
    case Mode::Searching:
        searchLine(p, n);
        break;
    case Mode::Uu:
        settle(m_uu.line(p, n));
        break;
    case Mode::Base64:
        settle(m_base64.line(p, n));
        break;
    case Mode::Yenc:
        settle(m_yenc.line(p, n));
        break;
    case Mode::Done:
    case Mode::Failed:
        break;
    }
}

void TextDecoder::searchLine(const char* p, std::size_t n) {
    if (startsWith(p, n, "=ybegin ")) {
        m_format = Format::Yenc;
        m_mode = Mode::Yenc;
        settle(m_yenc.begin(p, n));
        return;
    }
    if (UuLineDecoder::isBegin(p, n)) {
        m_format = Format::Uuencode;
        m_mode = Mode::Uu;
        return;
    }
    // MIME part headers (RFC 2045 section 6): remember what the part says;
    // its body starts after the blank line that ends them.
    if (startsWithNoCase(p, n, "content-transfer-encoding:")) {
        const char* v = p + 26;
        std::size_t k = n - 26;
        while (k > 0 && (*v == ' ' || *v == '\t')) {
            ++v;
            --k;
        }
        // The value must be exactly six characters long, so "base64; x" does not count.
        m_partSaysBase64 = trimmedLength(v, k) == 6 && startsWithNoCase(v, 6, "base64");
        return;
    }
    if (startsWithNoCase(p, n, "content-type:")) {
        const char* v = p + 13;
        std::size_t k = n - 13;
        while (k > 0 && (*v == ' ' || *v == '\t')) {
            ++v;
            --k;
        }
        m_partIsText = startsWithNoCase(v, k, "text/");
        return;
    }
    const std::size_t t = trimmedLength(p, n);
    if (t == 0) {
        if (m_partSaysBase64 && !m_partIsText) {
            m_format = Format::Base64;
            m_mode = Mode::Base64;
            m_base64.startMimeBody();
        } else if (m_partIsText) {
            m_inTextBody = true;
        }
        // Cleared so that a later blank line cannot start a body again; m_inTextBody lasts until a
        // boundary line.
        m_partSaysBase64 = m_partIsText = false;
        return;
    }
    if (startsWith(p, n, "--")) { // a MIME boundary starts the next part's headers
        m_partSaysBase64 = m_partIsText = m_inTextBody = false;
        return;
    }
    const std::size_t shortest = m_base64Hint ? 4 : 16;
    // Without the hint a 20-character line can start a body, but 18 (not a multiple of 4) and 8
    // (too short) cannot.
    if (t >= shortest && t % 4 == 0 && Base64LineDecoder::isLine(p, t) && !m_partIsText && !m_inTextBody) {
        m_format = Format::Base64;
        m_mode = Mode::Base64;
        // Unlike a "begin" line, this line is already data and must be decoded too.
        settle(m_base64.line(p, n));
    }
}

} // namespace Decode
