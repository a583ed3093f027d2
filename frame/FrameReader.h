#pragma once

#include "FrameCheck.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Cuts the bytes that come off the line into frames of the command's form, however the line
// groups them: an answer may come in two parts, or two answers in one. What it tells does not
// depend on the grouping, only on the bytes and on where the stream was finished.
//
// A start byte opens a frame; the six bytes from it are a frame, good when its checksum adds up
// (FrameCheck). When it does not, and a later start byte among those six opens six bytes whose
// checksum does add up, a byte was lost: the bytes before that start byte make no whole frame,
// and the frame from it is read. Otherwise the six are a frame with a bad checksum. Bytes before
// a start byte, and a frame cut short when the stream is finished, make no whole frame; such
// bytes in a row are told as one piece.
class FrameReader {
public:
    struct Piece {
        enum class Kind {
            Frame,       // six bytes, the checksum adds up
            BadChecksum, // six bytes from a start byte, the checksum does not add up
            Loose,       // one or more bytes that make no whole frame
        };
        Kind kind = Kind::Loose;
        std::vector<std::uint8_t> bytes;
    };

    explicit FrameReader(std::uint8_t start = FrameCheck::StartByte)
        : m_start(start) {}

    // Takes the next bytes and appends to `out` the pieces they complete, in order. A piece may
    // wait for later bytes: the bytes after a bad checksum say whether a byte was lost.
    void feed(const std::uint8_t* bytes, std::size_t count, std::vector<Piece>& out);
    // The stream has ended (or gone quiet for good): every byte still held is told, a frame
    // cut short as bytes that make no whole frame. The reader then starts afresh.
    void finish(std::vector<Piece>& out);
    // Tells now the bytes known already to make no frame, which otherwise wait to be told
    // with the next frame as one piece: a printer tells them as they come, at the price of
    // pieces that then follow the line's grouping.
    void tellLoose(std::vector<Piece>& out);
    // Bytes taken and not yet told in a piece.
    std::size_t held() const { return m_bytes.size() - m_at + m_loose.size(); }

private:
    // Tells what the held bytes decide; with `final`, all of them.
    void decide(bool final, std::vector<Piece>& out);
    void tellFrame(Piece::Kind kind, std::vector<Piece>& out);
    void dropFront(std::size_t count);

    std::uint8_t m_start;
    std::vector<std::uint8_t> m_bytes; // from m_at on, not yet in a piece
    std::size_t m_at = 0;
    std::vector<std::uint8_t> m_loose; // bytes that make no whole frame, told before the next frame
};
