#include "FrameReader.h"

#include <algorithm>

namespace {

constexpr std::size_t Size = CommandFrame::Size;

} // namespace

void FrameReader::feed(const std::uint8_t* bytes, std::size_t count, std::vector<Piece>& out) {
    m_bytes.insert(m_bytes.end(), bytes, bytes + count);
    decide(false, out);
}

void FrameReader::finish(std::vector<Piece>& out) {
    decide(true, out);
    tellLoose(out);
    m_bytes.clear();
    m_at = 0;
}

void FrameReader::decide(bool final, std::vector<Piece>& out) {
    for (;;) {
        const std::uint8_t* const at = m_bytes.data() + m_at;
        const std::size_t held = m_bytes.size() - m_at;
        if (held == 0)
            return;
        if (at[0] != m_start) {
            const std::size_t stray = std::size_t(std::find(at, at + held, m_start) - at);
            m_loose.insert(m_loose.end(), at, at + stray);
            dropFront(stray);
            continue;
        }
        if (held < Size) {
            if (!final)
                return; // the rest of the frame may still come
            m_loose.insert(m_loose.end(), at, at + held);
            dropFront(held);
            return;
        }
        if (FrameCheck::check(at) == FrameCheck::Verdict::Good) {
            tellFrame(Piece::Kind::Frame, out);
            continue;
        }
        // A bad checksum: a frame that lost a byte, when a start byte inside opens a good one.
        std::size_t lost = 0;
        for (std::size_t k = 1; k < Size && lost == 0; ++k) {
            if (at[k] != m_start)
                continue;
            if (held < k + Size) {
                if (!final)
                    return; // the bytes that decide it have not come yet
                continue;   // they never will: no frame starts there
            }
            if (FrameCheck::check(at + k) == FrameCheck::Verdict::Good)
                lost = k;
        }
        if (lost > 0) {
            m_loose.insert(m_loose.end(), at, at + lost);
            dropFront(lost);
            continue;
        }
        tellFrame(Piece::Kind::BadChecksum, out);
    }
}

void FrameReader::tellLoose(std::vector<Piece>& out) {
    if (m_loose.empty())
        return;
    out.push_back({Piece::Kind::Loose, std::move(m_loose)});
    m_loose.clear();
}

void FrameReader::tellFrame(Piece::Kind kind, std::vector<Piece>& out) {
    tellLoose(out);
    const std::uint8_t* const at = m_bytes.data() + m_at;
    out.push_back({kind, std::vector<std::uint8_t>(at, at + Size)});
    dropFront(Size);
}

void FrameReader::dropFront(std::size_t count) {
    m_at += count;
    // Told bytes are let go once they outweigh the held ones: each byte is moved at most once
    // on average, however long the stream.
    if (m_at == m_bytes.size()) {
        m_bytes.clear();
        m_at = 0;
    } else if (m_at > m_bytes.size() / 2) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + std::ptrdiff_t(m_at));
        m_at = 0;
    }
}
