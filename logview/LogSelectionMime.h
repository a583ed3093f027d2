#pragma once

#include <QMimeData>
#include <QPointer>

class LogView;

// The log's selection as the desktop's selection clipboard offers it: its text is made only
// when another program asks for it, and then from the selection as it stands, so selecting a
// log of gigabytes costs nothing until someone pastes, and a text that cannot be made for
// lack of memory is simply not given.
class LogSelectionMime : public QMimeData {
    Q_OBJECT
public:
    explicit LogSelectionMime(const LogView* view);

    bool hasFormat(const QString& mimeType) const override;
    QStringList formats() const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QPointer<const LogView> m_view;
};
