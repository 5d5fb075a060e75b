#include "view/CMistrandView.h"

#include "document/CMistrandDoc.h"
#include "framework/IPrompts.h"
#include "io/PictureTransfer.h"
#include "view/CSliderTipWnd.h"
#include "view/CheckerPatterns.h"
#include "view/PreviewRenderer.h"
#include "view/QtImageForm.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QWheelEvent>

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace {

// Typed zooms are bounded: 100000 % keeps every canvas computation far inside int and is
// more than any screen can use; infinity reads as that bound, NaN as no number.
constexpr double kMaxTypedZoom = 100000.0;

constexpr int kLineStep = 8;
// The buffer starts large enough for common screens and only ever grows.
constexpr int kInitialBufferWidth = 1920;
constexpr int kInitialBufferHeight = 1200;

} // namespace

double ReadTypedNumber(const QString& text) {
    // Only the characters C's reader could take matter; anything after them is ignored.
    std::string ascii;
    for (const QChar c : text) {
        if (c.unicode() > 0x7F) {
            if (c.isSpace() && ascii.empty()) {
                ascii += ' ';
                continue;
            }
            break;
        }
        ascii += static_cast<char>(c.unicode());
    }
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(ascii.c_str(), nullptr, cLocale);
}

CMistrandView::CMistrandView(CMistrandDoc* document, IBackgroundSource* backgrounds,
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
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    m_tipTimer.setSingleShot(true);
    m_tipTimer.setInterval(kTipHideMilliseconds);
    connect(&m_tipTimer, &QTimer::timeout, this, &CMistrandView::OnTipTimer);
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

void CMistrandView::SetZoom(float zoom, int anchorX, int anchorY, bool updateText) {
    const auto [w, h] = OutputSize();
    m_model.SetZoom(zoom, anchorX, anchorY, w, h);
    ApplyScrollBars();
    if (updateText) {
        UpdateZoomText();
    }
    Refresh();
}

void CMistrandView::AttachToolBar(CScrollHookDialogBar* bar, CSliderTipWnd* tip) {
    m_bar = bar;
    m_tip = tip;
}

void CMistrandView::OnInitialUpdate() {
    m_image.reset();
    m_shownSettings.reset();
    m_initialUpdateDone = true;
    if (!m_toolBarBound) {
        BindToolBarControls();
        m_toolBarBound = true;
    }
    FitAndCenter();
    // A hidden view has no size of its own yet (the window shows only once the picture
    // given at start-up is in): the fit is made again when the view is first shown.
    m_fitWhenShown = !isVisible();
    BindWidthSlider();
    OnUpdate(this, 0);
}

void CMistrandView::FitAndCenter() {
    m_model.m_scrollX = 0;
    m_model.m_scrollY = 0;
    m_model.m_zoom = GetFitZoom();
    UpdateZoomText();
    UpdateLayout();
    m_model.CenterCanvas();
    ApplyScrollBars();
}

void CMistrandView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    if (m_fitWhenShown) {
        // The pending resize has reached resizeEvent before this: the client size is real.
        m_fitWhenShown = false;
        FitAndCenter();
    }
}

void CMistrandView::OnUpdate(CView* /*sender*/, long /*hint*/) {
    if (!m_initialUpdateDone) {
        return;
    }
    if (m_bar != nullptr && m_document != nullptr && m_document->HasSource()) {
        m_bar->WidthSlider()->setValue(m_document->CurrentSettings().m_width);
    }
    // Margins (and their undo) change the output's size: the canvas and the scroll range
    // follow at once, so every part of the new output can be scrolled to. The positions are
    // only limited, as after a resize.
    UpdateLayout();
    Refresh();
}

void CMistrandView::BindToolBarControls() {
    if (m_bar == nullptr) {
        return;
    }
    QComboBox* zoom = m_bar->ZoomBox();
    zoom->addItem(QString::fromUtf8("等倍"));
    zoom->addItem(QString::fromUtf8("自動"));
    connect(zoom, &QComboBox::activated, this, &CMistrandView::OnZoomSelected);
    connect(zoom, &QComboBox::editTextChanged, this, &CMistrandView::OnZoomEdited);
    // The box itself holds the focus (its edit field passes focus on to it), so the box
    // is where the focus leaves.
    zoom->installEventFilter(this);
    connect(m_bar->ZoomUp(), &QToolButton::clicked, this, [this] { OnZoomStep(1); });
    connect(m_bar->ZoomDown(), &QToolButton::clicked, this, [this] { OnZoomStep(-1); });
    if (m_backgrounds != nullptr) {
        QComboBox* backgrounds = m_bar->BackgroundBox();
        for (const auto& pattern : m_backgrounds->Backgrounds()) {
            backgrounds->addItem(pattern->m_name);
        }
        backgrounds->setCurrentIndex(m_backgrounds->BackgroundIndex());
        connect(backgrounds, &QComboBox::activated, this, &CMistrandView::OnBackgroundSelected);
    }
    m_bar->AddTarget(this);
}

void CMistrandView::UpdateZoomText() {
    if (m_bar == nullptr) {
        return;
    }
    const CInternalUpdateAnchor guard(&m_zoomTextLock);
    m_bar->ZoomBox()->setEditText(QString::asprintf("%f", static_cast<double>(m_model.m_zoom)));
}

void CMistrandView::OnZoomSelected(int index) {
    if (index == 0) {
        SetZoom(100.0f, CZoomScrollModel::kAnchorWindowCenter,
                CZoomScrollModel::kAnchorWindowCenter);
    } else if (index == 1) {
        SetZoom(GetFitZoom(), CZoomScrollModel::kAnchorCenterCanvas,
                CZoomScrollModel::kAnchorCenterCanvas);
    } else {
        return;
    }
    // Choosing an item puts its name in the field; the zoom value replaces it once the
    // selection has settled.
    QTimer::singleShot(0, this, &CMistrandView::UpdateZoomText);
}

