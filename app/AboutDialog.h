#pragma once

#include <QDialog>

class QLabel;

namespace mistrand {

// The About box: icon, name, version with the build's bits, notice, OK and a button that
// opens the home page while the box stays open.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(const QIcon& icon, QWidget* parent = nullptr);

    QString VersionLine() const;

signals:
    void HomepageRequested();

private:
    QLabel* m_version;
};

} // namespace mistrand
