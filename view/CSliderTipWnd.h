#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

namespace mistrand {

// The small popup that shows the width slider's value beside its thumb: white with a
// one-pixel border, black text while the thumb moves and grey after. It never takes the
// focus or activation; its owner shows and hides it.
class CSliderTipWnd : public QWidget {
    Q_OBJECT

public:
    enum Placement { kLeft = 0, kRight = 1, kAbove = 2, kBelow = 3 };

    CSliderTipWnd();

    // Measures " text " and places the window against m_anchorRect (screen coordinates)
    // on the side m_placement names; another placement gives an empty window at (0, 0).
    void UpdatePosition();
    // Where UpdatePosition puts a window for a text extent, without measuring.
    static QRect Placed(const QRect& anchor, int placement, QSize textSize);

    QString m_text;
    QRect m_anchorRect; // left, top, right, bottom as the platform counts them: see Placed
    int m_placement = kAbove;
    QSize m_textSize;
    bool m_active = false;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont m_font;
};

} // namespace mistrand
