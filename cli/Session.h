#pragma once

#include "Exchange.h"
#include "ExitStatus.h"
#include "Expectation.h"
#include "Request.h"
#include "RequestReader.h"
#include "SessionAnswers.h"

#include "TSerialPort.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

// A conversation with the device on one open of its port: one request at a time, each answered
// as soon as it is done, and only then the next read. Received bytes wait in an Expectation
// until an expect takes them. The session goes on after a miss or a refused request (their
// answers say so); it ends (Finish) when standard input closes, at a close request, when the
// port is lost, or by a termination signal, and its status is that of the first request that
// failed (1 a miss, 2 a port error, 64 a refused request), 0 when none did.
class Session : public QObject {
    Q_OBJECT
public:
    Session(TSerialPort& port, Exchange& exchange, SessionAnswers& answers, RequestReader& reader,
            QObject* parent = nullptr);

    void start();
    // A close request ended the session: its answer is due once the port is closed.
    bool closeAsked() const { return m_closeAsked; }
    const QJsonValue& closeId() const { return m_closeId; }

private:
    void take(const QByteArray& line);
    void perform(Request request);
    void received(const std::vector<std::uint8_t>& bytes);
    void settleExpect(Expectation::State state);
    void timerRanOut();
    // A baud request is answered once no rate change is in flight.
    void lookAtRate();
    // The request in hand failed: its answer, and the session's status if it is the first.
    void fail(int status, const QString& message);
    void noteStatus(int status);
    // Why a control line could not be set, in words.
    QString noControl(const char* what) const;
    // The request in hand is answered: the next one may come.
    void done();
    void end();

    TSerialPort& m_port;
    Exchange& m_exchange;
    SessionAnswers& m_answers;
    RequestReader& m_reader;
    Expectation m_expectation;
    std::optional<Request> m_request; // in hand, until answered
    QString m_requestKind;            // its name, also of one that could not be read whole
    QJsonValue m_requestId{QJsonValue::Undefined};
    QElapsedTimer m_since;    // since the request in hand came
    QTimer m_timer;           // an expect's time, or a sleep
    bool m_breakHeld = false; // the break request in hand holds it until m_timer ends
    int m_status = ExitStatus::Success;
    bool m_closeAsked = false;
    QJsonValue m_closeId{QJsonValue::Undefined};
};
