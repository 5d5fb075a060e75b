#pragma once

// The window's commands and their texts. The texts are the Japanese ones, which are also
// the source texts of the translations: each is looked up at run time in its context
// (kCommandContext for the commands' own, kWindowContext for the rest).

#include <QtGlobal>

namespace mistrand {

inline constexpr const char* kCommandContext = "Commands";
inline constexpr const char* kWindowContext = "MainWindow";

// Every command of the menus and the tool bar.
enum class Command {
    FileOpen,
    FileSaveAs,
    AppExit,
    EditUndo,
    EditRedo,
    EditCut,
    EditCopy,
    EditPaste,
    ShapeRectangle,
    ShapeEllipse,
    EdgeColor,
    KeepAlpha,
    Homepage,
    AppAbout,
};

struct CommandSpec {
    Command command;
    const char* menuText; // with its access key
    const char* prompt;   // the status-bar prompt before "\n", the tool tip after it
    const char* icon;     // the tool-bar picture's resource, or null
};

inline constexpr CommandSpec kCommands[] = {
    {Command::FileOpen, QT_TRANSLATE_NOOP("Commands", "開く(&O)..."),
     QT_TRANSLATE_NOOP("Commands", "既存のファイルを開く\n開く"), ":/toolbar/open.xpm"},
    {Command::FileSaveAs, QT_TRANSLATE_NOOP("Commands", "名前を付けて保存(&A)..."),
     QT_TRANSLATE_NOOP("Commands", "作業中のファイルを新しい名前で保存\n名前をつけて保存"),
     ":/toolbar/save_as.xpm"},
    {Command::AppExit, QT_TRANSLATE_NOOP("Commands", "アプリケーションの終了(&X)"),
     QT_TRANSLATE_NOOP("Commands", "アプリケーションを終了し、ファイルの保存を指示\n終了"),
     nullptr},
    {Command::EditUndo, QT_TRANSLATE_NOOP("Commands", "元に戻す(&U)"),
     QT_TRANSLATE_NOOP("Commands", "直前に行った動作を元に戻す\n元に戻す"), ":/toolbar/undo.xpm"},
    {Command::EditRedo, QT_TRANSLATE_NOOP("Commands", "やり直し(R)"),
     QT_TRANSLATE_NOOP("Commands", "取り消した操作をやり直す\nやり直す"), ":/toolbar/redo.xpm"},
    {Command::EditCut, QT_TRANSLATE_NOOP("Commands", "切り取り"),
     QT_TRANSLATE_NOOP("Commands", "選択範囲を切り取ってクリップボードに保存\n切り取り"),
     ":/toolbar/cut.xpm"},
    {Command::EditCopy, QT_TRANSLATE_NOOP("Commands", "コピー(&C)"),
     QT_TRANSLATE_NOOP("Commands", "選択範囲をコピーしてクリップボードに保存\nコピー"),
     ":/toolbar/copy.xpm"},
    {Command::EditPaste, QT_TRANSLATE_NOOP("Commands", "貼り付け(&P)"),
     QT_TRANSLATE_NOOP("Commands", "クリップボードの内容を貼り付け\n貼り付け"),
     ":/toolbar/paste.xpm"},
    {Command::ShapeRectangle, QT_TRANSLATE_NOOP("Commands", "四角形(&1)"),
     QT_TRANSLATE_NOOP("Commands", "四角形にふちをぼかす\n四角形"), ":/toolbar/rectangle.xpm"},
    {Command::ShapeEllipse, QT_TRANSLATE_NOOP("Commands", "楕円形(&2)"),
     QT_TRANSLATE_NOOP("Commands", "楕円形にふちをぼかす\n楕円形"), ":/toolbar/ellipse.xpm"},
    {Command::EdgeColor, QT_TRANSLATE_NOOP("Commands", "ふちの色(&0)"),
     QT_TRANSLATE_NOOP("Commands", "ふちの色を設定\nふちの色"), ":/toolbar/edge_color.xpm"},
    {Command::KeepAlpha, QT_TRANSLATE_NOOP("Commands", "元の透明度を保つ(&T)"),
     QT_TRANSLATE_NOOP(
         "Commands",
         "画像がもとから持つ透明な部分を、ふちの色にかかわらず透明のまま残す（余白はふちの色）\n"
         "元の透明度を保つ"),
     nullptr},
    {Command::Homepage, QT_TRANSLATE_NOOP("Commands", "ホームページ(&H)"),
     QT_TRANSLATE_NOOP("Commands", "「ミストランド」のホームページを表示"), nullptr},
    {Command::AppAbout, QT_TRANSLATE_NOOP("Commands", "バージョン情報(&A)..."),
     QT_TRANSLATE_NOOP("Commands", "プログラム情報、バージョン、著作権を表示"), nullptr},
};

inline constexpr const char* kAppName = QT_TRANSLATE_NOOP("MainWindow", "ミストランド");
inline constexpr const char* kIdleText = QT_TRANSLATE_NOOP("MainWindow", "準備完了");
// In the status bar when a paste or a drop brought no picture, with the reason after it.
inline constexpr const char* kPasteRefusedText =
    QT_TRANSLATE_NOOP("MainWindow", "クリップボードの画像を読み込めませんでした。");
inline constexpr const char* kDropRefusedText =
    QT_TRANSLATE_NOOP("MainWindow", "ドロップされた画像を読み込めませんでした。");
// In the status bar when a picture with transparency comes in while it would be lost.
inline constexpr const char* kKeepAlphaHintText = QT_TRANSLATE_NOOP(
    "MainWindow", "この画像の透明な部分は「元の透明度を保つ」（編集メニュー）で残せます。");
inline constexpr const char* kVersionText = MISTRAND_VERSION;
// The button beside a long job's progress that stops it (Esc does the same), and what the
// status bar says from then until the job has stopped.
inline constexpr const char* kCancelJobText = QT_TRANSLATE_NOOP("MainWindow", "キャンセル");
inline constexpr const char* kCancellingText = QT_TRANSLATE_NOOP("MainWindow", "中止しています...");
// Asked when the window is closed while a file is being saved (the answers are the
// prompts' own).
inline constexpr const char* kCloseDuringSaveText = QT_TRANSLATE_NOOP(
    "MainWindow",
    "画像を保存しています。\n\n保存を中止して終了しますか？それとも保存が終わるのを待って"
    "から終了しますか？");

} // namespace mistrand
