#pragma once

#include "engine/CMsrData.h"
#include "framework/CInternalUpdateAnchor.h"
#include "framework/CView.h"
#include "view/CScrollHookDialogBar.h"
#include "view/ZoomScrollModel.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class CMistrandDoc;
class CPreviewRenderer;
class CSliderTipWnd;
struct CCheckerPatternColors;

namespace imaging {
class Bitmap;
}

// Where the view reads the preview backgrounds and the chosen one (the application owns
// them, so the colour dialog's sample can use the same list).
class IBackgroundSource {
public:
    virtual ~IBackgroundSource() = default;
    virtual std::shared_ptr<const CCheckerPatternColors> CurrentBackground() const = 0;
    virtual std::vector<std::shared_ptr<CCheckerPatternColors>> Backgrounds() const = 0;
    virtual int BackgroundIndex() const = 0;
    virtual void SetBackgroundIndex(int index) = 0;
};

// Reads a typed zoom as C's strtod reads text, whatever the locale: leading blanks, sign,
// digits with fraction and exponent, "inf" and "nan"; what follows is ignored ("150%"
// gives 150); no number gives 0.
double ReadTypedNumber(const QString& text);

// The preview: the document's output scaled by the zoom, centred on a canvas larger than
// the picture, over a checkerboard, with scroll bars and the wheel.
class CMistrandView : public QAbstractScrollArea, public CView, public CScrollHookTarget {
    Q_OBJECT

public:
    CMistrandView(CMistrandDoc* document, IBackgroundSource* backgrounds,
                  QWidget* parent = nullptr);
    ~CMistrandView() override;

    // CView
    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, long hint) override;

    // The bar of preview controls and the slider's value tip (the window's; either may be
    // null for a view on its own).
    void AttachToolBar(CScrollHookDialogBar* bar, CSliderTipWnd* tip);
    // CScrollHookTarget: the width slider's movements.
    int OnHookHScroll(unsigned code, unsigned position, QObject* control) override;
    int OnHookVScroll(unsigned code, unsigned position, QObject* control) override;

    void UpdateZoomText();
    void BindWidthSlider();
    bool TipTimerRunning() const { return m_tipTimer.isActive(); }
    // Time the value tip stays after a movement ends.
    static constexpr int kTipHideMilliseconds = 500;

    void UpdateLayout();
    // Zooms keeping the picture point under the anchor (a client coordinate or an anchor
    // code) in place; `updateText` rewrites the zoom box.
    void SetZoom(float zoom, int anchorX, int anchorY, bool updateText = true);
    float GetFitZoom() const;
    float Zoom() const { return m_model.m_zoom; }
    bool DropAccepted() const { return m_dropAccepted; }
    const CZoomScrollModel& Model() const { return m_model; }

    // Composes the client area into the off-screen buffer (what a paint shows).
    void PaintOffscreen();
    const QImage& Offscreen() const { return m_offscreen; }

    // Repaints at once, after any change of what the preview shows.
    void Refresh();

signals:
    // A drop that brought no picture: what went wrong, for the status bar.
    void DropRefused(const QString& reason);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    // A picture dragged onto the preview: accepted at the enter when the data offers a
    // picture form (nothing decoded), decoded on the drop and handed to the document.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Fit zoom, zoom text, layout and a centred canvas: what every new picture starts with.
    void FitAndCenter();
    void BindToolBarControls();
    void OnZoomSelected(int index);
    void OnZoomEdited(const QString& text);
    void OnZoomStep(int delta);
    void OnBackgroundSelected(int index);
    void OnTipTimer();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void ApplyScrollBars();
    std::pair<std::int32_t, std::int32_t> OutputSize() const;

    CMistrandDoc* m_document;
    IBackgroundSource* m_backgrounds;
    CZoomScrollModel m_model;
    QImage m_offscreen;
    std::shared_ptr<const imaging::Bitmap> m_image; // the whole output, once drawn at full size
    // What the preview shows: the document's output version and settings it was made for.
    std::uint64_t m_shownVersion = 0;
    std::optional<CMsrData> m_shownSettings;
    std::unique_ptr<CPreviewRenderer> m_renderer;
    bool m_initialUpdateDone = false;
    bool m_fitWhenShown = false;
    bool m_dropAccepted = false;
    bool m_settingScrollBars = false;
    QPointer<CScrollHookDialogBar> m_bar;
    QPointer<CSliderTipWnd> m_tip;
    std::int32_t m_zoomTextLock = 0;
    bool m_toolBarBound = false;
    QTimer m_tipTimer;
};
