<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>AboutDialog</name>
    <message>
        <source>バージョン情報</source>
        <translation>About Mistrand</translation>
    </message>
    <message>
        <source>Version %1 %2bit版</source>
        <translation>Version %1 %2-bit</translation>
    </message>
    <message>
        <source>ホームページ</source>
        <translation>Homepage</translation>
    </message>
</context>
<context>
    <name>Application</name>
    <message>
        <source>コマンドラインには画像ファイルを一つだけ指定してください。</source>
        <translation>Give only one picture file on the command line.</translation>
    </message>
    <message>
        <source>画像ファイル (%1)</source>
        <translation>Picture files (%1)</translation>
    </message>
    <message>
        <source>すべてのファイル (*)</source>
        <translation>All files (*)</translation>
    </message>
</context>
<context>
    <name>Backgrounds</name>
    <message>
        <source>明</source>
        <translation>Light</translation>
    </message>
    <message>
        <source>中</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>暗</source>
        <translation>Dark</translation>
    </message>
    <message>
        <source>赤</source>
        <translation>Red</translation>
    </message>
    <message>
        <source>緑</source>
        <translation>Green</translation>
    </message>
    <message>
        <source>青</source>
        <translation>Blue</translation>
    </message>
</context>
<context>
    <name>Commands</name>
    <message>
        <source>開く(&amp;O)...</source>
        <translation>&amp;Open...</translation>
    </message>
    <message>
        <source>既存のファイルを開く
開く</source>
        <translation>Open an existing file
Open</translation>
    </message>
    <message>
        <source>名前を付けて保存(&amp;A)...</source>
        <translation>Save &amp;As...</translation>
    </message>
    <message>
        <source>作業中のファイルを新しい名前で保存
名前をつけて保存</source>
        <translation>Save the current file under a new name
