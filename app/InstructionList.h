#pragma once

#include <QListWidget>

// The single-selection instruction list. Qt's list reports every change of its current row,
// whoever made it; the operator's choices (mouse or keyboard) are told apart from the window's
// own by `selectRow`, which makes a change without raising `rowChosen`.
class InstructionList : public QListWidget {
    Q_OBJECT
public:
    explicit InstructionList(QWidget* parent = nullptr);

    // The selected row, or -1 when none is selected yet.
    int selectedRow() const { return currentRow(); }
    // Selects `row` without raising rowChosen.
    void selectRow(int row);

signals:
    // The operator selected a row, by mouse or by keyboard.
    void rowChosen();

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    bool m_selectingByCode = false;
};
