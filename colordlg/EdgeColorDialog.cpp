/*
 * Builds the edge colour dialog's window from a table of rectangles scaled to the font, and ties
 * its widgets to the logic it inherits. Control runs in a circle: a widget's signal calls one of
 * the logic's On* reactions, which stores the value and answers through the private
 * EdgeColorControls overrides at the end, and these write into the widgets. The constructor
 * creates the widgets and attaches the dialog to its own logic; the fields stay empty until
 * OnInitDialog. That step fits the colour plane to its pixel size, sets the slider's range and
 * then lets InitFields write the values.
 */
#include "colordlg/EdgeColorDialog.h"

#include "colordlg/ColorSample.h"
#include "colordlg/HueSaturationPicker.h"
#include "colordlg/LightnessPicker.h"
#include "view/CheckerPattern.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <algorithm>

namespace mistrand {

namespace {

// The dialog's layout in dialog units (a quarter of the font's average character width
// across, an eighth of its height down), in tab order.
enum class Kind { Label, Edit, Ok, Cancel, ColorPicker, LightnessPicker, Slider, Sample };

// One row of the layout table; CreateControls turns it into one widget. The rectangle is in dialog
// units, and field has a meaning only in Edit rows: other rows carry the default Left, which is
// not read.
struct TemplateItem {
    Kind kind;
    const char* text;
    int x, y, w, h;
    EdgeColorField field = EdgeColorField::Left; // which field, for Kind::Edit
};

// The client area in dialog units. With base units of 7 x 16 pixels it comes to 394 x 632 before
// FitPickerArea corrects it.
constexpr int kDialogWidth = 225;
constexpr int kDialogHeight = 316;
// Where the picker area ends: what lies below it moves with its height.
constexpr int kPickerAreaBottom = 72 + 132;

// The order of rows matters twice: Qt's default tab order follows the creation of the widgets, and
// a label becomes the buddy of the control in the row right after it. Each EdgeColorField needs
// one Edit row, because SetFieldText and FieldText look the edit up with at(), which throws for a
// missing key.
constexpr TemplateItem kTemplate[] = {
    {Kind::Label, QT_TRANSLATE_NOOP("EdgeColorDialog", "余白追加"), 8, 4, 44, 8},
    {Kind::Label, QT_TRANSLATE_NOOP("EdgeColorDialog", "左"), 24, 24, 20, 8},
    {Kind::Edit, "", 24, 32, 24, 14, EdgeColorField::Left},
    {Kind::Label, QT_TRANSLATE_NOOP("EdgeColorDialog", "上"), 52, 8, 20, 8},
    {Kind::Edit, "", 52, 16, 24, 14, EdgeColorField::Top},
    {Kind::Label, QT_TRANSLATE_NOOP("EdgeColorDialog", "下"), 52, 40, 20, 8},
    {Kind::Edit, "", 52, 48, 24, 14, EdgeColorField::Bottom},
    {Kind::Label, QT_TRANSLATE_NOOP("EdgeColorDialog", "右"), 80, 24, 20, 8},
    {Kind::Edit, "", 80, 32, 24, 14, EdgeColorField::Right},
    {Kind::Label, QT_TRANSLATE_NOOP("EdgeColorDialog", "全部"), 120, 24, 17, 8},
    {Kind::Edit, "", 120, 32, 24, 14, EdgeColorField::AllMargins},
    {Kind::Ok, "OK", 160, 8, 50, 14},
    {Kind::Cancel, QT_TRANSLATE_NOOP("EdgeColorDialog", "キャンセル"), 160, 28, 50, 14},
    {Kind::ColorPicker, "", 8, 72, 168, 132},
    {Kind::LightnessPicker, "", 192, 72, 20, 132},
    {Kind::Label, QT_TRANSLATE_NOOP("EdgeColorDialog", "不透明度"), 8, 213, 36, 8},
    {Kind::Slider, "", 52, 208, 160, 15},
    {Kind::Sample, "", 8, 237, 64, 60},
    {Kind::Label, "A", 116, 228, 16, 8},
    {Kind::Edit, "", 116, 236, 24, 14, EdgeColorField::Alpha},
    {Kind::Label, "R", 140, 228, 16, 8},
    {Kind::Edit, "", 140, 236, 24, 14, EdgeColorField::Red},
    {Kind::Label, "G", 164, 228, 16, 8},
    {Kind::Edit, "", 164, 236, 24, 14, EdgeColorField::Green},
    {Kind::Label, "B", 188, 228, 16, 8},
    {Kind::Edit, "", 188, 236, 24, 14, EdgeColorField::Blue},
    {Kind::Label, "H", 140, 252, 16, 8},
    {Kind::Edit, "", 140, 260, 24, 14, EdgeColorField::Hue},
    {Kind::Label, "S", 164, 252, 16, 8},
    {Kind::Edit, "", 164, 260, 24, 14, EdgeColorField::Saturation},
    {Kind::Label, "L", 188, 252, 16, 8},
    {Kind::Edit, "", 188, 260, 24, 14, EdgeColorField::Lightness},
    {Kind::Label, QT_TRANSLATE_NOOP("EdgeColorDialog", "16進"), 140, 276, 40, 8},
    {Kind::Edit, "", 140, 284, 72, 14, EdgeColorField::Hex},
};

// What a screen reader calls each field: the labels beside them are a letter or a word that
// reads well only with the dialog in view.
const char* FieldName(EdgeColorField field) {
    // There is no default case, so a compiler that checks enum switches can point at a field added
    // without a name. The strings are only marked for translation here; CreateControls translates
    // them through DialogText.
    switch (field) {
    case EdgeColorField::Left:
        return QT_TRANSLATE_NOOP("EdgeColorDialog", "左の余白");
    case EdgeColorField::Top:
        return QT_TRANSLATE_NOOP("EdgeColorDialog", "上の余白");
    case EdgeColorField::Right:
        return QT_TRANSLATE_NOOP("EdgeColorDialog", "右の余白");
    case EdgeColorField::Bottom:
        return QT_TRANSLATE_NOOP("EdgeColorDialog", "下の余白");
    case EdgeColorField::AllMargins:
        return QT_TRANSLATE_NOOP("EdgeColorDialog", "全部の余白");
    case EdgeColorField::Alpha:
        return QT_TRANSLATE_NOOP("EdgeColorDialog", "不透明度 (A)");
    case EdgeColorField::Red:
        return QT_TRANSLATE_NOOP("EdgeColorDialog", "赤 (R)");
    case EdgeColorField::Green:
        return QT_TRANSLATE_NOOP("EdgeColorDialog", "緑 (G)");
    case EdgeColorField::Blue:
        return QT_TRANSLATE_NOOP("EdgeColorDialog", "青 (B)");
    case EdgeColorField::Hue:
        return QT_TRANSLATE_NOOP("EdgeColorDialog", "色合い (H)");
    case EdgeColorField::Saturation:
        return QT_TRANSLATE_NOOP("EdgeColorDialog", "鮮やかさ (S)");
    case EdgeColorField::Lightness:
        return QT_TRANSLATE_NOOP("EdgeColorDialog", "明るさ (L)");
    case EdgeColorField::Hex:
        return QT_TRANSLATE_NOOP("EdgeColorDialog", "16進の色 (AARRGGBB)");
    }
    return "";
}

// The context must be the same "EdgeColorDialog" that the QT_TRANSLATE_NOOP marks use, or the
// lookup finds no translation and the source text is shown.
QString DialogText(const char* text) {
    return QCoreApplication::translate("EdgeColorDialog", text);
}

// Multiplies in 64 bits, then divides rounding to the nearest: 225 * 7 / 4 is 393.75 and gives
// (1575 + 2) / 4 = 394. Adding half the denominator rounds correctly for products of 0 and up,
// which is what the layout passes.
int MulDiv(int value, int numerator, int denominator) {
    const std::int64_t product = std::int64_t{value} * numerator;
    return static_cast<int>((product + denominator / 2) / denominator);
}

// Dialog units in pixels for the font: the average width of the Latin letters and the
// font's height, as dialog templates are measured.
struct DialogUnits {
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        const int letters = metrics.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        // The 52 letters' width divided by 52, with halves rounded up: a width of 338 pixels gives
        // 338 / 26 = 13, then (13 + 1) / 2 = 7 for an average of 6.5.
        baseX = (letters / 26 + 1) / 2;
        baseY = metrics.height();
    }
    // Position and size are rounded separately, so a right edge may differ by a pixel from the
    // same edge converted in one go.
    QRect Rect(int x, int y, int w, int h) const {
        return {MulDiv(x, baseX, 4), MulDiv(y, baseY, 8), MulDiv(w, baseX, 4), MulDiv(h, baseY, 8)};
    }
    int baseX;
    int baseY;
};

} // namespace

