#include "view/CMistrandView.h"

#include "engine/CMistrandDoc.h"
#include "view/CheckerPatterns.h"
#include "view/PreviewRenderer.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

constexpr int kLineStep = 8;
// The buffer starts large enough for common screens and only ever grows.
constexpr int kInitialBufferWidth = 1920;
constexpr int kInitialBufferHeight = 1200;

} // namespace

CMistrandView::CMistrandView(CMistrandDoc* document, const IBackgroundSource* backgrounds,
                             QWidget* parent)
    : QAbstractScrollArea(parent), m_document(document), m_backgrounds(backgrounds),
      m_offscreen(kInitialBufferWidth, kInitialBufferHeight, QImage::Format_ARGB32_Premultiplied),
      m_renderer(std::make_unique<CPreviewRenderer>()) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::ArrowCursor);
    horizontalScrollBar()->setSingleStep(kLineStep);
    verticalScrollBar()->setSingleStep(kLineStep);
    if (m_document != nullptr) {
        m_document->AddView(this);
    }
}

CMistrandView::~CMistrandView() {
    if (m_document != nullptr) {
        m_document->RemoveView(this);
    }
}

std::pair<std::int32_t, std::int32_t> CMistrandView::OutputSize() const {
    return m_document != nullptr ? m_document->GetOutputSize() : std::make_pair(0, 0);
}

void CMistrandView::ApplyScrollBars() {
    m_settingScrollBars = true;
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setRange(0, m_model.m_scrollMaxX);
    h->setPageStep(std::max(m_model.m_clientWidth, 1));
    h->setValue(m_model.m_scrollX);
    h->setEnabled(m_model.m_scrollMaxX > 0);
    v->setRange(0, m_model.m_scrollMaxY);
    v->setPageStep(std::max(m_model.m_clientHeight, 1));
    v->setValue(m_model.m_scrollY);
    v->setEnabled(m_model.m_scrollMaxY > 0);
    m_settingScrollBars = false;
}

void CMistrandView::UpdateLayout() {
    if (m_document == nullptr) {
        return;
    }
    const auto [w, h] = OutputSize();
    m_model.UpdateLayout(w, h);
    ApplyScrollBars();
}

float CMistrandView::GetFitZoom() const {
    if (m_document == nullptr) {
        return 100.0f;
    }
    const auto [w, h] = OutputSize();
    return m_model.GetFitZoom(w, h);
}

void CMistrandView::SetZoom(float zoom, int anchorX, int anchorY) {
    const auto [w, h] = OutputSize();
    m_model.SetZoom(zoom, anchorX, anchorY, w, h);
    ApplyScrollBars();
    emit ZoomTextChanged(m_model.m_zoom);
    Refresh();
}

void CMistrandView::OnInitialUpdate() {
    m_image.reset();
    m_initialUpdateDone = true;
    m_model.m_scrollX = 0;
    m_model.m_scrollY = 0;
    m_model.m_zoom = GetFitZoom();
    emit ZoomTextChanged(m_model.m_zoom);
    UpdateLayout();
    m_model.CenterCanvas();
    ApplyScrollBars();
    OnUpdate(this, 0);
}

void CMistrandView::OnUpdate(CView* /*sender*/, long /*hint*/) {
    if (!m_initialUpdateDone) {
        return;
    }
    Refresh();
}

void CMistrandView::Refresh() {
    // Painted at once, not queued: the preview follows every change before the next input.
    viewport()->repaint();
}

void CMistrandView::PaintOffscreen() {
    const int cx = m_model.m_clientWidth;
    const int cy = m_model.m_clientHeight;
    if (m_document == nullptr || cx < 1 || cy < 1) {
        return;
    }
    m_image = m_document->GetOutput();
    m_renderer->SetPicture(m_image);
    const std::shared_ptr<const CCheckerPatternColors> background =
        m_backgrounds != nullptr ? m_backgrounds->CurrentBackground() : nullptr;
    static const CCheckerPatternColors kFallback{QString(), 0x808080u, 0x767676u};
    m_renderer->Paint(m_offscreen, cx, cy, background ? *background : kFallback, m_model.m_zoom,
                      m_model.m_canvasCenterX - static_cast<float>(m_model.m_scrollX),
                      m_model.m_canvasCenterY - static_cast<float>(m_model.m_scrollY));
}

void CMistrandView::paintEvent(QPaintEvent* /*event*/) {
    PaintOffscreen();
    QPainter painter(viewport());
    painter.drawImage(QPoint(0, 0), m_offscreen,
                      QRect(0, 0, m_model.m_clientWidth, m_model.m_clientHeight));
}

void CMistrandView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const QSize client = viewport()->size();
    m_model.m_clientWidth = client.width();
    m_model.m_clientHeight = client.height();
    if (m_offscreen.width() < client.width() || m_offscreen.height() < client.height()) {
        m_offscreen = QImage(std::max(m_offscreen.width(), client.width()),
                             std::max(m_offscreen.height(), client.height()),
                             QImage::Format_ARGB32_Premultiplied);
    }
    UpdateLayout();
}

void CMistrandView::scrollContentsBy(int /*dx*/, int /*dy*/) {
    if (m_settingScrollBars) {
        return;
    }
    // The scroll bars did the line and page arithmetic, limited to 0 ... max.
    m_model.m_scrollX = horizontalScrollBar()->value();
    m_model.m_scrollY = verticalScrollBar()->value();
    Refresh();
}

void CMistrandView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (event->modifiers() & Qt::ControlModifier) {
        const float zoom = CZoomScrollModel::StepZoom(m_model.m_zoom, delta / 120.0);
        const QPoint at = event->position().toPoint();
        SetZoom(zoom, std::max(at.x(), 0), std::max(at.y(), 0));
    } else {
        const int next = std::clamp(m_model.m_scrollY - delta / 5, 0, m_model.m_scrollMaxY);
        if (next != m_model.m_scrollY) {
            m_model.m_scrollY = next;
            ApplyScrollBars();
            Refresh();
        }
    }
    event->accept();
}
