/*
 * Turns mouse events into TrackPoint calls for the derived picker, with m_tracking as the only
 * state between them. Each handler then passes its event on to QWidget.
 */
#include "colordlg/CPickerCtrlBase.h"

#include <QMouseEvent>

namespace mistrand {

CPickerCtrlBase::CPickerCtrlBase(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::ArrowCursor);
    // A click on a picker does not take the keyboard focus from the field being edited.
    setFocusPolicy(Qt::NoFocus);
}

void CPickerCtrlBase::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        TrackPoint(event->position().toPoint());
        m_tracking = true;
    }
    QWidget::mousePressEvent(event);
}

void CPickerCtrlBase::mouseMoveEvent(QMouseEvent* event) {
    if (m_tracking) {
        TrackPoint(event->position().toPoint());
    }
    QWidget::mouseMoveEvent(event);
}

void CPickerCtrlBase::mouseReleaseEvent(QMouseEvent* event) {
    if (m_tracking && event->button() == Qt::LeftButton) {
        // Tracking ends before the last pick, so whatever that pick triggers already sees the drag
        // as finished.
        m_tracking = false;
        TrackPoint(event->position().toPoint());
    }
    QWidget::mouseReleaseEvent(event);
}

void CPickerCtrlBase::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        CancelMode();
    }
}

void CPickerCtrlBase::hideEvent(QHideEvent* event) {
    CancelMode();
    QWidget::hideEvent(event);
}

} // namespace mistrand
