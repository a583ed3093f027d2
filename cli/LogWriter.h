#pragma once

#include "FrameTexts.h"

#include "FrameReader.h"
#include "LogFormat.h"
#include "LogRecord.h"
#include "OutputFile.h"

#include <QMetaObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CommonOptions;

// Everything the program reports about the line: the window's log lines (or JSON records) on
// standard output and, with --log, the same lines appended to a file with their time. With
// --frames received bytes are told as the frames they make (FrameReader), with --hex bytes are
// spelled in hexadecimal; the port's events (opened, rate changed, refused, lost, closed) go to
// the log file and into JSON, not among the window's lines on standard output. Each line
// is written out before the program waits for anything (the lines of one turn of the event
// loop in one write, after what the turn sent on the line), so a run that is interrupted keeps
// every line it printed. A line
// that cannot be written (a closed pipe, a full disk) ends the run (Finish) with one line on
// standard error; the lines after it are dropped. A listing ends quietly instead when its reader
// has gone, as filters do: `zeltorctl ports | head -1` is a whole run.
class LogWriter {
public:
    // Where the records are shown: on standard output (and in the log file), or in the log
    // file alone (a session's standard output has its answers, one for each request).
    enum class Shown { OnStandardOutput, FileOnly };

    // Throws Failure::usage when --log names no regular file or a link that is not the user's
    // own, Failure(OutputFailed) when it cannot be opened for appending.
    LogWriter(bool json, const QString& logFile, Shown shown = Shown::OnStandardOutput);
    // By the common options: --json, --log, --frames and --hex.
    explicit LogWriter(const CommonOptions& common);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // A listing loses nothing when its reader stops reading: a closed pipe on standard output
    // then ends the run with status 0 and no message. An exchange keeps OutputFailed, since
    // lines of it are lost.
    void endQuietlyWhenReaderGoes() { m_quietWhenReaderGoes = true; }

    // A frame sent from field texts: the window's "MSG Sent: " line of the texts.
    void sentFrame(const FrameTexts& frame);
    // Bytes sent that no field texts stand for (a device's reply): the same line of their values.
    void sentBytes(const std::vector<std::uint8_t>& bytes);
    // One group of received bytes: the window's "MSG Recv: " line; with --frames, the frames
    // the bytes complete (a frame's rest may come in a later group).
    void received(const std::vector<std::uint8_t>& bytes);
    // The run's end with --frames: what is held is told, a frame cut short as bytes that make
    // no whole frame. Nothing otherwise.
    void finishFrames();
    // An event of the port: `port` as the run names it, `device` its device (or the same),
    // `rate` where the event has one, `why` for a refusal or a loss.
    void portEvent(LogRecord::PortEvent event, const QString& port, const QString& device,
                   std::optional<std::int32_t> rate = {}, const QString& why = {});
    // A line about the run itself, e.g. "far end: /dev/pts/7"; in JSON {"far end": value} is
    // written as {key: value}.
    void note(const QString& key, const QString& label, const QString& value);

    // Any other line the program prints on standard output (a table row, a JSON record).
    void line(const QByteArray& text);

    // Runs `work` every few milliseconds while a line waits for a full standard output (or log):
    // a played device keeps taking in its line meanwhile. `work` must not write to this log.
    void setWhileWaiting(std::function<void()> work) { m_whileWaiting = std::move(work); }

private:
    // Standard output gets the record as the window shows it (or JSON); the log file with its
    // time in front (or the same JSON).
    void emitRecord(const LogRecord& record);
    // Each with its line end.
    void emitLine(std::string_view shown, std::string_view filed);
    void write(OutputFile& output, std::string_view bytes, bool toFile);
    // Writes what the turn of the loop has printed so far.
    void writeHeld();

    void tellPieces();

    bool m_json;
    LogFormat::Bytes m_spelling = LogFormat::Bytes::Decimal;
    std::optional<FrameReader> m_frames;      // with --frames
    std::vector<FrameReader::Piece> m_pieces; // told by m_frames, kept from group to group
    std::unique_ptr<OutputFile> m_output;
    std::unique_ptr<OutputFile> m_file;
    QString m_fileName;
    bool m_failed = false;
    std::function<void()> m_whileWaiting;
    bool m_quietWhenReaderGoes = false;
    std::string m_shown; // the line being written, as shown
    std::string m_filed; // the same with its time, for the file
    // Held while the event loop runs, until it waits (or a message or the end comes).
    std::string m_heldShown;
    std::string m_heldFiled;
    bool m_writing = false;
    QMetaObject::Connection m_beforeWait;
};