EdgeColorDialog::EdgeColorDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QCoreApplication::translate("EdgeColorDialog", "ふちの色"));
    // A fixed frame with a caption and a close box, as a small modal dialog has.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    // The widgets must exist before the logic can reach them. Attaching only stores the pointer,
    // and the conversion to the private base EdgeColorControls is possible because it happens
    // inside the class.
    CreateControls();
    AttachControls(this);
}

EdgeColorDialog::~EdgeColorDialog() = default;

// Makes one widget for each table row, as a child of the dialog, which therefore owns and deletes
// it; the member pointers only refer to them. No text or value is set here, so no signal reaches
// the logic before it has its controls.
void EdgeColorDialog::CreateControls() {
    const DialogUnits units(font());
    QLabel* label = nullptr; // the label just made: it names the control after it
    for (const TemplateItem& item : kTemplate) {
        const QString text = DialogText(item.text);
        QWidget* widget = nullptr;
        switch (item.kind) {
        case Kind::Label:
            widget = new QLabel(text, this);
            break;
        case Kind::Edit: {
            auto* edit = new QLineEdit(this);
            const EdgeColorField field = item.field;
            edit->setAccessibleName(DialogText(FieldName(field)));
            connect(edit, &QLineEdit::textChanged, this, [this, field] { OnEditChange(field); });
            // The filter reports the loss of focus, for which QLineEdit has no signal that also
            // tells the reason; eventFilter finds the field again through m_fields.
            edit->installEventFilter(this);
            m_fields[field] = edit;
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
            // An auto-default button takes over the default role while it has the focus; without
            // it, Enter stays with OK.
            cancel->setAutoDefault(false);
            connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
            widget = cancel;
            break;
        }
        case Kind::ColorPicker:
            m_colorPicker = new HueSaturationPicker(this);
            m_colorPicker->setAccessibleName(
                DialogText(QT_TRANSLATE_NOOP("EdgeColorDialog", "色合いと鮮やかさ")));
            connect(m_colorPicker, &HueSaturationPicker::Picked, this,
                    [this](std::int32_t hue, std::int32_t saturation) {
                        OnColorPicked(hue, saturation);
                    });
            widget = m_colorPicker;
            break;
        case Kind::LightnessPicker:
            m_lightnessPicker = new LightnessPicker(this);
            m_lightnessPicker->setAccessibleName(
                DialogText(QT_TRANSLATE_NOOP("EdgeColorDialog", "明るさ")));
            connect(m_lightnessPicker, &LightnessPicker::Picked, this,
                    [this](std::int32_t lightness) { OnLightnessPicked(lightness); });
            widget = m_lightnessPicker;
            break;
        case Kind::Slider:
            m_slider = new QSlider(Qt::Horizontal, this);
            m_slider->setAccessibleName(
                DialogText(QT_TRANSLATE_NOOP("EdgeColorDialog", "不透明度")));
            m_slider->setTickPosition(QSlider::NoTicks);
            // Every movement the user makes, and its end; the dialog's own setting of the
            // position is not one of them.
            connect(m_slider, &QSlider::actionTriggered, this, [this] { OnSliderScroll(); });
            connect(m_slider, &QSlider::sliderReleased, this, [this] { OnSliderScroll(); });
            widget = m_slider;
            break;
        case Kind::Sample:
            m_sample = new ColorSample(this);
            m_sample->setAccessibleName(DialogText(QT_TRANSLATE_NOOP("EdgeColorDialog", "色見本")));
            widget = m_sample;
            break;
        }
        // Only a label directly before a control names it. The heading "余白追加" is followed by
        // another label and so gets no buddy, while "左" gets the edit after it.
        if (label != nullptr && item.kind != Kind::Label) {
            label->setBuddy(widget);
        }
        label = item.kind == Kind::Label ? static_cast<QLabel*>(widget) : nullptr;
        QRect place = units.Rect(item.x, item.y, item.w, item.h);
        if (item.kind == Kind::Label) {
            // A label is never cut: a translation may be longer than the word the
            // layout was made for (there is room to its right).
            place.setWidth(std::max(place.width(), widget->sizeHint().width()));
        }
        widget->setGeometry(place);
        // Rows are compared in dialog units, before scaling. The pickers start at 72 and stay; the
        // slider at 208 lies below the limit of 204 and is collected with the rows under it.
        if (item.y > kPickerAreaBottom) {
            m_belowPickers.push_back(widget);
        }
    }
    setFixedSize(units.Rect(0, 0, kDialogWidth, kDialogHeight).size());
}

