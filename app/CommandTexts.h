#pragma once

// Ids of commands only the window has, and the texts shown for commands: the status-bar
// prompt before "\n", the tool tip after it.

inline constexpr int ID_HOMEPAGE = 32792;

struct CCommandText {
    int id;
    const char* text;
};

inline constexpr CCommandText kCommandTexts[] = {
    {57601, "既存のファイルを開く\n開く"},
    {57604, "作業中のファイルを新しい名前で保存\n名前をつけて保存"},
    {57634, "選択範囲をコピーしてクリップボードに保存\nコピー"},
    {57635, "選択範囲を切り取ってクリップボードに保存\n切り取り"},
    {57637, "クリップボードの内容を貼り付け\n貼り付け"},
    {57643, "直前に行った動作を元に戻す\n元に戻す"},
    {57644, "取り消した操作をやり直す\nやり直す"},
    {57664, "プログラム情報、バージョン、著作権を表示"},
    {57665, "アプリケーションを終了し、ファイルの保存を指示\n終了"},
    {32779, "ふちの色を設定\nふちの色"},
    {32782, "四角形にふちをぼかす\n四角形"},
    {32783, "楕円形にふちをぼかす\n楕円形"},
    {ID_HOMEPAGE, "「ミストランド」のホームページを表示"},
};

inline constexpr const char* kAppName = "ミストランド";
inline constexpr const char* kIdleText = "準備完了";
// In the status bar when a paste or a drop brought no picture, with the reason after it.
inline constexpr const char* kPasteRefusedText = "クリップボードの画像を読み込めませんでした。";
inline constexpr const char* kDropRefusedText = "ドロップされた画像を読み込めませんでした。";
inline constexpr const char* kVersionText = MISTRAND_VERSION;
