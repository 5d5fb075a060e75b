#include "view/PreviewView.h"

#include "document/Document.h"
#include "framework/UserPrompts.h"
#include "imaging/PixelMemory.h"
#include "io/PictureTransfer.h"
#include "view/AccessibleControl.h"
#include "view/CheckerPattern.h"
#include "view/PreviewRenderer.h"
#include "view/QtImageForm.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace mistrand {

namespace {

constexpr int kLineStep = 8;
// Shown in an empty window until a picture is in.
constexpr const char* kEmptyHintText = QT_TRANSLATE_NOOP(
    "PreviewView",
    "画像を開く（Ctrl+O）か貼り付ける（Ctrl+V）か、\nここにドラッグ＆ドロップしてください。");
// The buffer starts large enough for common screens and only ever grows.
constexpr int kInitialBufferWidth = 1920;
constexpr int kInitialBufferHeight = 1200;

// A screen reader hears the preview as a picture; while it is empty, the hint on it is
// the preview's description.
QAccessibleInterface* MakeAccessiblePreview(QObject* object) {
    auto* view = qobject_cast<PreviewView*>(object);
    if (view == nullptr) {
        return nullptr;
    }
    return new AccessibleControl(view, QAccessible::Graphic, [view](QAccessible::Text t) {
        if (t != QAccessible::Description) {
            return QString();
        }
        if (view->HasPicture()) {
            return QString();
        }
        return QCoreApplication::translate("PreviewView", kEmptyHintText)
            .replace(QLatin1Char('\n'), QLatin1Char(' '));
    });
}

// The off-screen buffer, in pixel memory: a buffer of a full screen is touched for the
// first time by the first paint, which fresh pages of pixel memory make cheaper.
QImage MakeOffscreen(int width, int height) {
    const auto bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    std::uint8_t* pixels = imaging::AllocatePixels(bytes, false);
    if (pixels == nullptr) {
        return QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    }
    return QImage(
        pixels, width, height, static_cast<qsizetype>(width) * 4,
        QImage::Format_ARGB32_Premultiplied,
        [](void* memory) { imaging::FreePixels(static_cast<std::uint8_t*>(memory)); }, pixels);
}

} // namespace

PreviewView::PreviewView(Document* document, BackgroundSource* backgrounds, QWidget* parent)
    : QAbstractScrollArea(parent), m_document(document), m_backgrounds(backgrounds),
      m_offscreen(MakeOffscreen(kInitialBufferWidth, kInitialBufferHeight)),
      m_renderer(std::make_unique<PreviewRenderer>()) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::ArrowCursor);
    horizontalScrollBar()->setSingleStep(kLineStep);
    verticalScrollBar()->setSingleStep(kLineStep);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    AddAccessibleMaker(&MakeAccessiblePreview);
    setAccessibleName(QCoreApplication::translate("PreviewView", "プレビュー"));
    if (m_document != nullptr) {
        connect(m_document, &DocumentBase::ContentsReplaced, this, &PreviewView::OnInitialUpdate);
        connect(m_document, &DocumentBase::Changed, this, &PreviewView::OnUpdate);
    }
}

PreviewView::~PreviewView() = default;

qreal PreviewView::DeviceRatio() const {
    return viewport()->devicePixelRatioF();
}

QSize PreviewView::DeviceSize(QSize logical, qreal ratio) {
    // A fractional ratio can leave the client's last column and row part of a device pixel:
    // they count whole.
    return {static_cast<int>(std::ceil(logical.width() * ratio)),
            static_cast<int>(std::ceil(logical.height() * ratio))};
}

void PreviewView::GrowOffscreen(QSize device) {
    if (m_offscreen.width() < device.width() || m_offscreen.height() < device.height()) {
        const qreal ratio = m_offscreen.devicePixelRatio();
        m_offscreen = MakeOffscreen(std::max(m_offscreen.width(), device.width()),
                                    std::max(m_offscreen.height(), device.height()));
        m_offscreen.setDevicePixelRatio(ratio);
    }
}

std::pair<std::int32_t, std::int32_t> PreviewView::OutputSize() const {
    return m_document != nullptr ? m_document->GetOutputSize() : std::make_pair(0, 0);
}

