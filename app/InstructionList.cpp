#include "InstructionList.h"

#include <QScopedValueRollback>

InstructionList::InstructionList(QWidget* parent)
    : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setUniformItemSizes(true);
    connect(this, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_selectingByCode && row >= 0)
            emit rowChosen();
    });
}

void InstructionList::selectRow(int row) {
    const QScopedValueRollback<bool> byCode(m_selectingByCode, true);
    setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

QItemSelectionModel::SelectionFlags InstructionList::selectionCommand(const QModelIndex& index,
                                                                      const QEvent* event) const {
    // Exactly one row is always selected and it is the current one: Ctrl+click must not leave
    // the list without a selection, and Ctrl+arrow must not move the current row alone.
    if (index.isValid())
        return QItemSelectionModel::ClearAndSelect;
    return QListWidget::selectionCommand(index, event);
}
