#pragma once

#include <QWidget>

class QComboBox;
class QSlider;
class QToolButton;

namespace mistrand {

// The bar of preview controls: zoom box with its up-down buttons, background list and
// width slider. The slider's movements come as two signals: WidthMoved while it moves (a
// drag, an arrow or page key, a click on the groove), WidthMoveEnded when a movement ends
// (the mouse released, the key up). The wheel never moves it.
class PreviewBar : public QWidget {
    Q_OBJECT

public:
    explicit PreviewBar(QWidget* parent = nullptr);

    // The longest text the zoom box shows: the largest typed zoom in the "%f" form.
    static constexpr const char* kLongestZoomText = "100000.000000";

    QComboBox* ZoomBox() const { return m_zoomBox; }
    QToolButton* ZoomUp() const { return m_zoomUp; }
    QToolButton* ZoomDown() const { return m_zoomDown; }
    QComboBox* BackgroundBox() const { return m_backgroundBox; }
    QSlider* WidthSlider() const { return m_widthSlider; }

signals:
    // The slider's thumb is at `position`, moving.
    void WidthMoved(int position);
    // A movement of the slider ended with the thumb at `position`.
    void WidthMoveEnded(int position);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnSliderAction(int action);

    QComboBox* m_zoomBox;
    QToolButton* m_zoomUp;
    QToolButton* m_zoomDown;
    QComboBox* m_backgroundBox;
    QSlider* m_widthSlider;
    bool m_keyMoved = false;
};

} // namespace mistrand
