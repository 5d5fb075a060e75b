#pragma once

#include "colordlg/CPaddingDialogLogic.h"

#include <QDialog>

#include <cstdint>
#include <map>
#include <vector>

class QLineEdit;
class QSlider;
class QPushButton;

namespace mistrand {

class CColorPickerCtrl;
class CLightnessPickerCtrl;
class CXColorSampleCtrl;
struct CCheckerPatternColors;

// The modal dialog "ふちの色": the four margins and the edge colour with its opacity, the
// colour in five linked forms (plane, lightness bar, opacity slider, A R G B and H S L
// fields, hexadecimal text) and a sample. The caller sets m_color and the margins, runs
// DoModal and reads them back after OK. The rules live in CPaddingDialogLogic; this class
// is its window: the controls, their layout and the mapping of their signals.
class CPaddingDialog : public QDialog, public CPaddingDialogLogic, private IPaddingDialogControls {
    Q_OBJECT

public:
    explicit CPaddingDialog(QWidget* parent = nullptr);
    ~CPaddingDialog() override;

    // The background chosen for the preview: the sample's checkerboard uses its colours.
    void SetBackground(const CCheckerPatternColors& pattern);
    // Fills the controls from the fields and fits the picker area; DoModal runs it.
    void OnInitDialog();
    int DoModal();

    QLineEdit* Field(PaddingField field) const;
    QSlider* OpacitySlider() const { return m_slider; }
    CColorPickerCtrl* ColorPicker() const { return m_colorPicker; }
    CLightnessPickerCtrl* LightnessPicker() const { return m_lightnessPicker; }
    CXColorSampleCtrl* Sample() const { return m_sample; }
    QPushButton* OkButton() const { return m_ok; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // IPaddingDialogControls
    void SetFieldText(PaddingField field, const std::u16string& text) override;
    std::u16string FieldText(PaddingField field) const override;
    void SetSliderPosition(int position) override;
    int SliderPosition() const override;
    void SetColorPicker(std::int32_t hue, std::int32_t saturation) override;
    void SetLightnessPicker(std::int32_t hue, std::int32_t saturation,
                            std::int32_t lightness) override;
    void SetSampleColor(std::uint32_t argb) override;

    void CreateControls();
    void FitPickerArea();

    std::map<PaddingField, QLineEdit*> m_fields;
    std::vector<QWidget*> m_belowPickers; // what moves with the picker area's height
    QSlider* m_slider = nullptr;
    CColorPickerCtrl* m_colorPicker = nullptr;
    CLightnessPickerCtrl* m_lightnessPicker = nullptr;
    CXColorSampleCtrl* m_sample = nullptr;
    QPushButton* m_ok = nullptr;
    bool m_initialised = false;
};

} // namespace mistrand
