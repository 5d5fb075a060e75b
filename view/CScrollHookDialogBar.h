#pragma once

#include <QWidget>

#include <vector>

class QComboBox;
class QSlider;
class QToolButton;

// Scroll codes of the width slider's movements, as the view's logic counts them.
namespace scrollcode {
inline constexpr unsigned kLineUp = 0;
inline constexpr unsigned kLineDown = 1;
inline constexpr unsigned kPageUp = 2;
inline constexpr unsigned kPageDown = 3;
inline constexpr unsigned kThumbPosition = 4;
inline constexpr unsigned kThumbTrack = 5;
inline constexpr unsigned kTop = 6;
inline constexpr unsigned kBottom = 7;
inline constexpr unsigned kEndTrack = 8;
} // namespace scrollcode

// A receiver of the bar's scroll notifications. A non-zero result means handled: later
// receivers are not asked (the bar's own processing still runs).
class CScrollHookTarget {
public:
    virtual ~CScrollHookTarget() = default;
    virtual int OnHookHScroll(unsigned code, unsigned position, QObject* control) = 0;
    virtual int OnHookVScroll(unsigned code, unsigned position, QObject* control) = 0;
};

// The bar of preview controls: zoom box with its up-down buttons, background list and
// width slider. The slider's movements are handed to every registered receiver in order:
// codes 0 to 7 while it moves, kEndTrack when a movement ends (mouse released, or a key
// or page step finished).
class CScrollHookDialogBar : public QWidget {
    Q_OBJECT

public:
    explicit CScrollHookDialogBar(QWidget* parent = nullptr);

    // The longest text the zoom box shows: the largest typed zoom in the "%f" form.
    static constexpr const char* kLongestZoomText = "100000.000000";

    QComboBox* ZoomBox() const { return m_zoomBox; }
    QToolButton* ZoomUp() const { return m_zoomUp; }
    QToolButton* ZoomDown() const { return m_zoomDown; }
    QComboBox* BackgroundBox() const { return m_backgroundBox; }
    QSlider* WidthSlider() const { return m_widthSlider; }

    // Receivers are appended and never removed; they must live as long as the bar.
    void AddTarget(CScrollHookTarget* target) { m_targets.push_back(target); }

    void ForwardHScroll(unsigned code, unsigned position, QObject* control);
    void ForwardVScroll(unsigned code, unsigned position, QObject* control);
    // How many notifications reached the bar's own processing (after the receivers).
    int DefaultProcessingCount() const { return m_defaultProcessing; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnSliderAction(int action);

    std::vector<CScrollHookTarget*> m_targets;
    QComboBox* m_zoomBox;
    QToolButton* m_zoomUp;
    QToolButton* m_zoomDown;
    QComboBox* m_backgroundBox;
    QSlider* m_widthSlider;
    int m_defaultProcessing = 0;
    bool m_keyMoved = false;
};
