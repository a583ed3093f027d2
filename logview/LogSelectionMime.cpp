/*
 * Offers the log's selection as plain text, asking the view for it at each request.
 */
#include "LogSelectionMime.h"

#include "LogView.h"

#include <new>

LogSelectionMime::LogSelectionMime(const LogView* view)
    : m_view(view) {}

bool LogSelectionMime::hasFormat(const QString& mimeType) const {
    return mimeType == QLatin1String("text/plain");
}

QStringList LogSelectionMime::formats() const {
    return {QStringLiteral("text/plain")};
}

QVariant LogSelectionMime::retrieveData(const QString& mimeType, QMetaType) const {
    // The QPointer turns null once the view is destroyed, so a late request gets an empty value.
    if (!m_view || !hasFormat(mimeType))
        return {};
    try {
        return m_view->selectedText();
    } catch (const std::bad_alloc&) {
        return {};
    }
}
