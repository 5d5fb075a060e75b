#pragma once

// The window's commands and their texts.

namespace mistrand {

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
    {Command::FileOpen, "開く(&O)...", "既存のファイルを開く\n開く", ":/toolbar/open.xpm"},
    {Command::FileSaveAs, "名前を付けて保存(&A)...",
     "作業中のファイルを新しい名前で保存\n名前をつけて保存", ":/toolbar/save_as.xpm"},
    {Command::AppExit, "アプリケーションの終了(&X)",
     "アプリケーションを終了し、ファイルの保存を指示\n終了", nullptr},
    {Command::EditUndo, "元に戻す(&U)", "直前に行った動作を元に戻す\n元に戻す",
     ":/toolbar/undo.xpm"},
    {Command::EditRedo, "やり直し(R)", "取り消した操作をやり直す\nやり直す", ":/toolbar/redo.xpm"},
    {Command::EditCut, "切り取り", "選択範囲を切り取ってクリップボードに保存\n切り取り",
     ":/toolbar/cut.xpm"},
    {Command::EditCopy, "コピー(&C)", "選択範囲をコピーしてクリップボードに保存\nコピー",
     ":/toolbar/copy.xpm"},
    {Command::EditPaste, "貼り付け(&P)", "クリップボードの内容を貼り付け\n貼り付け",
     ":/toolbar/paste.xpm"},
    {Command::ShapeRectangle, "四角形(&1)", "四角形にふちをぼかす\n四角形",
     ":/toolbar/rectangle.xpm"},
    {Command::ShapeEllipse, "楕円形(&2)", "楕円形にふちをぼかす\n楕円形", ":/toolbar/ellipse.xpm"},
    {Command::EdgeColor, "ふちの色(&0)", "ふちの色を設定\nふちの色", ":/toolbar/edge_color.xpm"},
    {Command::KeepAlpha, "元の透明度を保つ(&T)",
     "画像がもとから持つ透明な部分を、ふちの色にかかわらず透明のまま残す（余白はふちの色）\n"
     "元の透明度を保つ",
     nullptr},
    {Command::Homepage, "ホームページ(&H)", "「ミストランド」のホームページを表示", nullptr},
    {Command::AppAbout, "バージョン情報(&A)...", "プログラム情報、バージョン、著作権を表示",
     nullptr},
};

inline constexpr const char* kAppName = "ミストランド";
inline constexpr const char* kIdleText = "準備完了";
// In the status bar when a paste or a drop brought no picture, with the reason after it.
inline constexpr const char* kPasteRefusedText = "クリップボードの画像を読み込めませんでした。";
inline constexpr const char* kDropRefusedText = "ドロップされた画像を読み込めませんでした。";
// In the status bar when a picture with transparency comes in while it would be lost.
inline constexpr const char* kKeepAlphaHintText =
    "この画像の透明な部分は「元の透明度を保つ」（編集メニュー）で残せます。";
inline constexpr const char* kVersionText = MISTRAND_VERSION;
// The button beside a long job's progress that stops it (Esc does the same), and what the
// status bar says from then until the job has stopped.
inline constexpr const char* kCancelJobText = "キャンセル";
inline constexpr const char* kCancellingText = "中止しています...";
// Asked when the window is closed while a file is being saved (the answers are the
// prompts' own).
inline constexpr const char* kCloseDuringSaveText =
    "画像を保存しています。\n\n保存を中止して終了しますか？それとも保存が終わるのを待って"
    "から終了しますか？";

} // namespace mistrand
