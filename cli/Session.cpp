#include "Session.h"

#include "Failure.h"
#include "Finish.h"
#include "MessageText.h"

#include "Exception.h"

namespace {

constexpr int DrainTimeoutMs = 2000;

} // namespace

Session::Session(TSerialPort& port, Exchange& exchange, SessionAnswers& answers,
                 RequestReader& reader, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_exchange(exchange)
    , m_answers(answers)
    , m_reader(reader) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_reader, &RequestReader::line, this,
            [this](const QByteArray& line) { Finish::guarded([&] { take(line); }); });
    connect(&m_reader, &RequestReader::tooLong, this, [this](qint64 size) {
        Finish::guarded([&] {
            m_requestKind.clear();
            m_requestId = QJsonValue(QJsonValue::Undefined);
            fail(ExitStatus::Usage,
                 QStringLiteral("a request of %1 bytes; one takes at most %2 (one a line)")
                     .arg(MessageText::count(std::uint64_t(size)),
                          MessageText::count(RequestReader::LongestLine)));
            done();
        });
    });
    connect(&m_reader, &RequestReader::ended, this, [this] { Finish::guarded([this] { end(); }); });
    connect(&m_reader, &RequestReader::failed, this, [](const QString& error) {
        Finish::withError(ExitStatus::Usage,
                          QStringLiteral("session: cannot read standard input: %1").arg(error));
    });
    connect(&m_exchange, &Exchange::bytesReceived, this,
            [this](const std::vector<std::uint8_t>& bytes) {
                Finish::guarded([&] { received(bytes); });
            });
    connect(&m_timer, &QTimer::timeout, this,
            [this] { Finish::guarded([this] { timerRanOut(); }); });
    connect(&m_port, &TSerialPort::RateApplied, this,
            [this](qint32) { Finish::guarded([this] { lookAtRate(); }); });
    connect(&m_port, &TSerialPort::RateRefused, this, [this](const QString& message) {
        Finish::guarded([&] {
            if (!m_request || m_request->kind != Request::Kind::Baud)
                return;
            fail(ExitStatus::PortError, message);
            done();
        });
    });
    // The port's own handler ends the run and says so on standard error; the answers say it
    // too: the request in hand's, or one of its own when none was.
    connect(&m_port, &TSerialPort::PortLost, this, [this](const QString&) {
        if (!m_request) {
            m_requestKind.clear();
            m_requestId = QJsonValue(QJsonValue::Undefined);
        }
        m_request.reset();
        m_answers.failed(m_requestKind, m_requestId, ExitStatus::PortError,
                         QStringLiteral("%1 was disconnected")
                             .arg(m_port.portDirectory().portName(m_port.ComNumber())));
    });
}

void Session::start() {
    m_reader.readNext();
}

void Session::take(const QByteArray& line) {
    if (Finish::isFinishing())
        return;
    m_since.start();
    std::optional<Request> request;
    try {
        request = Request::parse(line, &m_requestKind, &m_requestId);
    } catch (const Failure& failure) {
        fail(failure.status(), failure.message());
        done();
        return;
    }
    if (!request) { // a blank line or a comment
        m_reader.readNext();
        return;
    }
    perform(std::move(*request));
}

void Session::perform(Request request) {
    m_request = std::move(request);
    Request& r = *m_request;
    switch (r.kind) {
    case Request::Kind::Send:
        try {
            m_exchange.send(r.frame);
        } catch (const Exception& error) {
            fail(ExitStatus::PortError, QString::fromStdString(error.what()));
            done();
            return;
        }
        if (Finish::isFinishing())
            return;
        m_answers.sent(r.id, r.frame);
        done();
        return;
    case Request::Kind::Expect: {
        const Expectation::State state = m_expectation.expect(r.expected);
        if (state == Expectation::State::Waiting)
            m_timer.start(r.milliseconds);
        else
            settleExpect(state);
        return;
    }
    case Request::Kind::Sleep:
        m_timer.start(r.milliseconds);
        return;
    case Request::Kind::Baud:
        // Answered at once when no change is needed, else when the new rate applies.
        m_port.setBaud(r.rate);
        lookAtRate();
        return;
    case Request::Kind::Dtr:
    case Request::Kind::Rts: {
        const bool dtr = r.kind == Request::Kind::Dtr;
        const bool set = dtr ? m_port.setDtr(r.on) : m_port.setRts(r.on);
        m_answers.line(r.id, Request::name(r.kind), r.on, set, noControl(dtr ? "DTR" : "RTS"));
        done();
        return;
    }
    case Request::Kind::Break:
        if (!m_port.setBreak(true)) {
            m_answers.line(r.id, Request::name(r.kind), true, false, noControl("break"));
            done();
            return;
        }
        m_breakHeld = true;
        m_timer.start(r.milliseconds);
        return;
    case Request::Kind::Close:
        // The frames sent last must leave before the close discards them; the answer follows
        // the close itself.
        m_closeAsked = true;
        m_closeId = r.id;
        m_exchange.drain(DrainTimeoutMs);
        Finish::with(m_status);
        return;
    }
}

void Session::received(const std::vector<std::uint8_t>& bytes) {
    const Expectation::State state = m_expectation.received(bytes);
    if (state == Expectation::State::Met || state == Expectation::State::Missed) {
        m_timer.stop();
        settleExpect(state);
    }
}

void Session::settleExpect(Expectation::State state) {
    if (!m_request)
        return;
    const bool met = state == Expectation::State::Met;
    m_answers.expected(m_request->id, met, m_expectation.expected(), m_expectation.came(),
                       m_expectation.why(), m_since.elapsed(), m_expectation.missText());
    if (!met) {
        m_expectation.takeWhatCame();
        noteStatus(ExitStatus::ExpectationFailed);
    }
    done();
}

void Session::timerRanOut() {
    if (!m_request)
        return;
    if (m_request->kind == Request::Kind::Expect) {
        settleExpect(m_expectation.timedOut(m_request->milliseconds));
        return;
    }
    if (m_breakHeld) {
        m_breakHeld = false;
        m_port.setBreak(false);
        m_answers.line(m_request->id, Request::name(m_request->kind), true, true, QString());
        done();
        return;
    }
    m_answers.slept(m_request->id, m_request->milliseconds);
    done();
}

void Session::lookAtRate() {
    if (!m_request || m_request->kind != Request::Kind::Baud || m_port.changingRate())
        return;
    m_answers.rate(m_request->id, m_port.LineRate());
    done();
}

QString Session::noControl(const char* what) const {
    return QStringLiteral("%1 has no %2 to set (a pseudo-terminal has no modem lines, raw TCP no "
                          "controls)")
        .arg(m_port.portDirectory().portName(m_port.ComNumber()), QLatin1String(what));
}

void Session::fail(int status, const QString& message) {
    m_answers.failed(m_requestKind, m_requestId, status, message);
    noteStatus(status);
}

void Session::noteStatus(int status) {
    if (m_status == ExitStatus::Success)
        m_status = status;
}

void Session::done() {
    m_request.reset();
    if (!Finish::isFinishing())
        m_reader.readNext();
}

void Session::end() {
    m_exchange.drain(DrainTimeoutMs);
    Finish::with(m_status);
}
