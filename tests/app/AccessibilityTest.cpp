// What a screen reader is told of every control, in the interface's language, and that
// every control and command can be reached from the keyboard.

#include "app/Application.h"
#include "app/CommandSpec.h"
#include "app/MainWindow.h"
#include "colordlg/ColorSample.h"
#include "colordlg/EdgeColorDialog.h"
#include "colordlg/HueSaturationPicker.h"
#include "colordlg/LightnessPicker.h"
#include "imaging/Codec.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "view/PreviewView.h"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <set>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;
using testsupport::ScriptedPrompts;

// Left at its defaults when an object has no accessible interface; NoRole then fails the role
// checks below.
struct Announced {
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString value;
};

// Asks Qt's accessibility layer, the source a screen reader reads from, instead of the widget's
// own getters. A null object gives the empty answer too, so a failed findChild shows up as a wrong
// role and not as a crash.
Announced Announce(QObject* object) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    if (accessible == nullptr) {
        return {};
    }
    return {accessible->role(), accessible->text(QAccessible::Name),
            accessible->text(QAccessible::Value)};
}

// The text of the label that names the control (what a screen reader says with it).
QString LabelOf(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    if (accessible == nullptr) {
        return {};
    }
    // Qt lists the objects that stand in the Label relation to this one. Only static text counts;
    // the first such label wins, and a control without one gives an empty string.
    for (const auto& [other, relation] : accessible->relations(QAccessible::Label)) {
        if (other->role() == QAccessible::StaticText) {
            return other->text(QAccessible::Name);
        }
    }
    return {};
}

// One run in each language: the names differ, the roles do not.
struct Language {
    // Becomes the end of the test's name, so it has to be unique here and made of ASCII letters,
    // digits or underscores, as gtest demands.
    const char* tag;
    QStringList uiLanguages;
    // The accessible name set on the zoom box itself; zoomLabel is the text of the label beside
    // it, and the two may differ, as "Zoom (%)" and "Zoom" do.
    const char* zoomName;
    const char* zoomLabel;
    const char* widthName;
    const char* previewName;
    const char* planeName;
    const char* leftMarginName;
};

// The order matters: the access key suite at the end takes English as entry 1.
const Language kLanguages[] = {
    {"Japanese",
     {QStringLiteral("ja-JP")},
     "表示倍率",
     "表示",
     "ふちの幅",
     "プレビュー",
     "色合いと鮮やかさ",
     "左の余白"},
    {"English",
     {QStringLiteral("en-US")},
     "Zoom (%)",
     "Zoom",
     "Edge width",
     "Preview",
     "Hue and saturation",
     "Left margin"},
};

// Opens a window in the parameter's language with a small picture loaded. The Application is one
// object shared with other tests, so what SetUp changes in it has to be put back.
struct AccessibilityTest : testing::TestWithParam<Language> {
    Application& app = *Application::Instance();
    ScriptedPrompts prompts;
    testsupport::TempDir dir;
    MainWindow* frame = nullptr;

    void SetUp() override {
        // Chosen before InitInstance, so that the window starts out in this language.
        app.UseLanguage(GetParam().uiLanguages);
        const fs::path picture = dir.Path() / "photo.png";
        ASSERT_TRUE(imaging::EncodeToFile(*testsupport::MakeArgb(40, 30, testsupport::PatternPixel),
                                          "image/png", picture));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use `frame`
        // without checking it.
        ASSERT_TRUE(app.InitInstance({QString::fromStdString(picture.string())}, &prompts));
        frame = app.Window();
    }
    // Runs even when SetUp failed, so a broken English run does not leave English texts to later
    // tests that compare Japanese ones.
    void TearDown() override { app.UseLanguage({QStringLiteral("ja-JP")}); }

    static QString Text(const char* utf8) { return QString::fromUtf8(utf8); }
};

