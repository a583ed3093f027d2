#include "HandlerGuard.h"

#include "ErrorBox.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <new>

namespace {
Q_LOGGING_CATEGORY(handlerTrace, HandlerGuard::TraceCategory, QtInfoMsg)
} // namespace

bool HandlerGuard::run(const char* name, HandlerRef handler) noexcept {
    if (handlerTrace().isDebugEnabled()) {
        try {
            qCDebug(handlerTrace).noquote() << name;
        } catch (...) {
            // Tracing is no reason to skip the handler.
        }
    }
    QString message;
    try {
        handler();
        return true;
    } catch (const std::bad_alloc&) {
        message = QStringLiteral("Out of memory");
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown failure");
    }
    try {
        qCritical().noquote().nospace() << name << " failed: " << message;
    } catch (...) {
        // The box below still tells the operator.
    }
    try {
        ErrorBox::show(message);
    } catch (...) {
        // Nothing sensible is left to show a failure of the error box with.
    }
    return false;
}
