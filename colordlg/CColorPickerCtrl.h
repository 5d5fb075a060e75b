#pragma once

#include "imaging/Bitmap.h"

#include <QWidget>

#include <cstdint>
#include <memory>

// The square field of the edge colour dialog in which hue (left to right) and saturation
// (bottom to top) are picked with the mouse, over the shared plane at lightness 120, with
// a black cross-hair at the current value. A press or drag tells the owner every new value
// through PickerChanged(id, saturation << 16 | hue); the owner setting the value does not.
class CColorPickerCtrl : public QWidget {
    Q_OBJECT

public:
    explicit CColorPickerCtrl(QWidget* parent = nullptr);
    ~CColorPickerCtrl() override;

    // The owner's setting: redraws, no notification.
    void SetValue(std::int32_t hue, std::int32_t saturation);
    // Ends a drag the window took away (the mouse mode was cancelled).
    void CancelMode() { m_tracking = false; }

    QSize sizeHint() const override { return {240, 241}; }

    int m_id = 0;
    std::int32_t m_hue = 100;
    std::int32_t m_saturation = 100;
    bool m_tracking = false;

signals:
    void PickerChanged(int id, std::uint32_t value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void TrackPoint(QPoint position);

    std::unique_ptr<imaging::Bitmap> m_picture;
};
