#pragma once

#include "PortDirectory.h"

#include <QDialog>
#include <QList>

#include <optional>

class QComboBox;

// Asks the operator for a port when the configured one is not valid. It returns plain data and
// never touches a port.
class TPortSelectForm : public QDialog {
    Q_OBJECT
public:
    explicit TPortSelectForm(QWidget* parent = nullptr);

    // Lists `ports` as "COM<n>" (first one chosen); the tooltip of each names its device.
    void setPorts(const QList<PortEntry>& ports);
    // The number of the chosen entry. Throws EConvertError when nothing is chosen (an empty list
    // gives "'' is not a valid integer value").
    quint16 chosenNumber() const;

    // Shows a new form over `parent` and waits. OK: the chosen number; Cancel, Esc or the close
    // box: nothing.
    static std::optional<quint16> choosePort(const QList<PortEntry>& ports, QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QComboBox* m_ports;
};