Save As</translation>
    </message>
    <message>
        <source>アプリケーションの終了(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>アプリケーションを終了し、ファイルの保存を指示
終了</source>
        <translation>Quit the application; prompts to save the file
Exit</translation>
    </message>
    <message>
        <source>元に戻す(&amp;U)</source>
        <translation>&amp;Undo</translation>
    </message>
    <message>
        <source>直前に行った動作を元に戻す
元に戻す</source>
        <translation>Undo the last action
Undo</translation>
    </message>
    <message>
        <source>やり直し(R)</source>
        <translation>&amp;Redo</translation>
    </message>
    <message>
        <source>取り消した操作をやり直す
やり直す</source>
        <translation>Redo the action undone last
Redo</translation>
    </message>
    <message>
        <source>切り取り</source>
        <translation>Cu&amp;t</translation>
    </message>
    <message>
        <source>選択範囲を切り取ってクリップボードに保存
切り取り</source>
        <translation>Cut the selection and put it on the clipboard
Cut</translation>
    </message>
    <message>
        <source>コピー(&amp;C)</source>
        <translation>&amp;Copy</translation>
    </message>
    <message>
        <source>選択範囲をコピーしてクリップボードに保存
コピー</source>
        <translation>Copy the selection and put it on the clipboard
Copy</translation>
    </message>
    <message>
        <source>貼り付け(&amp;P)</source>
        <translation>&amp;Paste</translation>
    </message>
    <message>
        <source>クリップボードの内容を貼り付け
貼り付け</source>
        <translation>Insert the contents of the clipboard
Paste</translation>
    </message>
    <message>
        <source>四角形(&amp;1)</source>
        <translation>&amp;1 Rectangle</translation>
    </message>
    <message>
        <source>四角形にふちをぼかす
四角形</source>
        <translation>Fade the border along a rectangle
Rectangle</translation>
    </message>
    <message>
        <source>楕円形(&amp;2)</source>
        <translation>&amp;2 Ellipse</translation>
    </message>
    <message>
        <source>楕円形にふちをぼかす
楕円形</source>
        <translation>Fade the border along an ellipse
Ellipse</translation>
    </message>
    <message>
        <source>ふちの色(&amp;0)</source>
        <translation>&amp;0 Edge Colour</translation>
    </message>
    <message>
        <source>ふちの色を設定
ふちの色</source>
        <translation>Set the margins and the edge colour
Edge Colour</translation>
    </message>
    <message>
        <source>元の透明度を保つ(&amp;T)</source>
        <translation>Keep Original &amp;Transparency</translation>
    </message>
    <message>
        <source>画像がもとから持つ透明な部分を、ふちの色にかかわらず透明のまま残す（余白はふちの色）
元の透明度を保つ</source>
        <translation>Leave the picture&apos;s own transparent parts transparent whatever the edge colour (the margins take the edge colour)
Keep Original Transparency</translation>
    </message>
    <message>
        <source>ホームページ(&amp;H)</source>
        <translation>&amp;Homepage</translation>
    </message>
    <message>
        <source>「ミストランド」のホームページを表示</source>
        <translation>Show the homepage of Mistrand</translation>
    </message>
    <message>
        <source>バージョン情報(&amp;A)...</source>
        <translation>&amp;About Mistrand...</translation>
    </message>
    <message>
        <source>プログラム情報、バージョン、著作権を表示</source>
        <translation>Show the program&apos;s information, version and copyright</translation>
    </message>
</context>
<context>
    <name>Document</name>
    <message>
        <source>画像をコピーしています...</source>
        <translation>Copying the picture...</translation>
    </message>
    <message>
        <source>ファイルをロードできません。</source>
        <translation>Cannot load the file.</translation>
    </message>
    <message>
        <source>pngファイル (*.png)</source>
        <translation>PNG files (*.png)</translation>
    </message>
    <message>
        <source>jpgファイル (*.jpg *.jpeg)</source>
        <translation>JPEG files (*.jpg *.jpeg)</translation>
    </message>
    <message>
        <source>bmpファイル (*.bmp)</source>
        <translation>BMP files (*.bmp)</translation>
    </message>
    <message>
        <source>WebP 画像 (*.webp)</source>
        <translation>WebP pictures (*.webp)</translation>
    </message>
    <message>
        <source>AVIF 画像 (*.avif)</source>
        <translation>AVIF pictures (*.avif)</translation>
    </message>
    <message>
        <source>すべてのファイル (*.*)</source>
        <translation>All files (*.*)</translation>
    </message>
    <message>
        <source>保存できませんでした。

透明度を維持して保存するために拡張子はpngを指定してください。
または、余白の色を不透明にしてから保存してください。</source>
        <translation>Could not save.

To keep the transparency, give the file the extension png.
Or make the edge colour opaque before you save.</translation>
    </message>
    <message>
        <source>保存できませんでした。

拡張子はpng、jpg、jpeg、bmpのいずれかを指定してください。</source>
        <translation>Could not save.

Give the file one of the extensions png, jpg, jpeg or bmp.</translation>
    </message>
    <message>
        <source>画像をファイルに保存できません。</source>
        <translation>Cannot save the picture to the file.</translation>
    </message>
    <message>
        <source>変更を保存しますか？</source>
        <translation>Save the changes?</translation>
    </message>
    <message>
        <source>保存できませんでした。

%1 で保存できる画像は %2 x %2 ピクセルまでです。この画像は %3 x %4 ピクセルです。
ほかの形式を指定してください。</source>
        <extracomment>%1 is the format&apos;s name, %2 its largest side in pixels, %3 x %4 the picture&apos;s size.</extracomment>
        <translation>Could not save.

%1 holds pictures of at most %2 x %2 pixels. This picture is %3 x %4 pixels.
Choose another format.</translation>
    </message>
    <message>
        <source>画像を保存しています...</source>
        <translation>Saving the picture...</translation>
    </message>
    <message>
        <source>無題</source>
        <translation>Untitled</translation>
    </message>
    <message>
        <source>ファイルが見つかりません。</source>
        <translation>File not found.</translation>
    </message>
    <message>
        <source>ファイルを開くことができません。</source>
        <translation>Cannot open the file.</translation>
    </message>
</context>
<context>
    <name>EdgeColorDialog</name>
    <message>
        <source>余白追加</source>
        <translation>Margins</translation>
    </message>
    <message>
        <source>左</source>
        <translation>Left</translation>
    </message>
    <message>
        <source>上</source>
        <translation>Top</translation>
    </message>
    <message>
        <source>下</source>
        <translation>Bottom</translation>
    </message>
    <message>
        <source>右</source>
        <translation>Right</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>不透明度</source>
        <translation>Opacity</translation>
    </message>
    <message>
        <source>16進</source>
        <translation>Hex</translation>
    </message>
    <message>
        <source>ふちの色</source>
        <translation>Edge Colour</translation>
    </message>
    <message>
        <source>左の余白</source>
        <translation>Left margin</translation>
    </message>
    <message>
        <source>上の余白</source>
        <translation>Top margin</translation>
    </message>
    <message>
        <source>右の余白</source>
        <translation>Right margin</translation>
    </message>
    <message>
        <source>下の余白</source>
        <translation>Bottom margin</translation>
    </message>
    <message>
        <source>全部の余白</source>
        <translation>All margins</translation>
    </message>
    <message>
        <source>不透明度 (A)</source>
        <translation>Opacity (A)</translation>
    </message>
    <message>
        <source>赤 (R)</source>
        <translation>Red (R)</translation>
    </message>
    <message>
        <source>緑 (G)</source>
        <translation>Green (G)</translation>
    </message>
    <message>
        <source>青 (B)</source>
        <translation>Blue (B)</translation>
    </message>
    <message>
        <source>色合い (H)</source>
        <translation>Hue (H)</translation>
    </message>
    <message>
        <source>鮮やかさ (S)</source>
        <translation>Saturation (S)</translation>
    </message>
    <message>
        <source>明るさ (L)</source>
        <translation>Lightness (L)</translation>
    </message>
    <message>
        <source>16進の色 (AARRGGBB)</source>
        <translation>Hexadecimal colour (AARRGGBB)</translation>
    </message>
    <message>
        <source>色合いと鮮やかさ</source>
        <translation>Hue and saturation</translation>
    </message>
    <message>
        <source>明るさ</source>
        <translation>Lightness</translation>
    </message>
    <message>
        <source>色見本</source>
        <translation>Colour sample</translation>
    </message>
    <message>
        <source>色合い %1、鮮やかさ %2</source>
        <translation>Hue %1, saturation %2</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>ミストランド</source>
        <translation>Mistrand</translation>
    </message>
    <message>
        <source>準備完了</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>クリップボードの画像を読み込めませんでした。</source>
        <translation>Could not read the picture on the clipboard.</translation>
    </message>
    <message>
        <source>ドロップされた画像を読み込めませんでした。</source>
        <translation>Could not read the dropped picture.</translation>
    </message>
    <message>
        <source>この画像の透明な部分は「元の透明度を保つ」（編集メニュー）で残せます。</source>
        <translation>This picture&apos;s transparent parts can be kept with Keep Original Transparency (Edit menu).</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>中止しています...</source>
        <translation>Cancelling...</translation>
    </message>
    <message>
        <source>画像を保存しています。

保存を中止して終了しますか？それとも保存が終わるのを待ってから終了しますか？</source>
        <translation>The picture is being saved.

Stop saving and exit now, or wait until the save has finished and exit then?</translation>
    </message>
    <message>
        <source>ファイル(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>編集(&amp;E)</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>ヘルプ(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>ツールバー</source>
        <translation>Toolbar</translation>
    </message>
    <message>
        <source>プレビュー</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <extracomment>What could not be read (%1) and why (%2), in the status bar.</extracomment>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>画像をクリップボードにコピーできません。</source>
        <translation>Cannot copy the picture to the clipboard.</translation>
    </message>
</context>
<context>
    <name>PreviewBar</name>
    <message>
        <source>表示</source>
        <translation>Zoom</translation>
    </message>
    <message>
        <source>背景</source>
        <translation>Background</translation>
    </message>
    <message>
        <source>幅</source>
        <translation>Width</translation>
    </message>
    <message>
        <source>等倍</source>
        <translation>Actual size</translation>
    </message>
    <message>
        <source>自動</source>
        <translation>Fit</translation>
    </message>
    <message>
        <source>表示倍率</source>
        <translation>Zoom (%)</translation>
    </message>
    <message>
        <source>拡大</source>
        <translation>Zoom in</translation>
    </message>
    <message>
        <source>縮小</source>
        <translation>Zoom out</translation>
    </message>
    <message>
        <source>プレビューの背景</source>
        <translation>Preview background</translation>
    </message>
    <message>
        <source>ふちの幅</source>
        <translation>Edge width</translation>
    </message>
</context>
<context>
    <name>PreviewView</name>
    <message>
        <source>画像を開く（Ctrl+O）か貼り付ける（Ctrl+V）か、
ここにドラッグ＆ドロップしてください。</source>
        <translation>Open a picture (Ctrl+O) or paste one (Ctrl+V),
or drag and drop one here.</translation>
    </message>
    <message>
        <source>プレビュー</source>
        <translation>Preview</translation>
    </message>
</context>
<context>
    <name>Prompts</name>
    <message>
        <source>保存を中止して終了</source>
        <translation>Stop Saving and Exit</translation>
    </message>
    <message>
        <source>保存の完了を待つ</source>
        <translation>Wait for the Save</translation>
    </message>
</context>
</TS>