void PreviewView::ApplyScrollBars() {
    m_settingScrollBars = true;
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setRange(0, m_model.scrollMaxX);
    h->setPageStep(std::max(m_model.clientWidth, 1));
    h->setValue(m_model.scrollX);
    h->setEnabled(m_model.scrollMaxX > 0);
    v->setRange(0, m_model.scrollMaxY);
    v->setPageStep(std::max(m_model.clientHeight, 1));
    v->setValue(m_model.scrollY);
    v->setEnabled(m_model.scrollMaxY > 0);
    m_settingScrollBars = false;
}

void PreviewView::UpdateLayout() {
    if (m_document == nullptr) {
        return;
    }
    const auto [w, h] = OutputSize();
    m_model.UpdateLayout(w, h);
    ApplyScrollBars();
}

float PreviewView::GetFitZoom() const {
    if (m_document == nullptr) {
        return 100.0f;
    }
    const auto [w, h] = OutputSize();
    return m_model.GetFitZoom(w, h);
}

void PreviewView::SetZoom(float zoom, int anchorX, int anchorY) {
    const auto [w, h] = OutputSize();
    m_model.SetZoom(zoom, anchorX, anchorY, w, h);
    if (m_document != nullptr && !m_document->IsPictureComplete()) {
        // A zoom the reduced decode cannot show sharply waits for the whole picture.
        const auto [sourceWidth, sourceHeight] = m_document->SourceSize();
        if (PreviewRenderer::LevelFor(sourceWidth, sourceHeight, m_model.zoom, DeviceRatio()) <
            m_document->ReducedHalvings()) {
            m_document->CompletePicture();
        }
    }
    ApplyScrollBars();
    emit ZoomChanged(m_model.zoom);
    Refresh();
}

void PreviewView::StepZoom(int delta) {
    SetZoom(ZoomScrollModel::StepZoom(m_model.zoom, delta), ZoomScrollModel::kAnchorWindowCenter,
            ZoomScrollModel::kAnchorWindowCenter);
}

void PreviewView::OnInitialUpdate() {
    m_image.reset();
    m_shownSettings.reset();
    m_exactDue = false;
    m_initialUpdateDone = true;
    FitAndCenter();
    // A hidden view has no size of its own yet (the window shows only once the picture
    // given at start-up is in): the fit is made again when the view is first shown.
    m_fitWhenShown = !isVisible();
    OnUpdate();
}

void PreviewView::FitAndCenter() {
    m_model.scrollX = 0;
    m_model.scrollY = 0;
    m_model.zoom = GetFitZoom();
    UpdateLayout();
    m_model.CenterCanvas();
    ApplyScrollBars();
    emit ZoomChanged(m_model.zoom);
}

void PreviewView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    if (m_fitWhenShown) {
        // The pending resize has reached resizeEvent before this: the client size is real.
        m_fitWhenShown = false;
        FitAndCenter();
    }
}

void PreviewView::OnUpdate() {
    if (!m_initialUpdateDone) {
        return;
    }
    // Margins (and their undo) change the output's size: the canvas and the scroll range
    // follow at once, so every part of the new output can be scrolled to. The positions are
    // only limited, as after a resize.
    UpdateLayout();
    Refresh();
}

void PreviewView::Refresh() {
    // Painted at once, not queued: the preview follows every change before the next input.
    viewport()->repaint();
}

void PreviewView::PreviewWidth(std::int32_t width) {
    if (m_document == nullptr || !m_document->HasSource()) {
        return;
    }
    m_previewWidth = width;
    if (!m_previewPending) {
        // Shown after the input already queued: a burst of positions costs one composition.
        m_previewPending = true;
        QMetaObject::invokeMethod(this, &PreviewView::ShowWidthPreview, Qt::QueuedConnection);
    }
}

void PreviewView::ShowWidthPreview() {
    m_previewPending = false;
    if (!m_previewWidth || m_document == nullptr || !m_document->HasSource()) {
        return;
    }
    EffectSettings settings = m_document->CurrentSettings();
    settings.width = *m_previewWidth;
    if (settings == m_document->CurrentSettings() && m_document->IsPictureComplete() &&
        !m_exactDue) {
        // Back at the width in use: the output already shown.
        m_renderer->ClearStandIn();
    } else {
        ShowStandIn(settings);
    }
    ++m_widthPreviewCount;
    Refresh();
}