void EdgeColorDialog::FitPickerArea() {
    // The plane is drawn one pixel per value: its field is exactly 240 x 241 whatever the
    // font made of the layout, and what lies below follows.
    const QRect picker = m_colorPicker->geometry();
    // With base units of 7 x 16 the layout gives a plane of 294 x 264, so dw is -54 and dh is -23:
    // what lies below moves up. With 5 x 13 it is 210 x 215, so dw is 30 and dh is 26.
    const int dw = 240 - picker.width();
    const int dh = 241 - picker.height();
    m_colorPicker->setGeometry(picker.left(), picker.top(), 240, 241);
    for (QWidget* widget : m_belowPickers) {
        QRect r = widget->geometry().translated(0, dh);
        // The slider and the lightness bar both end at 212 units. When the bar moves right by dw,
        // the slider grows by the same amount and their right edges stay in line.
        if (widget == m_slider && dw > 0) {
            r.setWidth(r.width() + dw);
        }
        widget->setGeometry(r);
    }
    QRect bar = m_lightnessPicker->geometry();
    // A plane narrower than its layout leaves the bar where it is; only a wider one has to push it
    // away to avoid an overlap.
    if (dw > 0) {
        bar.translate(dw, 0);
    }
    bar.setHeight(241);
    m_lightnessPicker->setGeometry(bar);
    // The height follows the plane both ways, but the width only grows: the rows above and below
    // still need the width the layout gave them.
    setFixedSize(width() + std::max(dw, 0), height() + dh);
}

