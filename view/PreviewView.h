#pragma once

#include "engine/EffectSettings.h"
#include "view/ZoomScrollModel.h"

#include <QAbstractScrollArea>
#include <QImage>

#include <memory>
#include <optional>
#include <vector>

namespace mistrand {

class Document;
class PreviewRenderer;
struct CheckerPattern;

namespace imaging {
class Bitmap;
}

// Where the view reads the preview backgrounds and the chosen one (the application owns
// them, so the colour dialog's sample can use the same list).
class BackgroundSource {
public:
    virtual ~BackgroundSource() = default;
    virtual std::shared_ptr<const CheckerPattern> CurrentBackground() const = 0;
    virtual std::vector<std::shared_ptr<CheckerPattern>> Backgrounds() const = 0;
    virtual int BackgroundIndex() const = 0;
    virtual void SetBackgroundIndex(int index) = 0;
};

// The preview: the document's output scaled by the zoom, centred on a canvas larger than
// the picture, over a checkerboard, with scroll bars and the wheel. It follows the
// document's signals: a new picture starts at its fit zoom, a change is shown at once.
class PreviewView : public QAbstractScrollArea {
    Q_OBJECT

public:
    PreviewView(Document* document, BackgroundSource* backgrounds, QWidget* parent = nullptr);
    ~PreviewView() override;

    // The document has a new picture (or none): fit zoom and a centred canvas.
    void OnInitialUpdate();
    // A setting changed: the canvas follows the output's size and the preview is redrawn.
    void OnUpdate();

    void UpdateLayout();
    // Zooms keeping the picture point under the anchor (a client coordinate or an anchor
    // code) in place.
    void SetZoom(float zoom, int anchorX, int anchorY);
    // One step of the zoom's up-down control (positive up), about the window's centre.
    void StepZoom(int delta);
    float GetFitZoom() const;
    float Zoom() const { return m_model.zoom; }
    bool DropAccepted() const { return m_dropAccepted; }
    // Whether there is a picture to show (else the view shows how to bring one in).
    bool HasPicture() const;
    const ZoomScrollModel& Model() const { return m_model; }

    // Composes the client area into the off-screen buffer (what a paint shows), in device
    // pixels: the buffer's devicePixelRatio is the viewport's, its top-left
    // DeviceSize(client) pixels are the client area.
    void PaintOffscreen();
    const QImage& Offscreen() const { return m_offscreen; }
    // Device pixels per logical pixel of the preview's screen.
    qreal DeviceRatio() const;
    // The device pixels that cover a logical size at a ratio.
    static QSize DeviceSize(QSize logical, qreal ratio);

    // Repaints at once, after any change of what the preview shows.
    void Refresh();

    // The width slider's thumb is at `width` and still moving: the preview shows the fade at
    // that width, composed at the size the preview draws it (a reduced stand-in at small
    // zooms), without touching the history. Positions that come faster than they can be
    // shown replace one another; the last one always shows.
    void PreviewWidth(std::int32_t width);
    // The movement ended: the preview shows the document's own output again (the new one when
    // the width was committed, else the one it showed before the movement).
    void EndWidthPreview();
    // How many stand-ins a movement of the width slider has shown; for tests.
    int WidthPreviewCount() const { return m_widthPreviewCount; }
    // Whether the preview shows a reduced stand-in of the current settings, with their exact
    // output still to follow; for tests.
    bool IsExactOutputDue() const { return m_exactDue; }
    // The renderer the preview draws with; for tests.
    const PreviewRenderer& Renderer() const { return *m_renderer; }

signals:
    // A drop that brought no picture: what went wrong, for the status bar.
    void DropRefused(const QString& reason);
    // The zoom is now `zoom` (percent).
    void ZoomChanged(float zoom);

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
    // Without a picture: how to bring one in, in the middle of the checkerboard.
    void PaintEmptyHint(QPainter& painter);

    // Fit zoom, zoom text, layout and a centred canvas: what every new picture starts with.
    void FitAndCenter();
    void ApplyScrollBars();
    // Replaces the off-screen buffer by a larger one when it is smaller than `device`; it
    // never shrinks.
    void GrowOffscreen(QSize device);
    std::pair<std::int32_t, std::int32_t> OutputSize() const;
    // Shows the width the thumb is at now, once the positions that came meanwhile are in.
    void ShowWidthPreview();
    // Draws `settings` from the document's reduced stand-in for the zoom in use.
    void ShowStandIn(const EffectSettings& settings);
    // The zoom in use draws from a reduced level, so a stand-in at that level shows the
    // current settings as sharply as their exact output will, in far less time.
    bool DrawsReduced() const;
    // Hands the renderer the document's output for the current settings (read as rows, made
    // whole only when a zoom needs it), in place of whatever it drew.
    void TakeExactOutput();
    // The exact output replaces the stand-in shown for the current settings, once the
    // stand-in's frame is on the screen.
    void ShowExactOutput();

    Document* m_document;
    BackgroundSource* m_backgrounds;
    ZoomScrollModel m_model;
    QImage m_offscreen;
    std::shared_ptr<const imaging::Bitmap> m_image; // the whole output, once drawn at full size
    // What the preview shows: the document's output version and settings it was made for.
    std::uint64_t m_shownVersion = 0;
    std::optional<EffectSettings> m_shownSettings;
    std::unique_ptr<PreviewRenderer> m_renderer;
    bool m_initialUpdateDone = false;
    bool m_fitWhenShown = false;
    bool m_dropAccepted = false;
    bool m_settingScrollBars = false;
    std::optional<std::int32_t> m_previewWidth; // the moving thumb's width
    bool m_previewPending = false;              // a ShowWidthPreview is on its way
    int m_widthPreviewCount = 0;
    // A change of the settings showed their stand-in first; the exact output follows on a
    // zero-timer, which m_exactQueued says is on its way.
    bool m_exactDue = false;
    bool m_exactQueued = false;
    bool m_shownComplete = false; // the last change drawn showed the whole picture's output
};

} // namespace mistrand
