#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstddef>
#include <memory>

class InputFile;

// A session's requests, one a line, read from standard input on a thread of their own so that
// the event loop goes on serving the port while a program thinks between two requests. A line
// is read only when the session asks for it, after the one before has been answered: what a
// program writes later is taken as it comes, and nothing it writes is held up behind a read.
//
// A line longer than LongestLine is not held: it is read away to its end and told as too long.
class RequestReader : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t LongestLine = std::size_t(1) << 20;

    explicit RequestReader(std::unique_ptr<InputFile> input, QObject* parent = nullptr);
    // Stops the reading. A read that the host cannot stop (a Windows console waiting for a line)
    // is left to end with the program.
    ~RequestReader() override;

    // Asks for the next line: answered by one of the signals below, on this object's thread.
    void readNext();

signals:
    // The next line, without its line end.
    void line(const QByteArray& text);
    // The next line was longer than LongestLine (`size` bytes); it has been read away.
    void tooLong(qint64 size);
    // Standard input is closed: no line comes any more.
    void ended();
    void failed(const QString& error);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
