/*
 * Turns left-button events into TrackPoint calls, with one flag saying whether a drag is on. Moves
 * count only while it is set, and each handler also passes its event on to QWidget.
 */
#include "colordlg/PickerBase.h"

#include <QMouseEvent>

namespace mistrand {

PickerBase::PickerBase(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

void PickerBase::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        TrackPoint(event->position().toPoint());
        m_tracking = true;
    }
    QWidget::mousePressEvent(event);
}

void PickerBase::mouseMoveEvent(QMouseEvent* event) {
    if (m_tracking) {
        TrackPoint(event->position().toPoint());
    }
    QWidget::mouseMoveEvent(event);
}

void PickerBase::mouseReleaseEvent(QMouseEvent* event) {
    if (m_tracking && event->button() == Qt::LeftButton) {
        // Cleared before the last pick, so an owner notified by it already finds IsTracking false.
        m_tracking = false;
        TrackPoint(event->position().toPoint());
    }
    QWidget::mouseReleaseEvent(event);
}

void PickerBase::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Activation changes arrive for gaining the window too; only losing it ends the drag.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        CancelMode();
    }
}

void PickerBase::hideEvent(QHideEvent* event) {
    CancelMode();
    QWidget::hideEvent(event);
}

} // namespace mistrand
