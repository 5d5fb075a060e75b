#pragma once

#include "framework/CView.h"
#include "view/ZoomScrollModel.h"

#include <QAbstractScrollArea>
#include <QImage>

#include <memory>
#include <vector>

class CMistrandDoc;
class CPreviewRenderer;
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
};

// The preview: the document's output scaled by the zoom, centred on a canvas larger than
// the picture, over a checkerboard, with scroll bars and the wheel.
class CMistrandView : public QAbstractScrollArea, public CView {
    Q_OBJECT

public:
    CMistrandView(CMistrandDoc* document, const IBackgroundSource* backgrounds,
                  QWidget* parent = nullptr);
    ~CMistrandView() override;

    // CView
    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, long hint) override;

    void UpdateLayout();
    void SetZoom(float zoom, int anchorX, int anchorY);
    float GetFitZoom() const;
    float Zoom() const { return m_model.m_zoom; }
    const CZoomScrollModel& Model() const { return m_model; }

    // Composes the client area into the off-screen buffer (what a paint shows).
    void PaintOffscreen();
    const QImage& Offscreen() const { return m_offscreen; }

    // Repaints at once, after any change of what the preview shows.
    void Refresh();

signals:
    // The zoom changed and its text should be shown again.
    void ZoomTextChanged(float zoom);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void ApplyScrollBars();
    std::pair<std::int32_t, std::int32_t> OutputSize() const;

    CMistrandDoc* m_document;
    const IBackgroundSource* m_backgrounds;
    CZoomScrollModel m_model;
    QImage m_offscreen;
    std::shared_ptr<const imaging::Bitmap> m_image;
    std::unique_ptr<CPreviewRenderer> m_renderer;
    bool m_initialUpdateDone = false;
    bool m_settingScrollBars = false;
};
