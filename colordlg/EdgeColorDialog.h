#pragma once

#include "colordlg/EdgeColorDialogLogic.h"

#include <QDialog>

#include <cstdint>
#include <map>
#include <vector>

class QLineEdit;
class QSlider;
class QPushButton;

namespace mistrand {

class HueSaturationPicker;
class LightnessPicker;
class ColorSample;
struct CheckerPattern;

// The modal dialog "ふちの色": the four margins and the edge colour with its opacity, the
// colour in five linked forms (plane, lightness bar, opacity slider, A R G B and H S L
// fields, hexadecimal text) and a sample. The caller sets m_color and the margins, runs
// DoModal and reads them back after OK. The rules live in EdgeColorDialogLogic; this class
// is its window: the controls, their layout and the mapping of their signals.
class EdgeColorDialog : public QDialog, public EdgeColorDialogLogic, private EdgeColorControls {
    Q_OBJECT

public:
    explicit EdgeColorDialog(QWidget* parent = nullptr);
    ~EdgeColorDialog() override;

    // The background chosen for the preview: the sample's checkerboard uses its colours.
    void SetBackground(const CheckerPattern& pattern);
    // Fills the controls from the fields and fits the picker area; DoModal runs it.
    void OnInitDialog();
    int DoModal();

    QLineEdit* Field(EdgeColorField field) const;
    QSlider* OpacitySlider() const { return m_slider; }
    HueSaturationPicker* ColorPlane() const { return m_colorPicker; }
    LightnessPicker* LightnessBar() const { return m_lightnessPicker; }
    ColorSample* Sample() const { return m_sample; }
    QPushButton* OkButton() const { return m_ok; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // EdgeColorControls
    void SetFieldText(EdgeColorField field, const std::u16string& text) override;
    std::u16string FieldText(EdgeColorField field) const override;
    void SetSliderPosition(int position) override;
    int SliderPosition() const override;
    void SetColorPicker(std::int32_t hue, std::int32_t saturation) override;
    void SetLightnessPicker(std::int32_t hue, std::int32_t saturation,
                            std::int32_t lightness) override;
    void SetSampleColor(std::uint32_t argb) override;

    void CreateControls();
    void FitPickerArea();

    std::map<EdgeColorField, QLineEdit*> m_fields;
    std::vector<QWidget*> m_belowPickers; // what moves with the picker area's height
    QSlider* m_slider = nullptr;
    HueSaturationPicker* m_colorPicker = nullptr;
    LightnessPicker* m_lightnessPicker = nullptr;
    ColorSample* m_sample = nullptr;
    QPushButton* m_ok = nullptr;
    bool m_initialised = false;
};

} // namespace mistrand
