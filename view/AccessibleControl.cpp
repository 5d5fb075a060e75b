/*
 * Keeps one list of makers behind a single Qt accessibility factory, and lets a control answer a
 * text itself before QAccessibleWidget is asked.
 */
#include "view/AccessibleControl.h"

#include <algorithm>
#include <vector>

namespace mistrand {

namespace {

std::vector<AccessibleMaker>& Makers() {
    // Built on first use, so a maker can be added even during static initialization.
    static std::vector<AccessibleMaker> makers;
    return makers;
}

QAccessibleInterface* MakeAccessible(const QString& /*className*/, QObject* object) {
    for (const AccessibleMaker maker : Makers()) {
        if (QAccessibleInterface* made = maker(object)) {
            return made;
        }
    }
    // Null lets Qt go on to its other factories.
    return nullptr;
}

} // namespace

AccessibleControl::AccessibleControl(QWidget* widget, QAccessible::Role role, Texts texts)
    : QAccessibleWidget(widget, role), m_texts(std::move(texts)) {}

QString AccessibleControl::text(QAccessible::Text t) const {
    if (m_texts) {
        const QString own = m_texts(t);
        // An empty but non-null string still counts as an answer.
        if (!own.isNull()) {
            return own;
        }
    }
    return QAccessibleWidget::text(t);
}

void AddAccessibleMaker(AccessibleMaker maker) {
    std::vector<AccessibleMaker>& makers = Makers();
    if (std::find(makers.begin(), makers.end(), maker) != makers.end()) {
        return;
    }
    // Nothing removes makers, so this holds only once.
    if (makers.empty()) {
        QAccessible::installFactory(&MakeAccessible);
    }
    makers.push_back(maker);
}

} // namespace mistrand
