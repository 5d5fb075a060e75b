/*
 * Builds the edge colour dialog from a table in dialog units and carries traffic between its Qt
 * controls and the rules it inherits. What the user does enters as OnEditChange, OnEditKillFocus,
 * OnSliderScroll and OnPickerChanged; the setters at the end are the way back, from the rules to
 * the controls. Layout takes two passes: the constructor places everything by the font, then the
 * first OnInitDialog gives the colour plane its exact pixel size and shifts its neighbours. The
 * controls live as long as the dialog, so DoModal can refill them on a later run.
 */
#include "colordlg/CPaddingDialog.h"

#include "colordlg/CColorPickerCtrl.h"
#include "colordlg/CLightnessPickerCtrl.h"
#include "colordlg/CXColorSampleCtrl.h"
#include "view/CheckerPatterns.h"

#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

namespace {

// The dialog's layout in dialog units (a quarter of the font's average character width
// across, an eighth of its height down), in tab order.
enum class Kind { Label, Edit, Ok, Cancel, ColorPicker, LightnessPicker, Slider, Sample };

// One row of the layout, with position and size in dialog units rather than pixels.
struct CTemplateItem {
    Kind kind;
    // 0 marks a control that is never looked up by id; CreateControls leaves it out of m_byId.
    int id;
    // UTF-8, and shown only by labels and the two buttons.
    const char* text;
    int x, y, w, h;
};

constexpr int kDialogWidth = 225;
constexpr int kDialogHeight = 316;

// Labels below the pickers carry ids of their own because FitPickerArea has to find them through
// kBelowPickers; the labels above stay put and have 0. A control added below the pickers needs a
// row here and its id there, and an id listed there without a row makes m_byId.at throw.
constexpr CTemplateItem kTemplate[] = {
    {Kind::Label, 0, "余白追加", 8, 4, 44, 8},
    {Kind::Label, 0, "左", 24, 24, 20, 8},
    {Kind::Edit, paddingid::kLeft, "", 24, 32, 24, 14},
    {Kind::Label, 0, "上", 52, 8, 20, 8},
    {Kind::Edit, paddingid::kTop, "", 52, 16, 24, 14},
    {Kind::Label, 0, "下", 52, 40, 20, 8},
    {Kind::Edit, paddingid::kBottom, "", 52, 48, 24, 14},
    {Kind::Label, 0, "右", 80, 24, 20, 8},
    {Kind::Edit, paddingid::kRight, "", 80, 32, 24, 14},
    {Kind::Label, 0, "全部", 120, 24, 17, 8},
    {Kind::Edit, paddingid::kAllMargins, "", 120, 32, 24, 14},
    {Kind::Ok, 1, "OK", 160, 8, 50, 14},
    {Kind::Cancel, 2, "キャンセル", 160, 28, 50, 14},
    {Kind::ColorPicker, paddingid::kColorPicker, "", 8, 72, 168, 132},
    {Kind::LightnessPicker, paddingid::kLightnessPicker, "", 192, 72, 20, 132},
    {Kind::Label, 1112, "不透明度", 8, 213, 36, 8},
    {Kind::Slider, paddingid::kSlider, "", 52, 208, 160, 15},
    {Kind::Sample, paddingid::kSample, "", 8, 237, 64, 60},
    {Kind::Label, 1108, "A", 116, 228, 16, 8},
    {Kind::Edit, paddingid::kAlpha, "", 116, 236, 24, 14},
    {Kind::Label, 1109, "R", 140, 228, 16, 8},
    {Kind::Edit, paddingid::kRed, "", 140, 236, 24, 14},
    {Kind::Label, 1110, "G", 164, 228, 16, 8},
    {Kind::Edit, paddingid::kGreen, "", 164, 236, 24, 14},
    {Kind::Label, 1111, "B", 188, 228, 16, 8},
    {Kind::Edit, paddingid::kBlue, "", 188, 236, 24, 14},
    {Kind::Label, 1113, "H", 140, 252, 16, 8},
    {Kind::Edit, paddingid::kHue, "", 140, 260, 24, 14},
    {Kind::Label, 1114, "S", 164, 252, 16, 8},
    {Kind::Edit, paddingid::kSaturation, "", 164, 260, 24, 14},
    {Kind::Label, 1115, "L", 188, 252, 16, 8},
    {Kind::Edit, paddingid::kLightness, "", 188, 260, 24, 14},
    {Kind::Label, 1116, "16進", 140, 276, 40, 8},
    {Kind::Edit, paddingid::kHex, "", 140, 284, 72, 14},
};

// The controls below the picker area, which move with its height.
constexpr int kBelowPickers[] = {1112, 1101, 1056, 1108, 1020, 1109, 1021, 1110, 1022, 1111,
                                 1025, 1113, 1102, 1114, 1103, 1115, 1104, 1116, 1106};

// Rounds to the nearest integer for the non-negative values used here: 225 units at a baseX of 7
// give (1575 + 2) / 4 = 394, where the exact value is 393.75.
int MulDiv(int value, int numerator, int denominator) {
    // Widened first so that the product cannot overflow an int.
    const std::int64_t product = std::int64_t{value} * numerator;
    return static_cast<int>((product + denominator / 2) / denominator);
}

// Dialog units in pixels for the font: the average width of the Latin letters and the
// font's height, as dialog templates are measured.
struct CDialogUnits {
    explicit CDialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        const int letters = metrics.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        // The string has 52 letters, so dividing by 26 gives twice the average width, and adding 1
        // before halving rounds it. A total of 390 gives 15, then 16 / 2 = 8 for an average of
        // 7.5.
        baseX = (letters / 26 + 1) / 2;
        baseY = metrics.height();
    }
    QRect Rect(int x, int y, int w, int h) const {
        return {MulDiv(x, baseX, 4), MulDiv(y, baseY, 8), MulDiv(w, baseX, 4), MulDiv(h, baseY, 8)};
    }
    int baseX;
    int baseY;
};

} // namespace

