#include "HandlerGuard.h"

#include "ErrorBox.h"

#include <QDebug>
#include <QString>

#include <exception>
#include <new>

namespace {
unsigned long long dispatches = 0;
} // namespace

bool HandlerGuard::run(const char* name, HandlerRef handler) noexcept {
    ++dispatches;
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

unsigned long long HandlerGuard::dispatchCount() noexcept {
    return dispatches;
}
