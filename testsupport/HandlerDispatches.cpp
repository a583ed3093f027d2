/*
 * Collects trace messages by putting its own process-wide Qt message handler in place, which
 * appends them to the list g_names points at. Nested objects form a stack through that pointer:
 * the outermost one installs the handler and the filter rule, and its end takes both down.
 */
#include "HandlerDispatches.h"

#include "HandlerGuard.h"

#include <QLoggingCategory>

#include <cstring>

namespace {

// The innermost recorder; each keeps the one it hides and puts it back when it ends.
QStringList* g_names = nullptr;
QtMessageHandler g_previous = nullptr;

void record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_names && type == QtDebugMsg && context.category &&
        std::strcmp(context.category, HandlerGuard::TraceCategory) == 0) {
        g_names->append(message);
        return;
    }
    // Whatever is not the guard's debug trace goes on to the handler that was installed before.
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

struct HandlerDispatches::Private {
    QStringList names;
    QStringList* hidden;
};

HandlerDispatches::HandlerDispatches()
    : d(new Private{{}, g_names}) {
    if (!g_names) {
        g_previous = qInstallMessageHandler(record);
        QLoggingCategory::setFilterRules(
            QStringLiteral("%1.debug=true").arg(QLatin1String(HandlerGuard::TraceCategory)));
    }
    g_names = &d->names;
}

HandlerDispatches::~HandlerDispatches() {
    // This is null only for the outermost object; an inner one gives recording back to the list it
    // hid.
    g_names = d->hidden;
    if (!g_names) {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(g_previous);
    }
    delete d;
}

QStringList HandlerDispatches::names() const {
    return d->names;
}
