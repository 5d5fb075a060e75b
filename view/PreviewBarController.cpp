#include "view/PreviewBarController.h"

#include "document/Document.h"
#include "view/CheckerPattern.h"
#include "view/PreviewBar.h"
#include "view/PreviewView.h"
#include "view/WidthTip.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QScopedValueRollback>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace mistrand {

namespace {

// Typed zooms are bounded: 100000 % keeps every canvas computation far inside int and is
// more than any screen can use; infinity reads as that bound, NaN as no number.
constexpr double kMaxTypedZoom = 100000.0;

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

PreviewBarController::PreviewBarController(PreviewBar* bar, WidthTip* tip, PreviewView* view,
                                           Document* document, BackgroundSource* backgrounds,
                                           QObject* parent)
    : QObject(parent), m_bar(bar), m_tip(tip), m_view(view), m_document(document),
      m_backgrounds(backgrounds) {

    QComboBox* zoom = m_bar->ZoomBox();
    zoom->addItem(QCoreApplication::translate("PreviewBar", "等倍"));
    zoom->addItem(QCoreApplication::translate("PreviewBar", "自動"));
    connect(zoom, &QComboBox::activated, this, &PreviewBarController::OnZoomSelected);
    connect(zoom, &QComboBox::editTextChanged, this, &PreviewBarController::OnZoomEdited);
    // The box itself holds the focus (its edit field passes focus on to it), so the box
    // is where the focus leaves.
    zoom->installEventFilter(this);
    connect(m_bar->ZoomUp(), &QToolButton::clicked, this, [this] { m_view->StepZoom(1); });
    connect(m_bar->ZoomDown(), &QToolButton::clicked, this, [this] { m_view->StepZoom(-1); });
    connect(m_view, &PreviewView::ZoomChanged, this, [this] {
        if (!m_writingZoom) {
            ShowZoom();
        }
    });
    ShowZoom();

    if (m_backgrounds != nullptr) {
        QComboBox* list = m_bar->BackgroundBox();
        for (const auto& pattern : m_backgrounds->Backgrounds()) {
            list->addItem(pattern->name);
        }
        list->setCurrentIndex(m_backgrounds->BackgroundIndex());
        connect(list, &QComboBox::activated, this, &PreviewBarController::OnBackgroundSelected);
    }

    connect(m_bar, &PreviewBar::WidthMoved, this, &PreviewBarController::OnWidthMoved);
    connect(m_bar, &PreviewBar::WidthMoveEnded, this, &PreviewBarController::OnWidthMoveEnded);
    if (m_document != nullptr) {
        connect(m_document, &DocumentBase::ContentsReplaced, this,
                &PreviewBarController::BindWidthSlider);
        // The width is a setting like the others: not to be changed while the output is
        // being written.
        connect(m_document, &DocumentBase::BusyChanged, this,
                &PreviewBarController::BindWidthSlider);
        // Undo, redo and the commands move the thumb to the width in use.
        connect(m_document, &DocumentBase::Changed, this, [this] {
            if (m_document->HasSource()) {
                m_bar->WidthSlider()->setValue(m_document->CurrentSettings().width);
            }
        });
    }
    BindWidthSlider();
}

void PreviewBarController::ShowZoom() {
    const QScopedValueRollback guard(m_writingZoom, true);
    m_bar->ZoomBox()->setEditText(QString::asprintf("%f", static_cast<double>(m_view->Zoom())));
}

void PreviewBarController::OnZoomSelected(int index) {
    if (index == 0) {
        m_view->SetZoom(100.0f, ZoomScrollModel::kAnchorWindowCenter,
                        ZoomScrollModel::kAnchorWindowCenter);
    } else if (index == 1) {
        m_view->SetZoom(m_view->GetFitZoom(), ZoomScrollModel::kAnchorCenterCanvas,
                        ZoomScrollModel::kAnchorCenterCanvas);
    } else {
        return;
    }
    // Choosing an item puts its name in the field; the zoom value replaces it once the
    // selection has settled.
    QTimer::singleShot(0, this, &PreviewBarController::ShowZoom);
}

void PreviewBarController::OnZoomEdited(const QString& text) {
    if (m_writingZoom) {
        return;
    }
    const double value = ReadTypedNumber(text);
    if (!(value > 0)) {
        return;
    }
    // The text being typed stays as it is.
    const QScopedValueRollback guard(m_writingZoom, true);
    m_view->SetZoom(static_cast<float>(std::min(value, kMaxTypedZoom)),
                    ZoomScrollModel::kAnchorWindowCenter, ZoomScrollModel::kAnchorWindowCenter);
}

void PreviewBarController::OnBackgroundSelected(int index) {
    if (index < 0 || m_backgrounds == nullptr) {
        return;
    }
    m_backgrounds->SetBackgroundIndex(index);
    m_view->Refresh();
}

bool PreviewBarController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_bar->ZoomBox() && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        // Leaving the field shows the zoom in use; opening the box's own list does not
        // leave it.
        ShowZoom();
    }
    return QObject::eventFilter(watched, event);
}

void PreviewBarController::BindWidthSlider() {
    QSlider* slider = m_bar->WidthSlider();
    if (m_document == nullptr || !m_document->HasSource()) {
        slider->setEnabled(false);
        return;
    }
    slider->setRange(0, m_document->MaxEdgeWidth());
    slider->setValue(m_document->CurrentSettings().width);
    slider->setEnabled(!m_document->IsBusy());
}

void PreviewBarController::OnWidthMoved(int position) {
    m_view->PreviewWidth(position);
    if (m_tip == nullptr) {
        return;
    }
    QSlider* slider = m_bar->WidthSlider();
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = position;
    option.sliderValue = slider->value();
    option.upsideDown = false;
    const QRect thumb = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                        QStyle::SC_SliderHandle, slider);
    m_tip->Place(QString::number(position),
                 QRect(slider->mapToGlobal(thumb.topLeft()), thumb.size()), WidthTip::kAbove);
    m_tip->SetActive(true);
    m_tip->show();
}

void PreviewBarController::OnWidthMoveEnded(int position) {
    if (m_document != nullptr && m_document->HasSource() &&
        position != m_document->CurrentSettings().width) {
        m_document->SetEdgeWidth(position); // one history step per movement
    }
    m_view->EndWidthPreview();
    if (m_tip == nullptr) {
        return;
    }
    m_tip->SetActive(false);
    m_tip->HideLater(kTipHideMilliseconds); // (re)starts the half second before the tip goes
}

} // namespace mistrand