void CMistrandView::OnZoomEdited(const QString& text) {
    if (m_zoomTextLock > 0) {
        return;
    }
    const double value = ReadTypedNumber(text);
    if (!(value > 0)) {
        return;
    }
    const auto zoom = static_cast<float>(std::min(value, kMaxTypedZoom));
    // The text being typed stays as it is.
    SetZoom(zoom, CZoomScrollModel::kAnchorWindowCenter, CZoomScrollModel::kAnchorWindowCenter,
            false);
}

void CMistrandView::OnZoomStep(int delta) {
    SetZoom(CZoomScrollModel::StepZoom(m_model.m_zoom, delta),
            CZoomScrollModel::kAnchorWindowCenter, CZoomScrollModel::kAnchorWindowCenter);
}

void CMistrandView::OnBackgroundSelected(int index) {
    if (index < 0 || m_backgrounds == nullptr) {
        return;
    }
    m_backgrounds->SetBackgroundIndex(index);
    Refresh();
}

bool CMistrandView::eventFilter(QObject* watched, QEvent* event) {
    if (m_bar != nullptr && watched == m_bar->ZoomBox() && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        // Leaving the field shows the zoom in use; opening the box's own list does not
        // leave it.
        UpdateZoomText();
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void CMistrandView::BindWidthSlider() {
    if (m_bar == nullptr) {
        return;
    }
    QSlider* slider = m_bar->WidthSlider();
    if (m_document == nullptr || !m_document->HasSource()) {
        slider->setEnabled(false);
        return;
    }
    slider->setRange(0, m_document->MaxEdgeWidth());
    slider->setValue(m_document->CurrentSettings().m_width);
    slider->setEnabled(true);
}

int CMistrandView::OnHookHScroll(unsigned code, unsigned /*position*/, QObject* /*control*/) {
    if (m_bar == nullptr || m_document == nullptr) {
        return 0;
    }
    QSlider* slider = m_bar->WidthSlider();
    if (code == scrollcode::kEndTrack && m_document->HasSource()) {
        const int value = slider->sliderPosition();
        if (value != m_document->CurrentSettings().m_width) {
            m_document->SetEdgeWidth(value, this); // one history step per movement
            Refresh();
        }
    }
    if (m_tip == nullptr) {
        return 0;
    }
    if (code <= scrollcode::kBottom) {
        m_tipTimer.stop(); // a new movement keeps the tip
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        option.upsideDown = false;
        const QRect thumb = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                            QStyle::SC_SliderHandle, slider);
        m_tip->m_anchorRect = QRect(slider->mapToGlobal(thumb.topLeft()), thumb.size());
        m_tip->m_placement = CSliderTipWnd::kAbove;
        m_tip->m_text = QString::number(slider->sliderPosition());
        m_tip->UpdatePosition();
        if (!m_tip->m_active) {
            m_tip->m_active = true;
            m_tip->update();
        }
        m_tip->show();
    } else if (code == scrollcode::kEndTrack) {
        if (m_tip->m_active) {
            m_tip->m_active = false;
            m_tip->update();
        }
        m_tipTimer.start(); // (re)starts the half second before the tip goes
    }
    return 0;
}

int CMistrandView::OnHookVScroll(unsigned, unsigned, QObject*) {
    return 0;
}

void CMistrandView::OnTipTimer() {
    if (m_tip != nullptr) {
        m_tip->hide();
    }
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
    const CMsrData& current = m_document->CurrentSettings();
    if (m_shownVersion != m_document->OutputVersion() || m_shownSettings != current) {
        // Nothing here holds the old output while the document makes the new one, so a
        // new output is made in the old one's memory, already mapped. The preview reads
        // the output's rows as the document composes them: the whole output is made only
        // when a zoom above one half draws it.
        m_image.reset();
        m_renderer->ReleasePicture();
        std::shared_ptr<const imaging::RowSource> rows = m_document->GetOutputRows(false);
        m_renderer->SetPicture(std::move(rows), [this] {
            m_image = m_document->GetOutput();
            return m_image;
        });
        m_shownVersion = m_document->OutputVersion();
        m_shownSettings = current;
    }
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

void CMistrandView::dragEnterEvent(QDragEnterEvent* event) {
    m_dropAccepted = event->mimeData() != nullptr && AcquirePicture(*event->mimeData(), nullptr);
    if (m_dropAccepted) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CMistrandView::dragMoveEvent(QDragMoveEvent* event) {
    // Decided once at the enter: the same copy effect anywhere over the preview, whatever
    // keys are held.
    if (m_dropAccepted) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CMistrandView::dragLeaveEvent(QDragLeaveEvent* event) {
    m_dropAccepted = false;
    event->accept();
}

void CMistrandView::dropEvent(QDropEvent* event) {
    if (m_document == nullptr || event->mimeData() == nullptr) {
        event->ignore();
        return;
    }
    std::string reason;
    const std::shared_ptr<CBitmapHolder> holder =
        m_document->ReadPicture(*event->mimeData(), ReadQtImageForm, reason);
    if (holder == nullptr) {
        event->ignore();
        emit DropRefused(QString::fromStdString(reason));
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The drop is reported as done now; the save question the document may ask comes once
    // the drag has finished, so the source program is not kept waiting on it.
    QTimer::singleShot(0, this, [this, holder] { m_document->TakeAcquiredPicture(holder); });
}
