#pragma once

#include "framework/CInternalUpdateAnchor.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace mistrand {

class CMistrandDoc;
class CMistrandView;
class CScrollHookDialogBar;
class CSliderTipWnd;
class IBackgroundSource;

// Reads a typed zoom as C's strtod reads text, whatever the locale: leading blanks, sign,
// digits with fraction and exponent, "inf" and "nan"; what follows is ignored ("150%"
// gives 150); no number gives 0.
double ReadTypedNumber(const QString& text);

// Ties the bar of preview controls to the view and the document: the zoom box shows the
// view's zoom and sets it (an item, a typed number, the up-down buttons), the background
// list chooses the checkerboard, and the width slider follows the document's width and
// commits a new one, one history step per movement, with its value tip beside the thumb.
class CPreviewBarController : public QObject {
    Q_OBJECT

public:
    // Time the value tip stays after a movement ends.
    static constexpr int kTipHideMilliseconds = 500;

    CPreviewBarController(CScrollHookDialogBar* bar, CSliderTipWnd* tip, CMistrandView* view,
                          CMistrandDoc* document, IBackgroundSource* backgrounds,
                          QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowZoom();
    void OnZoomSelected(int index);
    void OnZoomEdited(const QString& text);
    void OnBackgroundSelected(int index);
    // The slider's range and value for the document's picture, or off without one.
    void BindWidthSlider();
    void OnWidthMoved(int position);
    void OnWidthMoveEnded(int position);

    QPointer<CScrollHookDialogBar> m_bar;
    QPointer<CSliderTipWnd> m_tip;
    CMistrandView* m_view;
    CMistrandDoc* m_document;
    IBackgroundSource* m_backgrounds;
    // Raised while the controller writes the zoom box or applies its typed text.
    std::int32_t m_zoomTextLock = 0;
    QTimer m_tipTimer;
};

} // namespace mistrand