TEST_P(AccessibilityTest, EveryControlOfTheWindowHasANameAndItsRole) {
    // The tool-bar buttons are called by the commands' short names (their tool tips).
    const auto* toolBar = frame->findChild<QToolBar*>();
    ASSERT_NE(toolBar, nullptr);
    int buttons = 0;
    for (const CommandSpec& spec : kCommands) {
        // An icon marks the commands expected on the tool bar. One that has an icon but no button
        // there gets null from widgetForAction and stops the test.
        if (spec.icon == nullptr) {
            continue;
        }
        QAction* action = frame->Action(spec.command);
        QWidget* button = toolBar->widgetForAction(action);
        ASSERT_NE(button, nullptr) << spec.icon;
        const Announced announced = Announce(button);
        // Qt's role for a button that stays down (Rectangle, Ellipse) is a check box's.
        EXPECT_EQ(announced.role,
                  action->isCheckable() ? QAccessible::CheckBox : QAccessible::Button)
            << spec.icon;
        EXPECT_FALSE(announced.name.isEmpty()) << spec.icon;
        EXPECT_EQ(announced.name, action->toolTip()) << spec.icon;
        ++buttons;
    }
    // Guards against a loop that skipped everything; a command gaining or losing its icon changes
    // this number.
    EXPECT_EQ(buttons, 10);

    // A box's name is its text on Linux, where the screen reader finds what it is for
    // through the label that names it; elsewhere the name is its own.
    const Announced zoom = Announce(frame->ZoomBox());
    EXPECT_EQ(zoom.role, QAccessible::ComboBox);
    EXPECT_FALSE(zoom.name.isEmpty());
    EXPECT_EQ(frame->ZoomBox()->accessibleName(), Text(GetParam().zoomName));
    EXPECT_EQ(LabelOf(frame->ZoomBox()), Text(GetParam().zoomLabel));
    std::set<QString> arrows;
    // The arrows are looked up under the zoom box's parent, since they are buttons of their own
    // beside it; buttons without an arrow there are not meant.
    for (QToolButton* arrow : frame->ZoomBox()->parentWidget()->findChildren<QToolButton*>()) {
        if (arrow->arrowType() == Qt::NoArrow) {
            continue;
        }
        const Announced announced = Announce(arrow);
        EXPECT_EQ(announced.role, QAccessible::Button);
        EXPECT_FALSE(announced.name.isEmpty());
        arrows.insert(announced.name);
    }
    // The set drops repeats, so two arrows both called the same would count as 1.
    EXPECT_EQ(arrows.size(), 2u); // up and down, told apart

    QComboBox* backgrounds = frame->findChild<QComboBox*>(QStringLiteral("background"));
    const Announced background = Announce(backgrounds);
    EXPECT_EQ(background.role, QAccessible::ComboBox);
    EXPECT_FALSE(background.name.isEmpty());
    EXPECT_FALSE(backgrounds->accessibleName().isEmpty());
    EXPECT_NE(backgrounds->accessibleName(), frame->ZoomBox()->accessibleName());
    EXPECT_FALSE(LabelOf(backgrounds).isEmpty());

    // The width slider says its value, and follows it.
    QSlider* width = frame->WidthSlider();
    // A disabled slider would not take the key press below.
    ASSERT_TRUE(width->isEnabled());
    const Announced widthBefore = Announce(width);
    EXPECT_EQ(widthBefore.role, QAccessible::Slider);
    EXPECT_EQ(widthBefore.name, Text(GetParam().widthName));
    EXPECT_FALSE(LabelOf(width).isEmpty());
    EXPECT_EQ(widthBefore.value, QString::number(width->value()));
    QAccessibleInterface* widthAccessible = QAccessible::queryAccessibleInterface(width);
    ASSERT_NE(widthAccessible->valueInterface(), nullptr);
    width->setFocus();
    QTest::keyClick(width, Qt::Key_Right);
    // The value is offered twice, as a number through the value interface and as text; both have
    // to agree with the slider after the key.
    EXPECT_EQ(widthAccessible->valueInterface()->currentValue().toInt(), width->value());
    EXPECT_EQ(Announce(width).value, QString::number(width->value()));

    const Announced preview = Announce(frame->findChild<PreviewView*>());
    EXPECT_EQ(preview.role, QAccessible::Graphic);
    EXPECT_EQ(preview.name, Text(GetParam().previewName));
}

