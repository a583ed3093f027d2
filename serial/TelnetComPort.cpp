#include "TelnetComPort.h"

namespace {

void put(std::string& out, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    out.push_back(char(a));
    out.push_back(char(b));
    out.push_back(char(c));
}

// A subnegotiation's bytes between SB 44 and SE, 255 doubled inside.
std::string comPortSubnegotiation(std::uint8_t code, const std::uint8_t* value, std::size_t size) {
    std::string out;
    put(out, TelnetComPort::IAC, TelnetComPort::SB, TelnetComPort::ComPortOption);
    out.push_back(char(code));
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(char(value[i]));
        if (value[i] == TelnetComPort::IAC)
            out.push_back(char(TelnetComPort::IAC));
    }
    out.push_back(char(TelnetComPort::IAC));
    out.push_back(char(TelnetComPort::SE));
    return out;
}

} // namespace

std::string TelnetComPort::start() {
    std::string out;
    put(out, IAC, WILL, Binary);
    put(out, IAC, DO, Binary);
    m_us[Binary] = Side::Asked;
    m_him[Binary] = Side::Asked;
    if (m_role == Role::Client) {
        put(out, IAC, WILL, ComPortOption);
        m_us[ComPortOption] = Side::Asked;
    } else {
        put(out, IAC, DO, ComPortOption);
        m_him[ComPortOption] = Side::Asked;
    }
    m_comPort = ComPort::Asked;
    return out;
}

// Options this side does on the other's word: binary data and no go-ahead (it never sends one
// anyway); a client also the COM-port option.
bool TelnetComPort::weWill(std::uint8_t option) const {
    return option == Binary || option == SuppressGoAhead ||
           (option == ComPortOption && m_role == Role::Client);
}

// Options the other side may do: binary data and no go-ahead; a client, the COM-port option, to
// a server. Not an echo: every byte of the device must come back as the device sent it.
bool TelnetComPort::heMay(std::uint8_t option) const {
    return option == Binary || option == SuppressGoAhead ||
           (option == ComPortOption && m_role == Role::Server);
}

// Each side of an option answers only a change, so that two parties never answer each other's
// answers for ever (the loop RFC 854 warns of).
void TelnetComPort::negotiate(std::uint8_t verb, std::uint8_t option, std::string& reply) {
    Side& us = m_us[option];
    Side& him = m_him[option];
    switch (verb) {
    case DO:
        if (us == Side::On)
            break;
        if (weWill(option)) {
            if (us == Side::Off)
                put(reply, IAC, WILL, option);
            us = Side::On;
            if (option == ComPortOption)
                m_comPort = ComPort::Accepted;
        } else {
            put(reply, IAC, WONT, option);
        }
        break;
    case DONT:
        if (us == Side::On)
            put(reply, IAC, WONT, option);
        us = Side::Off;
        if (option == ComPortOption && m_role == Role::Client)
            m_comPort = ComPort::Refused;
        break;
    case WILL:
        if (him == Side::On)
            break;
        if (heMay(option)) {
            if (him == Side::Off)
                put(reply, IAC, DO, option);
            him = Side::On;
            if (option == ComPortOption)
                m_comPort = ComPort::Accepted;
        } else {
            put(reply, IAC, DONT, option);
        }
        break;
    case WONT:
        if (him == Side::On)
            put(reply, IAC, DONT, option);
        him = Side::Off;
        if (option == ComPortOption && m_role == Role::Server)
            m_comPort = ComPort::Refused;
        break;
    default:
        break;
    }
}

