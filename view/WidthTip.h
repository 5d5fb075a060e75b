#pragma once

#include <QFont>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace mistrand {

// The small popup that shows the width slider's value beside its thumb: white with a
// one-pixel border, black text while the thumb moves and grey after. It never takes the
// focus or activation; its owner shows and hides it.
//
// It is a tooltip window of its owner's window, not a free top-level one: window systems
// that place every top-level window themselves (Wayland) still let a program put a tooltip
// where it likes relative to the window it belongs to, and X11 puts it where it is told.
class WidthTip : public QWidget {
    Q_OBJECT

public:
    enum Placement { kLeft = 0, kRight = 1, kAbove = 2, kBelow = 3 };

    // `owner` (the program's window) also deletes the tip; without one it is a window of
    // its own.
    explicit WidthTip(QWidget* owner = nullptr);

    // Shows `text`, measures " text " and places the window against `anchor` (global
    // coordinates, as mapToGlobal gives them; the window system takes the tip's place
    // relative to its owner's window from them) on the side `placement` names; another placement
    // gives an empty window at (0, 0). A hide asked for earlier is called off: a new movement keeps
    // the tip.
    void Place(const QString& text, const QRect& anchor, int placement = kAbove);
    // Where Place puts a window for a text extent, without measuring.
    static QRect Placed(const QRect& anchor, int placement, QSize textSize);

    const QString& Text() const { return m_text; }
    int GetPlacement() const { return m_placement; }
    // The measured extent of " text ".
    QSize TextSize() const { return m_textSize; }
    // Black text while the thumb moves, grey after.
    bool IsActive() const { return m_active; }
    void SetActive(bool active);
    // Hides the tip `delayMs` from now, unless it is placed again first.
    void HideLater(int delayMs);
    // Whether HideLater's time is running, and how long it is.
    bool IsHidePending() const { return m_hideTimer.isActive(); }
    int HideDelay() const { return m_hideTimer.interval(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void UpdatePosition();
    // Whether the window system puts a popup at its place only when it maps it, so that a
    // shown tip is mapped anew to move.
    static bool PlacesOnlyWhenMapped();
    // Repaints at once the parts of the program's other windows in `uncovered` (screen
    // coordinates), the place the tip has just left.
    void RepaintUncovered(const QRegion& uncovered) const;

    QString m_text;
    QRect m_anchorRect; // left, top, right, bottom as the platform counts them: see Placed
    int m_placement = kAbove;
    QSize m_textSize;
    bool m_active = false;
    QFont m_font;
    QTimer m_hideTimer;
};

} // namespace mistrand
