#pragma once

#include <QAccessibleWidget>

#include <functional>

namespace mistrand {

// What a screen reader is told of a control the program draws itself: its role, the
// widget's accessible name and description, and any text the control answers when asked
// (a value, a description that follows its state); a null text from `texts` leaves the
// answer to QAccessibleWidget.
class AccessibleControl : public QAccessibleWidget {
public:
    using Texts = std::function<QString(QAccessible::Text)>;

    AccessibleControl(QWidget* widget, QAccessible::Role role, Texts texts = {});

    QString text(QAccessible::Text t) const override;

private:
    Texts m_texts;
};

// Makes the interface for an object of the maker's own kind, null for any other.
using AccessibleMaker = QAccessibleInterface* (*)(QObject* object);

// Adds a maker to the program's accessibility factory (installed with the first one). A
// control's constructor adds its own, once.
void AddAccessibleMaker(AccessibleMaker maker);

} // namespace mistrand
