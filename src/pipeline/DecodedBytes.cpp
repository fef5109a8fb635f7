/*
 * Gathers decoded bytes in a buffer and passes them to the sink in large spans, adding them to a
 * running CRC first where one was started. The last span needs a flush() by the caller, as
 * destruction writes nothing.
 */
#include "pipeline/DecodedBytes.h"

#include "pipeline/Crc32.h"

namespace Decode {

namespace {
constexpr std::size_t kOutCapacity = 1 << 20;
}

DecodedBytes::DecodedBytes(ByteSink& sink)
    : m_sink(sink)
    , m_out(std::make_unique_for_overwrite<char[]>(kOutCapacity))
    , m_capacity(kOutCapacity) {}

void DecodedBytes::makeRoom(std::size_t n) {
    flush();
    if (n > m_capacity) {
        // Nothing is copied over, because flush() has just emptied the old buffer.
        m_out = std::make_unique_for_overwrite<char[]>(n);
        m_capacity = n;
    }
}

void DecodedBytes::restartCrc() {
    m_takesCrc = true;
    m_crc = 0;
    // Bytes already buffered stay out of the new CRC.
    m_crcFrom = m_used;
}

std::uint32_t DecodedBytes::crc() {
    updateCrc();
    return m_crc;
}

// The CRC is taken just before the bytes leave the buffer and when asked.
void DecodedBytes::updateCrc() {
    if (m_takesCrc && m_used > m_crcFrom)
        m_crc = Crc32::update(m_crc, m_out.get() + m_crcFrom, m_used - m_crcFrom);
    m_crcFrom = m_used;
}

void DecodedBytes::flush() {
    updateCrc();
    if (m_used == 0)
        return;
    m_sink.write(m_out.get(), m_used);
    m_used = 0;
    m_crcFrom = 0;
}

} // namespace Decode