void TelnetComPort::subnegotiation(Received& out) {
    // SB 44, the server's code, its value.
    if (m_sub.size() < 2 || std::uint8_t(m_sub[0]) != ComPortOption)
        return;
    const std::uint8_t code = std::uint8_t(m_sub[1]);
    // A client reads the server's codes, a server the client's; the other kind is nobody's.
    if ((m_role == Role::Client) != (code >= ServerOffset) || code > ServerOffset + PurgeData)
        return;
    Answer answer;
    answer.command = std::uint8_t(m_role == Role::Client ? code - ServerOffset : code);
    const std::size_t width = answer.command == SetBaudRate ? 4 : 1;
    if (answer.command == Signature) {
        answer.value = 0; // a text, not a number: only its arrival counts
    } else if (m_sub.size() < 2 + width) {
        answer.complete = false;
    } else {
        for (std::size_t i = 0; i < width; ++i)
            answer.value = (answer.value << 8) | std::uint8_t(m_sub[2 + i]);
    }
    out.answers.push_back(answer);
}

TelnetComPort::Received TelnetComPort::receive(const char* bytes, std::size_t count) {
    Received out;
    out.data.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = std::uint8_t(bytes[i]);
        switch (m_state) {
        case State::Data:
            if (byte == IAC) {
                m_state = State::Iac;
                break;
            }
            // Telnet's text sends a lone CR as CR NUL; a binary connection sends bytes as they are.
            if (m_afterCr && byte == 0) {
                m_afterCr = false;
                break;
            }
            m_afterCr = byte == '\r' && !binaryIn();
            out.data.push_back(char(byte));
            break;
        case State::Iac:
            if (byte == IAC) {
                out.data.push_back(char(IAC));
                m_afterCr = false;
                m_state = State::Data;
            } else if (byte >= WILL && byte <= DONT) {
                m_verb = byte;
                m_state = State::Verb;
            } else if (byte == SB) {
                m_sub.clear();
                m_subTooLong = false;
                m_state = State::Sub;
            } else {
                m_state = State::Data; // NOP, go-ahead, a stray SE and the like: no data
            }
            break;
        case State::Verb:
            negotiate(m_verb, byte, out.reply);
            m_state = State::Data;
            break;
        case State::Sub:
            if (byte == IAC) {
                m_state = State::SubIac;
                break;
            }
            if (m_sub.size() < LongestSubnegotiation)
                m_sub.push_back(char(byte));
            else
                m_subTooLong = true;
            break;
        case State::SubIac:
            if (byte == IAC) {
                if (m_sub.size() < LongestSubnegotiation)
                    m_sub.push_back(char(IAC));
                else
                    m_subTooLong = true;
                m_state = State::Sub;
            } else if (byte == SE) {
                if (!m_subTooLong) // no answer is that long: not one to read
                    subnegotiation(out);
                m_sub.clear();
                m_state = State::Data;
            } else {
                // IAC and a command inside a subnegotiation: the subnegotiation was cut short.
                // Drop it and read the command as if it stood outside.
                m_sub.clear();
                m_state = State::Iac;
                --i;
            }
            break;
        }
    }
    return out;
}

std::string TelnetComPort::escape(const char* bytes, std::size_t count) const {
    std::string out;
    out.reserve(count + count / 16 + 2);
    const bool binary = binaryOut();
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        out.push_back(c);
        if (std::uint8_t(c) == IAC)
            out.push_back(c);
        else if (c == '\r' && !binary)
            out.push_back('\0');
    }
    return out;
}

std::string TelnetComPort::command(Command code, std::uint8_t value) {
    return comPortSubnegotiation(code, &value, 1);
}

std::string TelnetComPort::setBaudRate(std::uint32_t rate) {
    const std::uint8_t value[4] = {std::uint8_t(rate >> 24), std::uint8_t(rate >> 16),
                                   std::uint8_t(rate >> 8), std::uint8_t(rate)};
    return comPortSubnegotiation(SetBaudRate, value, 4);
}

std::string TelnetComPort::answer(Command code, std::uint8_t value) {
    return comPortSubnegotiation(std::uint8_t(code + ServerOffset), &value, 1);
}

std::string TelnetComPort::answerBaudRate(std::uint32_t rate) {
    const std::uint8_t value[4] = {std::uint8_t(rate >> 24), std::uint8_t(rate >> 16),
                                   std::uint8_t(rate >> 8), std::uint8_t(rate)};
    return comPortSubnegotiation(SetBaudRate + ServerOffset, value, 4);
}
