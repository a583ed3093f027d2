#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Either half of a Telnet connection that carries a serial port, with the COM-port option
// (RFC 2217): option negotiation, the escaping of the byte 255 both ways, and the port commands
// and the answers to them. A client sends the commands and reads the answers; a server (a
// device played on a TCP port) reads the commands and sends the answers. A state machine of values
// only, fed whatever a read of the connection brought (a command may be cut anywhere between two
// reads); what it has to send goes into a text the caller writes out. Plain C++, so that it can be
// checked by tables and fuzzing.
class TelnetComPort {
public:
    // Telnet's bytes.
    static constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                                  SE = 240;
    // The options this client takes part in.
    static constexpr std::uint8_t Binary = 0, SuppressGoAhead = 3, ComPortOption = 44;

    // The COM-port commands, as the client sends them; the server answers with the same code
    // plus 100.
    enum Command : std::uint8_t {
        Signature = 0,
        SetBaudRate = 1,
        SetDataSize = 2,
        SetParity = 3,
        SetStopSize = 4,
        SetControl = 5,
        NotifyLineState = 6,
        NotifyModemState = 7,
        FlowControlSuspend = 8,
        FlowControlResume = 9,
        SetLineStateMask = 10,
        SetModemStateMask = 11,
        PurgeData = 12,
    };
    static constexpr std::uint8_t ServerOffset = 100;
    // Values of SET-PARITY, SET-STOPSIZE, SET-CONTROL and PURGE-DATA this client uses.
    static constexpr std::uint8_t ParityNone = 1, StopOne = 1;
    static constexpr std::uint8_t ControlNoFlow = 1, ControlBreakOn = 5, ControlBreakOff = 6,
                                  ControlDtrOn = 8, ControlDtrOff = 9, ControlRtsOn = 11,
                                  ControlRtsOff = 12, ControlInboundNoFlow = 14;
    static constexpr std::uint8_t PurgeReceive = 1, PurgeTransmit = 2, PurgeBoth = 3;

    // Where the COM-port option stands.
    enum class ComPort { Asked, Accepted, Refused };
    enum class Role { Client, Server };

    explicit TelnetComPort(Role role = Role::Client)
        : m_role(role) {}

    // A COM-port answer of the server (to a client), or a command of the client (to a server):
    // `command` is the client's code (a server's answer carries it plus 100); `value` the number
    // it carries (a rate: four bytes, most significant first;
    // the others: one byte). A subnegotiation that carries too few bytes has `complete` false.
    struct Answer {
        std::uint8_t command = 0;
        std::uint32_t value = 0;
        bool complete = true;
        bool operator==(const Answer& other) const {
            return command == other.command && value == other.value && complete == other.complete;
        }
    };

    // What one call of receive() found.
    struct Received {
        std::string data;            // the device's bytes, unescaped
        std::string reply;           // negotiation answers to send back at once
        std::vector<Answer> answers; // COM-port answers (a server: commands), in order
    };

    // The negotiation that opens the connection. A client will and asks the server to do
    // BINARY, and will do the COM-port option; a server the same the other way round.
    std::string start();

    // Takes the bytes of one read of the connection.
    Received receive(const char* bytes, std::size_t count);

    // The device's bytes `bytes` as they go on the connection: 255 doubled, and while the
    // connection is not binary towards the server a CR followed by a NUL as Telnet's text asks.
    std::string escape(const char* bytes, std::size_t count) const;

    // COM-port commands.
    static std::string command(Command code, std::uint8_t value);
    static std::string setBaudRate(std::uint32_t rate); // 0 asks for the rate without a change
    // A server's answers: the command's code plus 100.
    static std::string answer(Command code, std::uint8_t value);
    static std::string answerBaudRate(std::uint32_t rate);

    ComPort comPort() const { return m_comPort; }
    bool binaryIn() const { return m_him[Binary] == Side::On; }
    bool binaryOut() const { return m_us[Binary] == Side::On; }

    // The longest subnegotiation kept; the rest of a longer one is dropped.
    static constexpr std::size_t LongestSubnegotiation = 64;

private:
    enum class Side : std::uint8_t { Off, Asked, On };
    enum class State : std::uint8_t { Data, Iac, Verb, Sub, SubIac };

    void negotiate(std::uint8_t verb, std::uint8_t option, std::string& reply);
    void subnegotiation(Received& out);
    bool weWill(std::uint8_t option) const;
    bool heMay(std::uint8_t option) const;

    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    bool m_afterCr = false; // the last data byte was a CR, on a connection that is not binary
    std::string m_sub;
    bool m_subTooLong = false;
    Side m_us[256] = {};  // our side of each option
    Side m_him[256] = {}; // the server's side
    ComPort m_comPort = ComPort::Asked;
    Role m_role;
};
