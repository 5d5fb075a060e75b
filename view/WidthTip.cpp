#include "view/WidthTip.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QPainter>
#include <QVersionNumber>

namespace mistrand {

WidthTip::WidthTip(QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // A Japanese-capable face where there is one; the installer brings Noto Sans CJK JP.
    m_font.setFamilies({QStringLiteral("Noto Sans CJK JP"), QStringLiteral("IPAPGothic"),
                        QStringLiteral("Sans Serif")});
    m_font.setPointSize(9);
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
    UpdatePosition();
}

QRect WidthTip::Placed(const QRect& anchor, int placement, QSize textSize) {
    // The anchor's right and bottom are exclusive edges, as the platform's rectangles are.
    const int left = anchor.left();
    const int top = anchor.top();
    const int right = anchor.left() + anchor.width();
    const int bottom = anchor.top() + anchor.height();
    const int w = textSize.width() + 2;
    const int h = textSize.height() + 2;
    switch (placement) {
    case kLeft:
        return QRect(left - w, (top + bottom) / 2 - h / 2, w, h);
    case kRight:
        return QRect(right, (top + bottom) / 2 - h / 2, w, h);
    case kAbove:
        return QRect((left + right) / 2 - w / 2, top - h, w, h);
    case kBelow:
        return QRect((left + right) / 2 - w / 2, bottom, w, h);
    default:
        return QRect(0, 0, 0, 0);
    }
}

void WidthTip::Place(const QString& text, const QRect& anchor, int placement) {
    m_text = text;
    m_anchorRect = anchor;
    m_placement = placement;
    m_hideTimer.stop();
    UpdatePosition();
}

void WidthTip::HideLater(int delayMs) {
    m_hideTimer.start(delayMs);
}

void WidthTip::SetActive(bool active) {
    if (m_active != active) {
        m_active = active;
        update();
    }
}

void WidthTip::UpdatePosition() {
    const QFontMetrics metrics(m_font);
    const QString spaced = QLatin1Char(' ') + m_text + QLatin1Char(' ');
    m_textSize = QSize(metrics.horizontalAdvance(spaced), metrics.height());
    if (!isVisible()) {
        setGeometry(Placed(m_anchorRect, m_placement, m_textSize));
        update();
        return;
    }
    const QRect before = geometry();
    const QRect placed = Placed(m_anchorRect, m_placement, m_textSize);
    if (placed.topLeft() != before.topLeft() && PlacesOnlyWhenMapped()) {
        // The compositor keeps the popup where it was first put: it goes where it is asked
        // only as a new popup. The compositor also keeps the pixels of the windows below, so
        // nothing the tip leaves is ours to paint, and its own pixels come at its mapping.
        hide();
        setGeometry(placed);
        show();
        return;
    }
    setGeometry(placed);
    // The window system moves the tip at once, but what the move uncovers and the tip's own
    // new pixels are ours to paint, and a queued paint waits behind the preview of the width,
    // which a fast drag keeps busy: the screen would show the tip's old border beside it
    // until then. Both are painted now, the uncovered part first, as it is what the eye
    // follows.
    if (geometry() != before) {
        // A window stands on whole device pixels, which on a scaled screen need not be whole
        // logical ones: the old place is taken a logical pixel larger all round, and not less
        // the new one, so that no device pixel of the old border is left out by rounding.
        RepaintUncovered(QRegion(before.adjusted(-1, -1, 1, 1)));
    }
    repaint();
}

bool WidthTip::PlacesOnlyWhenMapped() {
    // Qt's Wayland client moves a mapped popup (xdg_popup.reposition) from Qt 6.5 on; the
    // Qt of Debian 12 (6.4) only sets the place of a popup when it maps it. The window
    // systems of X11 move a window at once.
    static const bool kOnlyWhenMapped =
        QGuiApplication::platformName().startsWith(QLatin1String("wayland")) &&
        QLibraryInfo::version() < QVersionNumber(6, 5);
    return kOnlyWhenMapped;
}

void WidthTip::RepaintUncovered(const QRegion& uncovered) const {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window == this || !window->isVisible() || window->isMinimized()) {
            continue;
        }
        const QRegion local =
            uncovered.translated(-window->mapToGlobal(QPoint(0, 0))).intersected(window->rect());
        if (!local.isEmpty()) {
            window->repaint(local);
        }
    }
}

void WidthTip::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    // The border is a frame of one logical pixel filled in, not a line drawn on the outermost
    // pixels' centres: on a scaled screen a line is one device pixel thin and leaves the
    // right and bottom device pixels beyond it unpainted.
    painter.fillRect(rect(), Qt::black);
    painter.fillRect(rect().adjusted(1, 1, -1, -1), Qt::white);
    if (m_textSize.width() <= 0 || m_textSize.height() <= 0) {
        return;
    }
    painter.setFont(m_font);
    painter.setPen(m_active ? QColor(0, 0, 0) : QColor(160, 160, 160));
    const QFontMetrics metrics(m_font);
    painter.drawText(QPoint(1, 1 + metrics.ascent()), QLatin1Char(' ') + m_text);
}

} // namespace mistrand
