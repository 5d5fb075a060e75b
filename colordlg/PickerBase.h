#pragma once

#include <QWidget>

#include <cstdint>

namespace mistrand {

// What the two pickers of the edge colour dialog share: a left press picks and starts
// tracking, moves pick while tracking (Qt keeps sending them here while the button is
// down, also from outside the control), the release picks once more and ends it; losing
// the window or being hidden ends it too. Each picker tells its owner every value the user
// picks through its own signal; the owner's own setting of the value never is.
class PickerBase : public QWidget {
    Q_OBJECT

public:
    explicit PickerBase(QWidget* parent = nullptr);

    // Ends a drag the window took away (the mouse mode was cancelled).
    void CancelMode() { m_tracking = false; }
    // Whether a press started a drag that has not ended.
    bool IsTracking() const { return m_tracking; }

protected:
    // Picks the value under `position` (client pixels, clamped to the control's range);
    // tells the owner only when it changed.
    virtual void TrackPoint(QPoint position) = 0;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool m_tracking = false;
};

} // namespace mistrand
