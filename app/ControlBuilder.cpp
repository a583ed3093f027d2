#include "ControlBuilder.h"

#include "BevelPanel.h"
#include "ControlTable.h"
#include "FirstLineOnly.h"
#include "InstructionList.h"
#include "Latin1Text.h"
#include "LogView.h"
#include "Shape.h"

#include "InstructionTable.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// One control of the table, made with its kind's settings and placed in `parent`.
QWidget* makeControl(const ControlTable::Control& entry, QWidget* parent) {
    using Kind = ControlTable::Kind;
    QWidget* control = nullptr;
    switch (entry.kind) {
    case Kind::Label: {
        auto* label = new QLabel(latin1(entry.text), parent);
        label->setTextFormat(Qt::PlainText);
        control = label;
        break;
    }
    case Kind::Shape:
        control = new Shape(parent);
        break;
    case Kind::PushButton: {
        auto* button = new QPushButton(latin1(entry.text), parent);
        // Enter presses a button only while it has the focus; the window has no default button.
        button->setAutoDefault(true);
        control = button;
        break;
    }
    case Kind::EditField: {
        auto* field = new QLineEdit(parent);
        // Fields hold any text of any length; a number is only read from them when needed.
        field->setMaxLength(std::numeric_limits<int>::max());
        field->setText(latin1(entry.text));
        new FirstLineOnly(field);
        control = field;
        break;
    }
    case Kind::InstructionList: {
        auto* list = new InstructionList(parent);
        for (int code = 0; code < InstructionTable::Count; ++code) {
            const std::string_view text = InstructionTable::text(code);
            list->addItem(QString::fromLatin1(text.data(), qsizetype(text.size())));
        }
        control = list;
        break;
    }
    case Kind::CheckBox:
        control = new QCheckBox(latin1(entry.text), parent);
        break;
    case Kind::Log:
        control = new LogView(parent);
        break;
    case Kind::Panel:
        control = new BevelPanel(parent);
        break;
    }
    control->setObjectName(latin1(entry.name));
    // Inside a panel, places count from within its border.
    const QPoint origin = entry.parent ? parent->contentsRect().topLeft() : QPoint();
    const QPoint place = origin + QPoint(entry.left, entry.top);
    if (entry.width > 0) {
        control->setGeometry(QRect(place, QSize(entry.width, entry.height)));
    } else {
        control->move(place);
        control->adjustSize();
    }
    control->setAccessibleName(latin1(entry.spokenName));
    control->setAccessibleDescription(latin1(entry.description));
    return control;
}

// The focus goes through the controls by their tab positions; a control inside a panel comes
// where the panel stands, the panel itself taking no focus.
void setTabSequence(const QHash<QString, QWidget*>& made) {
    using Entry = const ControlTable::Control*;
    auto positionOf = [](const char* name) {
        for (const ControlTable::Control& entry : ControlTable::controls)
            if (std::string_view(entry.name) == name)
                return entry.tabPosition;
        return -1;
    };
    auto key = [&](Entry entry) {
        return entry->parent ? std::pair(positionOf(entry->parent), entry->tabPosition + 1)
                             : std::pair(entry->tabPosition, 0);
    };
    std::vector<Entry> sequence;
    for (const ControlTable::Control& entry : ControlTable::controls) {
        QWidget* control = made.value(latin1(entry.name));
        if (entry.tabPosition >= 0 && control->focusPolicy() != Qt::NoFocus)
            sequence.push_back(&entry);
    }
    std::sort(sequence.begin(), sequence.end(), [&](Entry a, Entry b) { return key(a) < key(b); });
    for (std::size_t i = 1; i < sequence.size(); ++i)
        QWidget::setTabOrder(made.value(latin1(sequence[i - 1]->name)),
                             made.value(latin1(sequence[i]->name)));
}

} // namespace

QHash<QString, QWidget*> ControlBuilder::build(QWidget* window) {
    QHash<QString, QWidget*> made;
    for (const ControlTable::Control& entry : ControlTable::controls) {
        QWidget* parent = entry.parent ? made.value(latin1(entry.parent)) : window;
        made.insert(latin1(entry.name), makeControl(entry, parent));
    }
    setTabSequence(made);
    return made;
}