CPaddingDialog::CPaddingDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("ふちの色"));
    // A fixed frame with a caption and a close box, as a small modal dialog has.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    // The controls come first: once attached, the logic can reach the setters below, which use
    // m_slider and m_fields without checking that they are filled.
    CreateControls();
    AttachControls(this);
}

CPaddingDialog::~CPaddingDialog() = default;

// Creates the widgets in table order, which Qt also takes as the tab order, so moving a row moves
// its place in the tab sequence. Each widget is a child of the dialog, which deletes it; the maps
// and members only point to them.
void CPaddingDialog::CreateControls() {
    const CDialogUnits units(font());
    for (const CTemplateItem& item : kTemplate) {
        const QString text = QString::fromUtf8(item.text);
        QWidget* widget = nullptr;
        switch (item.kind) {
        case Kind::Label:
            widget = new QLabel(text, this);
            break;
        case Kind::Edit: {
            auto* edit = new QLineEdit(this);
            const int id = item.id;
            connect(edit, &QLineEdit::textChanged, this, [this, id] { OnEditChange(id); });
            // Leaving a field is noticed in eventFilter, which sees the event before the field
            // does.
            edit->installEventFilter(this);
            m_fields[id] = edit;
            widget = edit;
            break;
        }
        case Kind::Ok:
            m_ok = new QPushButton(text, this);
            m_ok->setDefault(true);
            connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
            widget = m_ok;
            break;
        case Kind::Cancel: {
            auto* cancel = new QPushButton(text, this);
            // Push buttons in a dialog are auto-default unless told otherwise, and Cancel would
            // then take the Enter key from OK while it has the focus.
            cancel->setAutoDefault(false);
            connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
            widget = cancel;
            break;
        }
        case Kind::ColorPicker:
            m_colorPicker = new CColorPickerCtrl(this);
            m_colorPicker->m_id = item.id;
            // The plane and the lightness bar share one handler, which tells them apart by the id
            // set just above.
            connect(m_colorPicker, &CColorPickerCtrl::PickerChanged, this,
                    [this](int id, std::uint32_t value) { OnPickerChanged(id, value); });
            widget = m_colorPicker;
            break;
        case Kind::LightnessPicker:
            m_lightnessPicker = new CLightnessPickerCtrl(this);
            m_lightnessPicker->m_id = item.id;
            connect(m_lightnessPicker, &CLightnessPickerCtrl::PickerChanged, this,
                    [this](int id, std::uint32_t value) { OnPickerChanged(id, value); });
            widget = m_lightnessPicker;
            break;
        case Kind::Slider:
            m_slider = new QSlider(Qt::Horizontal, this);
            m_slider->setTickPosition(QSlider::NoTicks);
            // Every movement the user makes, and its end; the dialog's own setting of the
            // position is not one of them.
            connect(m_slider, &QSlider::actionTriggered, this, [this] { OnSliderScroll(); });
            connect(m_slider, &QSlider::sliderReleased, this, [this] { OnSliderScroll(); });
            widget = m_slider;
            break;
        case Kind::Sample:
            m_sample = new CXColorSampleCtrl(this);
            widget = m_sample;
            break;
        }
        widget->setGeometry(units.Rect(item.x, item.y, item.w, item.h));
        if (item.id != 0) {
            m_byId[item.id] = widget;
        }
    }
    setFixedSize(units.Rect(0, 0, kDialogWidth, kDialogHeight).size());
}

