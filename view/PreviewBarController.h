#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace mistrand {

class Document;
class PreviewView;
class PreviewBar;
class WidthTip;
class BackgroundSource;

// Reads a typed zoom as C's strtod reads text, whatever the locale: leading blanks, sign,
// digits with fraction and exponent, "inf" and "nan"; what follows is ignored ("150%"
// gives 150); no number gives 0.
double ReadTypedNumber(const QString& text);

// Ties the bar of preview controls to the view and the document: the zoom box shows the
// view's zoom and sets it (an item, a typed number, the up-down buttons), the background
// list chooses the checkerboard, and the width slider follows the document's width and
// commits a new one, one history step per movement, with its value tip beside the thumb.
class PreviewBarController : public QObject {
    Q_OBJECT

public:
    // Time the value tip stays after a movement ends.
    static constexpr int kTipHideMilliseconds = 500;

    PreviewBarController(PreviewBar* bar, WidthTip* tip, PreviewView* view, Document* document,
                         BackgroundSource* backgrounds, QObject* parent = nullptr);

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

    QPointer<PreviewBar> m_bar;
    QPointer<WidthTip> m_tip;
    PreviewView* m_view;
    Document* m_document;
    BackgroundSource* m_backgrounds;
    // True while the controller writes the zoom box or applies its typed text: the box's
    // change notifications and the view's zoom signal are then its own, not the user's.
    bool m_writingZoom = false;
};

} // namespace mistrand
