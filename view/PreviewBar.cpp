#include "view/PreviewBar.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace mistrand {

namespace {

// The zoom box is as wide as its longest text, the bounded typed zoom in the "%f" form,
// measured in the box's own font so any desktop font shows it whole.
class ZoomComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

    QSize sizeHint() const override { return minimumSizeHint(); }

    QSize minimumSizeHint() const override {
        const QFontMetrics metrics(font());
        // The edit field keeps a margin of 2 pixels on each side and a 1-pixel cursor.
        const int textWidth =
            metrics.horizontalAdvance(QString::fromLatin1(PreviewBar::kLongestZoomText)) + 2 * 2 +
            1;
        QStyleOptionComboBox option;
        initStyleOption(&option);
        const QSize contents(textWidth, metrics.height());
        const QSize box = style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, this);
        return {box.width(), QComboBox::minimumSizeHint().height()};
    }
};

} // namespace

PreviewBar::PreviewBar(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 1, 8, 1); // the slider ends 8 pixels before the edge
    layout->setSpacing(4);

    auto* zoomLabel = new QLabel(QCoreApplication::translate("PreviewBar", "表示"), this);
    layout->addWidget(zoomLabel);
    m_zoomBox = new ZoomComboBox(this);
    zoomLabel->setBuddy(m_zoomBox);
    // The labels are single words that read well beside the controls; a screen reader,
    // which announces a control alone, is given what it sets.
    m_zoomBox->setAccessibleName(QCoreApplication::translate("PreviewBar", "表示倍率"));
    m_zoomBox->setObjectName(QStringLiteral("zoom"));
    m_zoomBox->setEditable(true);
    m_zoomBox->setInsertPolicy(QComboBox::NoInsert);
    layout->addWidget(m_zoomBox);

    // The up-down control: two arrows stacked, no text of its own.
    auto* spin = new QWidget(this);
    auto* spinLayout = new QVBoxLayout(spin);
    spinLayout->setContentsMargins(0, 0, 0, 0);
    spinLayout->setSpacing(0);
    m_zoomUp = new QToolButton(spin);
    m_zoomUp->setArrowType(Qt::UpArrow);
    m_zoomDown = new QToolButton(spin);
    m_zoomDown->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {m_zoomUp, m_zoomDown}) {
        button->setAutoRepeat(true);
        button->setFixedSize(18, 11);
        button->setFocusPolicy(Qt::NoFocus);
        spinLayout->addWidget(button);
    }
    m_zoomUp->setAccessibleName(QCoreApplication::translate("PreviewBar", "拡大"));
    m_zoomDown->setAccessibleName(QCoreApplication::translate("PreviewBar", "縮小"));
    layout->addWidget(spin);
    layout->addWidget(new QLabel(QStringLiteral("%"), this));
    layout->addSpacing(8);

    auto* backgroundLabel = new QLabel(QCoreApplication::translate("PreviewBar", "背景"), this);
    layout->addWidget(backgroundLabel);
    m_backgroundBox = new QComboBox(this);
    backgroundLabel->setBuddy(m_backgroundBox);
    m_backgroundBox->setAccessibleName(
        QCoreApplication::translate("PreviewBar", "プレビューの背景"));
    m_backgroundBox->setObjectName(QStringLiteral("background"));
    layout->addWidget(m_backgroundBox);
    layout->addSpacing(12);

    auto* widthLabel = new QLabel(QCoreApplication::translate("PreviewBar", "幅"), this);
    layout->addWidget(widthLabel);
    m_widthSlider = new QSlider(Qt::Horizontal, this);
    widthLabel->setBuddy(m_widthSlider);
    m_widthSlider->setAccessibleName(QCoreApplication::translate("PreviewBar", "ふちの幅"));
    m_widthSlider->setObjectName(QStringLiteral("width"));
    m_widthSlider->setEnabled(false);
    m_widthSlider->setMinimumWidth(100);
    m_widthSlider->setTickPosition(QSlider::NoTicks);
    m_widthSlider->installEventFilter(this);
    layout->addWidget(m_widthSlider, 1);

    connect(m_widthSlider, &QSlider::actionTriggered, this, &PreviewBar::OnSliderAction);
    connect(m_widthSlider, &QSlider::sliderReleased, this, [this] {
        const int position = m_widthSlider->sliderPosition();
        emit WidthMoved(position);
        emit WidthMoveEnded(position);
    });
}

void PreviewBar::OnSliderAction(int action) {
    // Only movements: SliderNoAction comes with nothing to show.
    if (action != QAbstractSlider::SliderNoAction) {
        emit WidthMoved(m_widthSlider->sliderPosition());
    }
}

bool PreviewBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_widthSlider) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::Wheel:
        // The wheel never moves the slider: it would change the picture by accident.
        event->accept();
        return true;
    case QEvent::KeyPress:
        m_keyMoved = true;
        break;
    case QEvent::KeyRelease:
        // A key step ends when its key comes up (not on the repeats of a held key).
        if (m_keyMoved && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
            m_keyMoved = false;
            emit WidthMoveEnded(m_widthSlider->sliderPosition());
        }
        break;
    case QEvent::MouseButtonRelease:
        // A click on the groove pages the slider; its movement ends with the button.
        // Releasing the thumb itself is reported by sliderReleased.
        if (!m_widthSlider->isSliderDown()) {
            emit WidthMoveEnded(m_widthSlider->sliderPosition());
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace mistrand