// Corrects the font-based layout around the plane. With a baseX of 5 and a baseY of 13 the plane
// is laid out as 210 x 215, so dw is 30 and dh is 26: the bar moves 30 to the right, the slider
// and the dialog widen by 30, and everything below moves down 26. With a large font both can be
// negative; the controls below then move up, but nothing moves left or narrows except the plane
// itself.
void CPaddingDialog::FitPickerArea() {
    // The plane is drawn one pixel per value: its field is exactly 240 x 241 whatever the
    // font made of the layout, and what lies below follows.
    const QRect picker = m_colorPicker->geometry();
    const int dw = 240 - picker.width();
    const int dh = 241 - picker.height();
    m_colorPicker->setGeometry(picker.left(), picker.top(), 240, 241);
    for (const int id : kBelowPickers) {
        QWidget* widget = m_byId.at(id);
        QRect r = widget->geometry().translated(0, dh);
        if (id == paddingid::kSlider && dw > 0) {
            r.setWidth(r.width() + dw);
        }
        widget->setGeometry(r);
    }
    QRect bar = m_lightnessPicker->geometry();
    if (dw > 0) {
        bar.translate(dw, 0);
    }
    bar.setHeight(241);
    m_lightnessPicker->setGeometry(bar);
    setFixedSize(width() + std::max(dw, 0), height() + dh);
}

// Can be called before DoModal, as the sample exists from construction on.
void CPaddingDialog::SetBackground(const CCheckerPatternColors& pattern) {
    m_sample->SetCheckerColors(ColorRefToArgb(pattern.m_color1), ColorRefToArgb(pattern.m_color2));
}

void CPaddingDialog::OnInitDialog() {
    if (!m_initialised) {
        FitPickerArea();
        m_initialised = true;
    }
    // Must precede any setting of the position: a slider clamps to its range, and Qt's default
    // ends at 99, so a full opacity of 255 would be cut short.
    m_slider->setRange(0, 255);
    InitFields();
    // The first field takes the focus, ready for a margin to be typed.
    m_fields.at(paddingid::kLeft)->setFocus(Qt::TabFocusReason);
}

// Returns what exec does: QDialog::Accepted after OK, QDialog::Rejected after Cancel or closing.
// The controls are filled again on each run.
int CPaddingDialog::DoModal() {
    OnInitDialog();
    return exec();
}

// Null for an id that is not an edit field, unlike the setters below, whose lookup throws.
QLineEdit* CPaddingDialog::Field(int id) const {
    const auto it = m_fields.find(id);
    return it == m_fields.end() ? nullptr : it->second;
}

bool CPaddingDialog::eventFilter(QObject* watched, QEvent* event) {
    // A popup, such as the field's own context menu, takes the focus only for a while and does not
    // count as leaving the field.
    if (event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        for (const auto& [id, edit] : m_fields) {
            if (edit == watched) {
                OnEditKillFocus(id);
                break;
            }
        }
    }
    // The event is passed on, so the line edit still handles its own loss of focus.
    return QDialog::eventFilter(watched, event);
}

void CPaddingDialog::SetFieldText(int id, const std::u16string& text) {
    // Emits textChanged, which the logic's guard turns away.
    m_fields.at(id)->setText(QString::fromStdU16String(text));
}

std::u16string CPaddingDialog::FieldText(int id) const {
    return m_fields.at(id)->text().toStdU16String();
}

void CPaddingDialog::SetSliderPosition(int position) {
    m_slider->setValue(position);
}

int CPaddingDialog::SliderPosition() const {
    // Not value(): actionTriggered arrives when the slider's position has moved but its value has
    // not yet followed, so value() would lag one step behind the user.
    return m_slider->sliderPosition();
}

void CPaddingDialog::SetColorPicker(std::int32_t hue, std::int32_t saturation) {
    m_colorPicker->SetValue(hue, saturation);
}

void CPaddingDialog::SetLightnessPicker(std::int32_t hue, std::int32_t saturation,
                                        std::int32_t lightness) {
    m_lightnessPicker->SetValue(hue, saturation, lightness);
}

void CPaddingDialog::SetSampleColor(std::uint32_t argb) {
    m_sample->SetColor(argb);
}