void PreviewView::EndWidthPreview() {
    m_previewWidth.reset();
    if (!m_renderer->HasStandIn() || m_exactDue) {
        // With an exact output due, the committed width's stand-in shows until it comes.
        return;
    }
    if (m_document != nullptr && m_document->IsPictureComplete()) {
        m_renderer->ClearStandIn();
    } else {
        m_shownSettings.reset(); // the stand-in of the settings in use is made again
    }
    Refresh();
}

void PreviewView::ShowStandIn(const EffectSettings& settings) {
    // Let go of the last stand-in first, so the next is made in its memory.
    m_renderer->ClearStandIn();
    const auto [width, height] = m_document->SourceSize();
    std::shared_ptr<const imaging::Bitmap> standIn = m_document->GetReducedOutput(
        settings, PreviewRenderer::LevelFor(width, height, m_model.zoom, DeviceRatio()));
    const auto [outputWidth, outputHeight] = OutputSize();
    m_renderer->SetStandIn(std::move(standIn), outputWidth, outputHeight);
}

bool PreviewView::DrawsReduced() const {
    const auto [width, height] = m_document->SourceSize();
    return PreviewRenderer::LevelFor(width, height, m_model.zoom, DeviceRatio()) > 0;
}

void PreviewView::TakeExactOutput() {
    m_exactDue = false;
    // Nothing here holds the old output while the document makes the new one, so a new
    // output is made in the old one's memory, already mapped. The preview reads the
    // output's rows as the document composes them: the whole output is made only when a
    // zoom above one half draws it.
    m_image.reset();
    m_renderer->ReleasePicture();
    std::shared_ptr<const imaging::RowSource> rows = m_document->GetOutputRows(false);
    m_renderer->SetPicture(std::move(rows), [this] {
        m_image = m_document->GetOutput();
        return m_image;
    });
}

void PreviewView::ShowExactOutput() {
    m_exactQueued = false;
    if (!m_exactDue || m_document == nullptr || !m_document->IsPictureComplete()) {
        m_exactDue = false;
        return;
    }
    if (!m_previewWidth) {
        m_renderer->ClearStandIn(); // a width being dragged keeps showing its own
    }
    TakeExactOutput();
    Refresh();
}

void PreviewView::PaintOffscreen() {
    const int cx = m_model.clientWidth;
    const int cy = m_model.clientHeight;
    if (m_document == nullptr || cx < 1 || cy < 1) {
        return;
    }
    const EffectSettings& current = m_document->CurrentSettings();
    if (m_shownVersion != m_document->OutputVersion() || m_shownSettings != current) {
        // Whatever stood in for the output is out of date now.
        m_previewWidth.reset();
        m_renderer->ClearStandIn();
        m_image.reset();
        m_renderer->ReleasePicture();
        // A new picture, or one whose decode just ended, is drawn exactly at once.
        const bool settingsChanged = m_shownSettings.has_value() && m_shownComplete;
        if (m_document->IsPictureComplete()) {
            // The exact output of a change costs a composition of the whole picture: where
            // the preview draws a reduced level, the change first shows composed at that
            // level, and its exact output replaces it once that frame is on the screen.
            if (settingsChanged && !m_document->IsOutputCurrent() && DrawsReduced()) {
                ShowStandIn(current);
            }
            if (m_renderer->HasStandIn()) {
                m_exactDue = true;
                if (!m_exactQueued) {
                    m_exactQueued = true;
                    QTimer::singleShot(0, this, &PreviewView::ShowExactOutput);
                }
            } else {
                TakeExactOutput();
            }
            m_shownComplete = true;
        } else {
            // The photo is still being decoded: its reduced picture shows the settings.
            ShowStandIn(current);
            m_exactDue = false;
            m_shownComplete = false;
        }
        m_shownVersion = m_document->OutputVersion();
        m_shownSettings = current;
    }
    // Drawn in the screen's own pixels: the buffer takes the viewport's ratio, which a move
    // to another screen may have changed since the last paint.
    const qreal ratio = DeviceRatio();
    GrowOffscreen(DeviceSize(QSize(cx, cy), ratio));
    m_offscreen.setDevicePixelRatio(ratio);
    const std::shared_ptr<const CheckerPattern> background =
        m_backgrounds != nullptr ? m_backgrounds->CurrentBackground() : nullptr;
    static const CheckerPattern kFallback{QString(), 0xFF808080u, 0xFF767676u};
    m_renderer->Paint(m_offscreen, cx, cy, background ? *background : kFallback, m_model.zoom,
                      m_model.canvasCenterX - static_cast<float>(m_model.scrollX),
                      m_model.canvasCenterY - static_cast<float>(m_model.scrollY));
}