// The dialog is modal, so triggering its command does not return until it closes. The checks
// therefore run from a timer that fires inside the dialog's own event loop, and the last of them
// closes it.
TEST_P(AccessibilityTest, EveryControlOfTheEdgeColorDialogHasANameAndItsRole) {
    bool ran = false;
    QTimer poll;
    poll.callOnTimeout([&] {
        auto* dialog = qobject_cast<EdgeColorDialog*>(QApplication::activeModalWidget());
        // Ticks before the dialog is up find no modal widget or one of another type, and the cast
        // gives null for both. `ran` keeps a later tick from repeating the checks.
        if (dialog == nullptr || ran || !dialog->isVisible()) {
            return;
        }
        ran = true;
        // Use EXPECT and not ASSERT from here on: a failed ASSERT would leave the lambda before
        // reject(), and the dialog would stay open with the test waiting on it.
        const Announced plane = Announce(dialog->ColorPlane());
        EXPECT_EQ(plane.role, QAccessible::ColorChooser);
        EXPECT_EQ(plane.name, Text(GetParam().planeName));
        EXPECT_TRUE(plane.value.contains(QString::number(dialog->ColorPlane()->Hue())))
            << plane.value.toStdString();

        const Announced bar = Announce(dialog->LightnessBar());
        EXPECT_EQ(bar.role, QAccessible::Slider);
        EXPECT_FALSE(bar.name.isEmpty());
        EXPECT_EQ(bar.value, QString::number(dialog->LightnessBar()->Lightness()));

        const Announced opacity = Announce(dialog->OpacitySlider());
        EXPECT_EQ(opacity.role, QAccessible::Slider);
        EXPECT_FALSE(opacity.name.isEmpty());
        EXPECT_NE(opacity.name, bar.name);

        const Announced sample = Announce(dialog->Sample());
        EXPECT_EQ(sample.role, QAccessible::Graphic);
        EXPECT_FALSE(sample.name.isEmpty());

        // Each field by a name of its own: a screen reader tells them apart.
        std::set<QString> names;
        for (const EdgeColorField field :
             {EdgeColorField::Left, EdgeColorField::Top, EdgeColorField::Right,
              EdgeColorField::Bottom, EdgeColorField::AllMargins, EdgeColorField::Alpha,
              EdgeColorField::Red, EdgeColorField::Green, EdgeColorField::Blue, EdgeColorField::Hue,
              EdgeColorField::Saturation, EdgeColorField::Lightness, EdgeColorField::Hex}) {
            const Announced announced = Announce(dialog->Field(field));
            EXPECT_EQ(announced.role, QAccessible::EditableText);
            EXPECT_FALSE(announced.name.isEmpty());
            EXPECT_EQ(announced.value, dialog->Field(field)->text());
            names.insert(announced.name);
        }
        // One name for each of the 13 fields listed above; two fields sharing a name would give
        // 12.
        EXPECT_EQ(names.size(), 13u);
        EXPECT_EQ(Announce(dialog->Field(EdgeColorField::Left)).name,
                  Text(GetParam().leftMarginName));
        for (const QPushButton* button : dialog->findChildren<QPushButton*>()) {
            const Announced announced = Announce(const_cast<QPushButton*>(button));
            EXPECT_EQ(announced.role, QAccessible::Button);
            EXPECT_FALSE(announced.name.isEmpty());
        }
        // Ends the modal loop, which lets trigger() below return.
        dialog->reject();
    });
    poll.start(10);
    frame->Action(Command::EdgeColor)->trigger();
    // Without this, a dialog that never appeared would pass with nothing checked.
    EXPECT_TRUE(ran);
}

// Tab goes from the preview through every control of the preview bar.
TEST_P(AccessibilityTest, TabReachesEveryControlOfTheBar) {
    frame->activateWindow();
    // Keyboard focus belongs to the active window; before that, focusWidget() may be null.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    frame->findChild<PreviewView*>()->setFocus(Qt::OtherFocusReason);
    std::set<QWidget*> reached;
    // More presses than the three controls looked for, as other stops may lie between them. The
    // order is not checked, and coming round to a control again does no harm to a set.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
    }
    EXPECT_TRUE(reached.count(frame->ZoomBox()) == 1);
    EXPECT_TRUE(reached.count(frame->findChild<QComboBox*>(QStringLiteral("background"))) == 1);
    EXPECT_TRUE(reached.count(frame->WidthSlider()) == 1);
}

// Each menu and each command in it has an access key of its own within its menu, so the
// keyboard reaches every command (the English texts; the Japanese ones are kept as written).
using AccessKeysTest = AccessibilityTest;

// To gtest the alias is a suite of its own with the same fixture, so this test runs only for the
// languages given to AccessKeysTest below.
TEST_P(AccessKeysTest, EveryMenuCommandHasAnAccessKeyOfItsOwn) {
    // The letter after the first "&", in lower case because access keys ignore case: "Save &As"
    // gives "a". No "&", or one at the very end, gives a null QChar.
    const auto key = [](const QString& text) {
        const qsizetype at = text.indexOf(u'&');
        return at < 0 || at + 1 >= text.size() ? QChar() : text.at(at + 1).toLower();
    };
    std::set<QChar> menuKeys;
    for (QAction* menuAction : frame->menuBar()->actions()) {
        EXPECT_FALSE(key(menuAction->text()).isNull()) << menuAction->text().toStdString();
        menuKeys.insert(key(menuAction->text()));
        // Made anew for each menu: the same letter may serve in two menus, but not twice in one.
        std::set<QChar> keys;
        int commands = 0;
        for (const QAction* action : menuAction->menu()->actions()) {
            if (action->isSeparator()) {
                continue;
            }
            ++commands;
            const QChar k = key(action->text());
            EXPECT_FALSE(k.isNull()) << action->text().toStdString();
            keys.insert(k);
        }
        // Five commands of which two share "s" leave four keys, and the test names the menu.
        EXPECT_EQ(static_cast<int>(keys.size()), commands) << menuAction->text().toStdString();
    }
    EXPECT_EQ(menuKeys.size(), frame->menuBar()->actions().size());
}

// Puts the tag in place of gtest's running index, as in
// "Languages/AccessibilityTest.TabReachesEveryControlOfTheBar/English".
std::string LanguageTag(const testing::TestParamInfo<Language>& info) {
    return info.param.tag;
}

// The three AccessibilityTest cases run in both languages, six runs in all; the access key test
// runs in English alone.
INSTANTIATE_TEST_SUITE_P(Languages, AccessibilityTest, testing::ValuesIn(kLanguages), LanguageTag);
INSTANTIATE_TEST_SUITE_P(English, AccessKeysTest, testing::Values(kLanguages[1]), LanguageTag);

} // namespace