// The checker colours belong to the sample alone. They are not part of the logic's values, so
// InitFields does not reset them.
void EdgeColorDialog::SetBackground(const CheckerPattern& pattern) {
    m_sample->SetCheckerColors(pattern.color1, pattern.color2);
}

// Runs before each showing. The fit is done on the first call only, while the range and the fields
// are set each time, so new start values can be shown by the same dialog.
void EdgeColorDialog::OnInitDialog() {
    if (!m_initialised) {
        FitPickerArea();
        m_initialised = true;
    }
    // Must come before InitFields: a QSlider starts with the range 0 to 99 and would cut an
    // opacity of 255 down to 99.
    m_slider->setRange(0, 255);
    InitFields();
    // The first field takes the focus, ready for a margin to be typed.
    m_fields.at(EdgeColorField::Left)->setFocus(Qt::TabFocusReason);
}

// Returns QDialog's result code, which the caller has to check: edits go into the values as they
// are made, and Cancel does not put the old ones back. For the same reason OK needs no last
// reading of the fields.
int EdgeColorDialog::DoModal() {
    OnInitDialog();
    return exec();
}

// Gives nullptr for a field without an edit, unlike SetFieldText and FieldText, which throw.
QLineEdit* EdgeColorDialog::Field(EdgeColorField field) const {
    const auto it = m_fields.find(field);
    return it == m_fields.end() ? nullptr : it->second;
}

bool EdgeColorDialog::eventFilter(QObject* watched, QEvent* event) {
    // A context menu takes the focus with the popup reason. The user is still busy with the field
    // then, so its text is not replaced by the normal form yet.
    if (event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        for (const auto& [field, edit] : m_fields) {
            if (edit == watched) {
                OnEditKillFocus(field);
                break;
            }
        }
    }
    // The event is handed on to the base class after the field was rewritten, so the edit still
    // gets to handle its own loss of focus.
    return QDialog::eventFilter(watched, event);
}

void EdgeColorDialog::SetFieldText(EdgeColorField field, const std::u16string& text) {
    // Emits textChanged, which the logic's guard turns away.
    m_fields.at(field)->setText(QString::fromStdU16String(text));
}

std::u16string EdgeColorDialog::FieldText(EdgeColorField field) const {
    return m_fields.at(field)->text().toStdU16String();
}

// setValue does not raise actionTriggered, the signal that leads to OnSliderScroll, so a position
// written by the logic does not come back as a user's movement.
void EdgeColorDialog::SetSliderPosition(int position) {
    m_slider->setValue(position);
}

int EdgeColorDialog::SliderPosition() const {
    // Reads sliderPosition, not value: while actionTriggered is being handled the position has
    // already moved but the value is still the old one, and the opacity would lag a step behind.
    return m_slider->sliderPosition();
}

// SetValue stores the marker and repaints without emitting Picked, so the logic needs no guard
// around this call.
void EdgeColorDialog::SetColorPicker(std::int32_t hue, std::int32_t saturation) {
    m_colorPicker->SetValue(hue, saturation);
}

void EdgeColorDialog::SetLightnessPicker(std::int32_t hue, std::int32_t saturation,
                                         std::int32_t lightness) {
    m_lightnessPicker->SetValue(hue, saturation, lightness);
}

void EdgeColorDialog::SetSampleColor(std::uint32_t argb) {
    m_sample->SetColor(argb);
}

} // namespace mistrand