void PreviewView::paintEvent(QPaintEvent* /*event*/) {
    PaintOffscreen();
    QPainter painter(viewport());
    // The buffer has the viewport's ratio: its device pixels land one to one on the screen's.
    const QSize device = DeviceSize(QSize(m_model.clientWidth, m_model.clientHeight),
                                    m_offscreen.devicePixelRatio());
    painter.drawImage(QPointF(0.0, 0.0), m_offscreen,
                      QRectF(0.0, 0.0, device.width(), device.height()));
    if (!HasPicture()) {
        PaintEmptyHint(painter);
    }
}

bool PreviewView::HasPicture() const {
    return m_document != nullptr && m_document->HasSource();
}

void PreviewView::PaintEmptyHint(QPainter& painter) {
    const QString text = QCoreApplication::translate("PreviewView", kEmptyHintText);
    const QRect client(0, 0, m_model.clientWidth, m_model.clientHeight);
    const int margin = fontMetrics().height();
    QRect box = fontMetrics().boundingRect(client.adjusted(2 * margin, 0, -2 * margin, 0),
                                           Qt::AlignCenter | Qt::TextWordWrap, text);
    box.adjust(-margin, -margin / 2, margin, margin / 2);
    box.moveCenter(client.center());
    // On a box of the window's own colours, so the text reads over any background.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Window));
    painter.drawRoundedRect(box, margin / 2.0, margin / 2.0);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, text);
}

void PreviewView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const QSize client = viewport()->size();
    m_model.clientWidth = client.width();
    m_model.clientHeight = client.height();
    const QSize device = DeviceSize(client, DeviceRatio());
    if (m_document != nullptr) {
        // A photo is decoded at the scale the screen's pixels need.
        m_document->SetPreviewCover(device.width(), device.height());
    }
    GrowOffscreen(device);
    UpdateLayout();
}

void PreviewView::scrollContentsBy(int /*dx*/, int /*dy*/) {
    if (m_settingScrollBars) {
        return;
    }
    // The scroll bars did the line and page arithmetic, limited to 0 ... max.
    m_model.scrollX = horizontalScrollBar()->value();
    m_model.scrollY = verticalScrollBar()->value();
    Refresh();
}

void PreviewView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (event->modifiers() & Qt::ControlModifier) {
        const float zoom = ZoomScrollModel::StepZoom(m_model.zoom, delta / 120.0);
        const QPoint at = event->position().toPoint();
        SetZoom(zoom, std::max(at.x(), 0), std::max(at.y(), 0));
    } else {
        const int next = std::clamp(m_model.scrollY - delta / 5, 0, m_model.scrollMaxY);
        if (next != m_model.scrollY) {
            m_model.scrollY = next;
            ApplyScrollBars();
            Refresh();
        }
    }
    event->accept();
}

void PreviewView::dragEnterEvent(QDragEnterEvent* event) {
    // No new picture while the output is being written. Why a drag is refused is said
    // only once it is dropped.
    std::string refused;
    m_dropAccepted = event->mimeData() != nullptr &&
                     !(m_document != nullptr && m_document->IsBusy()) &&
                     AcquirePicture(*event->mimeData(), {}, refused);
    if (m_dropAccepted) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void PreviewView::dragMoveEvent(QDragMoveEvent* event) {
    // Decided once at the enter: the same copy effect anywhere over the preview, whatever
    // keys are held.
    if (m_dropAccepted) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void PreviewView::dragLeaveEvent(QDragLeaveEvent* event) {
    m_dropAccepted = false;
    event->accept();
}

void PreviewView::dropEvent(QDropEvent* event) {
    if (m_document == nullptr || event->mimeData() == nullptr || m_document->IsBusy()) {
        event->ignore();
        return;
    }
    std::string reason;
    AcquiredPicture picture = m_document->ReadPicture(*event->mimeData(), ReadQtImageForm, reason);
    if (!picture) {
        event->ignore();
        emit DropRefused(QString::fromStdString(reason));
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The drop is reported as done now; the save question the document may ask comes once
    // the drag has finished, so the source program is not kept waiting on it.
    QTimer::singleShot(0, this, [this, picture = std::move(picture)] {
        m_document->TakeAcquiredPicture(picture);
    });
}

} // namespace mistrand
