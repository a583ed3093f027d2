// Fuzz target of the Telnet client with the COM-port option. The input is read as a script
// for a server: device bytes (escaped as a server escapes them), negotiations, COM-port answers
// and the points where the connection's reads are cut. Whatever the cuts, the client must give
// back exactly the device's bytes and exactly one answer per answer sent; and any bytes at all,
// read as a raw stream, must give no more data than came in and only well-formed replies.
#include "TelnetComPort.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using T = TelnetComPort;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "telnet client: %s\n", what);
    std::abort();
}

void scripted(const unsigned char* data, std::size_t size) {
    std::string stream, expected;
    std::vector<std::size_t> cuts;
    std::size_t answersSent = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const unsigned op = data[i] % 4, value = data[i + 1];
        switch (op) {
        case 0:
            expected.push_back(char(value));
            stream.push_back(char(value));
            if (value == T::IAC)
                stream.push_back(char(value));
            break;
        case 1: {
            // Any option but binary: the client's data must not change meaning mid-stream.
            const unsigned option = value == T::Binary ? 1 : value;
            stream += std::string{char(T::IAC), char(T::WILL + data[i] / 4 % 4), char(option)};
            break;
        }
        case 2: {
            stream += std::string{char(T::IAC), char(T::SB), char(T::ComPortOption),
                                  char(T::ServerOffset + value % 13)};
            for (int k = 0; k < 4; ++k) {
                const char b = char(value * (k + 1));
                stream.push_back(b);
                if (std::uint8_t(b) == T::IAC)
                    stream.push_back(b);
            }
            stream += std::string{char(T::IAC), char(T::SE)};
            ++answersSent;
            break;
        }
        default:
            cuts.push_back(stream.size());
        }
    }
    cuts.push_back(stream.size());

    T client;
    client.start();
    client.receive("\xff\xfd\x00\xff\xfb\x00", 6);
    std::string got;
    std::size_t answers = 0, from = 0;
    for (const std::size_t cut : cuts) {
        const T::Received one = client.receive(stream.data() + from, cut - from);
        got += one.data;
        answers += one.answers.size();
        from = cut;
    }
    if (got != expected)
        fail("device bytes changed on the way");
    if (answers != answersSent)
        fail("an answer lost or made up");
}

void raw(const unsigned char* data, std::size_t size) {
    T client;
    client.start();
    std::size_t from = 0;
    while (from < size) {
        const std::size_t piece = 1 + data[from] % 7;
        const std::size_t n = piece < size - from ? piece : size - from;
        const T::Received one = client.receive(reinterpret_cast<const char*>(data) + from, n);
        if (one.data.size() > n)
            fail("more data than came in");
        if (one.reply.size() % 3 != 0)
            fail("a reply that is no whole negotiation");
        for (std::size_t k = 0; k < one.reply.size(); k += 3)
            if (std::uint8_t(one.reply[k]) != T::IAC || std::uint8_t(one.reply[k + 1]) < T::WILL)
                fail("a reply that is no negotiation");
        from += n;
    }
    // Escaped by this client and read by one, binary or not, every byte comes through as it was.
    const bool binary = size > 0 && (data[0] & 2);
    T writer, reader;
    writer.start();
    reader.start();
    if (binary) {
        writer.receive("\xff\xfd\x00", 3);
        reader.receive("\xff\xfb\x00", 3);
    }
    const std::string out = writer.escape(reinterpret_cast<const char*>(data), size);
    const T::Received back = reader.receive(out.data(), out.size());
    if (back.data != std::string(reinterpret_cast<const char*>(data), size))
        fail("escaping does not undo");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0)
        return 0;
    if (data[0] & 1)
        scripted(data + 1, size - 1);
    else
        raw(data + 1, size - 1);
    return 0;
}
